"""The density-matrix engine: rho in the documented layout (element (i, j) at i + j*2^n), gates
against psi psi^dagger, Kraus noise against a NumPy channel, and the checks on its input."""

import numpy as np
import pytest

import _ov_core as ov
import oracle
from circuits import NAMED_GATES, build

# Gates whose conjugate differs from their adjoint catch a transposed or unconjugated column
# pass, which H, X and CNOT cannot.
ONE_TWO_QUBIT = sorted(name for name, (k, _) in NAMED_GATES.items() if k <= 2)


def rho_of(data, n):
    return np.asarray(data).reshape((1 << n, 1 << n), order="F")


def random_ops(n, count, rng, unitaries=True):
    ops = []
    for _ in range(count):
        name = ONE_TWO_QUBIT[rng.integers(len(ONE_TWO_QUBIT))]
        k, p = NAMED_GATES[name]
        qubits = [int(q) for q in rng.permutation(n)[:k]]
        ops.append((name, qubits, list(rng.uniform(-4, 4, p))))
        if unitaries and rng.random() < 0.2:
            k = int(rng.integers(1, 3))
            ops.append(
                (oracle.random_unitary(1 << k, rng), [int(q) for q in rng.permutation(n)[:k]], [])
            )
    return ops


@pytest.mark.parametrize("seed", range(8))
def test_gates_match_psi_psi_dagger(seed):
    rng = np.random.default_rng(seed)
    n = 3 + seed % 2
    dag = build(n, random_ops(n, 25, rng))
    psi = dag.simulate()
    np.testing.assert_allclose(rho_of(dag.simulate_dm(), n), np.outer(psi, psi.conj()), atol=1e-12)


def test_every_one_and_two_qubit_kind_in_both_orders():
    rng = np.random.default_rng(11)
    for name in ONE_TWO_QUBIT:
        k, p = NAMED_GATES[name]
        for qubits in ([0], [2]) if k == 1 else ([0, 2], [2, 0], [1, 0]):
            dag = build(3, [("h", [0], []), ("ry", [1], [0.7]), ("sx", [2], [])])
            dag.add_gate(name, qubits, list(rng.uniform(-4, 4, p)))
            psi = dag.simulate()
            np.testing.assert_allclose(
                rho_of(dag.simulate_dm(), 3), np.outer(psi, psi.conj()), atol=1e-12, err_msg=name
            )


def test_layout_pins():
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("x", [0], [])
    rho = dag.simulate_dm()
    assert rho.shape == (16,) and rho.dtype == np.complex128
    assert np.flatnonzero(rho).tolist() == [5]
    dag = ov.QuantumDAG(1, 0)
    dag.add_gate("h", [0], [])
    dag.add_gate("s", [0], [])
    np.testing.assert_allclose(dag.simulate_dm(), [0.5, 0.5j, -0.5j, 0.5], atol=1e-15)
    np.testing.assert_array_equal(ov.QuantumDAG(1, 0).simulate_dm(), [1, 0, 0, 0])


def flat(*kraus):
    return [
        float(x)
        for k in kraus
        for z in np.asarray(k, dtype=complex).ravel()
        for x in (z.real, z.imag)
    ]


def channel(rho, kraus, qubit, n):
    out = np.zeros_like(rho)
    for k in kraus:
        full = oracle.embed(np.asarray(k, dtype=complex), [qubit], n)
        out += full @ rho @ full.conj().T
    return out


def test_noise_against_a_numpy_channel():
    gamma, p = 0.3, 0.1
    damping = [np.array([[1, 0], [0, np.sqrt(1 - gamma)]]), np.array([[0, np.sqrt(gamma)], [0, 0]])]
    flip = [np.sqrt(1 - p) * np.eye(2), np.sqrt(p) * np.array([[0, 1], [1, 0]])]
    ops = [("h", [0], []), ("cx", [0, 1], []), ("ry", [1], [0.4]), ("ecr", [1, 0], [])]
    noise = [(1, flat(*damping)), (0, flat(*flip)), (1, flat(*flip))]
    n = 2
    rho = np.zeros((4, 4), dtype=complex)
    rho[0, 0] = 1
    for name, qubits, params in ops:
        u = oracle.embed(oracle.gate_matrix(name, params), qubits, n)
        rho = u @ rho @ u.conj().T
        for q, kraus_flat in noise:
            if q in qubits:
                ks = np.asarray(kraus_flat).view(complex).reshape(-1, 2, 2)
                rho = channel(rho, ks, q, n)
    got = rho_of(build(n, ops).simulate_dm_noisy(noise), n)
    np.testing.assert_allclose(got, rho, atol=1e-12)


