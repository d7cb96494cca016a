"""Noisy shot sampling by trajectories: its counts follow the noisy density matrix's diagonal,
seeds reproduce them, and bad input is refused like simulate_dm_noisy refuses it."""

import numpy as np
import pytest

import _ov_core as ov

X = np.array([[0, 1], [1, 0]])
Y = np.array([[0, -1j], [1j, 0]])
Z = np.diag([1, -1])


def flat(*kraus):
    return [
        float(x) for k in kraus for z in np.asarray(k, complex).ravel() for x in (z.real, z.imag)
    ]


def pauli_channel(px, py, pz):
    return flat(
        np.sqrt(1 - px - py - pz) * np.eye(2), np.sqrt(px) * X, np.sqrt(py) * Y, np.sqrt(pz) * Z
    )


def damping(gamma):
    return flat(np.diag([1, np.sqrt(1 - gamma)]), np.sqrt(gamma) * np.array([[0, 1], [0, 0]]))


def layered(n, layers, seed):
    rng = np.random.default_rng(seed)
    dag = ov.QuantumDAG(n, 0)
    for _ in range(layers):
        for q in range(n):
            dag.add_gate("u", [q], [float(a) for a in rng.uniform(-3, 3, 3)])
        for q in range(int(rng.integers(2)), n - 1, 2):
            dag.add_gate("cx", [q, q + 1], [])
    return dag


def distribution(counts, n, shots):
    p = np.zeros(1 << n)
    for key, c in counts.items():
        assert len(key) == n
        p[int(key, 2)] = c / shots
    return p


NOISE = {
    # Every Kraus operator a scaled unitary: branches drawn before simulating.
    "pauli": lambda n: (
        [(q, pauli_channel(0.002, 0.001, 0.003)) for q in range(n)]
        + [(3, pauli_channel(0.2, 0.0, 0.1))]
    ),
    # Branch probabilities from the state's norms, mixed with a Pauli channel on another qubit.
    "damping": lambda n: [(1, damping(0.1)), (5, damping(0.3)), (2, pauli_channel(0.05, 0, 0))],
}


@pytest.mark.parametrize("kind", NOISE)
def test_counts_follow_the_density_matrix_diagonal(kind):
    n, shots = 8, 1_000_000
    dag = layered(n, 4, 7)
    noise = NOISE[kind](n)
    rho = dag.simulate_dm_noisy(noise)
    want = np.real(rho[:: (1 << n) + 1])
    got = distribution(dag.simulate_and_sample_noisy(shots, 11, noise), n, shots)
    tv = 0.5 * np.abs(got - want).sum()
    # The mean total variation of an exact sampler is about sum sqrt(2 p (1 - p) / (pi N)) / 2.
    expected = 0.5 * np.sqrt(2 * want * (1 - want) / (np.pi * shots)).sum()
    assert tv < 1.5 * expected, (tv, expected)


def test_seeds_reproduce_counts_and_shots_add_up():
    dag = layered(6, 3, 2)
    noise = NOISE["damping"](6)
    a = dag.simulate_and_sample_noisy(5000, 3, noise)
    assert a == dag.simulate_and_sample_noisy(5000, 3, noise)
    assert a != dag.simulate_and_sample_noisy(5000, 4, noise)
    assert sum(a.values()) == 5000
    assert dag.simulate_and_sample_noisy(0, 3, noise) == {}
    # Certain outcomes: X then a bit flip of probability 1 on qubit 1 of 3.
    x = ov.QuantumDAG(3, 0)
    x.add_gate("x", [1], [])
    assert x.simulate_and_sample_noisy(100, 0, [(1, flat(X))]) == {"000": 100}
    assert x.simulate_and_sample_noisy(100, 0, []) == {"010": 100}


@pytest.mark.parametrize(
    "noise, error, message",
    [
        ([(0, [1.0] * 7)], ValueError, r"noise_ops\[0\]: kraus_flat must hold"),
        ([(3, flat(np.eye(2)))], ValueError, r"noise_ops\[0\]: qubit 3 is outside"),
        ([(0, flat(np.zeros((2, 2))))], ValueError, r"noise_ops\[0\]: the Kraus operators"),
        ([(0, "x")], TypeError, None),
    ],
)
def test_bad_noise_is_refused(noise, error, message):
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("h", [0], [])
    with pytest.raises(error, match=message):
        dag.simulate_and_sample_noisy(10, 1, noise)


def test_a_branch_of_zero_norm_is_never_taken():
    # Damping with gamma = 1 on |0>: the jump operator annihilates the state and must not be drawn.
    dag = ov.QuantumDAG(1, 0)
    dag.add_gate("id", [0], [])
    assert dag.simulate_and_sample_noisy(1000, 5, [(0, damping(1.0))]) == {"0": 1000}
    dag.add_gate("x", [0], [])
    assert dag.simulate_and_sample_noisy(1000, 5, [(0, damping(1.0))]) == {"0": 1000}
