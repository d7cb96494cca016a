"""Noise channels in the flat form the noisy simulation calls take, shared by the noise benchmarks."""

import numpy as np


def depolarizing_kraus_flat(p):
    """Kraus operators of E(rho) = (1 - p) rho + p I/2, each 2x2 row-major as (re, im) pairs."""
    paulis = (
        np.eye(2),
        np.array([[0, 1], [1, 0]]),
        np.array([[0, -1j], [1j, 0]]),
        np.diag([1, -1]),
    )
    weights = (np.sqrt(1 - 3 * p / 4),) + (np.sqrt(p / 4),) * 3
    return [
        float(x)
        for w, m in zip(weights, paulis)
        for z in (w * np.asarray(m, dtype=complex)).ravel()
        for x in (z.real, z.imag)
    ]