def test_identity_noise_and_measurements_change_nothing():
    rng = np.random.default_rng(3)
    dag = build(3, random_ops(3, 20, rng))
    plain = dag.simulate_dm()
    # The identity channel turns qubit 1's gates into one superoperator: rounding may differ.
    np.testing.assert_allclose(dag.simulate_dm_noisy([(1, flat(np.eye(2)))]), plain, atol=1e-14)
    dag.add_measure(2, 0)
    np.testing.assert_array_equal(dag.simulate_dm(), plain)
    bitflip = ov.QuantumDAG(1, 0)
    bitflip.add_gate("x", [0], [])
    p = 0.25
    rho = bitflip.simulate_dm_noisy(
        [(0, flat(np.sqrt(1 - p) * np.eye(2), np.sqrt(p) * np.array([[0, 1], [1, 0]])))]
    )
    np.testing.assert_allclose(rho[[0, 3]], [p, 1 - p], atol=1e-15)


@pytest.mark.parametrize("width", [1, 2, 3])
def test_barriers_of_any_width_are_skipped_without_noise(width):
    dag = ov.QuantumDAG(3, 0)
    dag.add_gate("h", [0], [])
    expected = dag.simulate_dm_noisy([(0, flat(np.eye(2)))])
    dag.add_gate("barrier", list(range(width)), [])
    zero = flat(np.zeros((2, 2)))  # would wipe rho if it followed the barrier
    np.testing.assert_array_equal(
        dag.simulate_dm_noisy([(0, flat(np.eye(2))), (2, zero)]), expected
    )


@pytest.mark.parametrize(
    "noise, message",
    [
        ([(0, [])], r"noise_ops\[0\]: kraus_flat must hold one or more 2x2 matrices"),
        ([(0, [1.0] * 8), (1, [1.0] * 7)], r"noise_ops\[1\]: .* got 7 numbers"),
        ([(2, [1.0] * 8)], r"noise_ops\[0\]: qubit 2 is outside the circuit's 2 qubits"),
    ],
)
def test_bad_noise_ops_are_refused_before_any_work(noise, message):
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("h", [0], [])  # qubit 1 is never touched: checked all the same
    with pytest.raises(ValueError, match=message):
        dag.simulate_dm_noisy(noise)


@pytest.mark.parametrize("name", ["ccx", "cswap", "unitary3"])
def test_three_qubit_operations_are_applied_exactly(name):
    rng = np.random.default_rng(5)
    ops = [("h", [0], []), ("ry", [1], [0.3]), ("sx", [2], []), ("u", [3], [0.4, 1.1, -0.6])]
    gate = oracle.random_unitary(8, rng) if name == "unitary3" else name
    ops.append((gate, [2, 0, 3], []))
    dag = build(4, ops)
    psi = dag.simulate()
    np.testing.assert_allclose(rho_of(dag.simulate_dm(), 4), np.outer(psi, psi.conj()), atol=1e-13)


def test_refusals():
    with pytest.raises(BaseException, match="fewer than 30 qubits, got 30"):
        ov.QuantumDAG(30, 0).simulate_dm()
    with pytest.raises(MemoryError):
        ov.QuantumDAG(25, 0).simulate_dm()  # 16 * 4^25 bytes = 16 PiB
    unbound = ov.QuantumDAG(1, 0)
    unbound.add_gate("rx", [0], ["t"])
    with pytest.raises(BaseException, match="Cannot evaluate unbound variable 't'"):
        unbound.simulate_dm()
