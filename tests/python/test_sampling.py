"""Sampling and Pauli expectation values on statevectors."""

from collections import Counter

import _ov_core as ov
import numpy as np
import oracle
from children import stdout_per_thread_count
from seeded import reference_u64s
import pytest


def reference_counts(sv, n, shots, seed):
    cumulative = np.concatenate([[0.0], np.cumsum(np.abs(sv) ** 2)])
    draws = reference_u64s(seed)
    counts = Counter()
    for _ in range(shots):
        r = (next(draws) >> 11) * 2.0**-53 * cumulative[-1]
        i = min(int(np.searchsorted(cumulative, r, side="right")) - 1, len(sv) - 1)
        counts[format(i, f"0{n}b") if n else ""] += 1
    return dict(counts)


def dag_of(n, ops):
    dag = ov.QuantumDAG(n, 0)
    for name, qubits, params in ops:
        dag.add_gate(name, qubits, params)
    return dag


def random_dag(n, seed, count=30):
    rng = np.random.default_rng(seed)
    names = ["h", "rx", "ry", "rz", "cx", "cz", "u", "t", "s"]
    ops = []
    for _ in range(count):
        name = names[rng.integers(len(names))]
        k = 2 if name in ("cx", "cz") else 1
        if k > n:
            continue
        params = list(rng.uniform(-3, 3, {"rx": 1, "ry": 1, "rz": 1, "u": 3}.get(name, 0)))
        ops.append((name, [int(q) for q in rng.permutation(n)[:k]], params))
    return dag_of(n, ops)


def test_counts_follow_the_seeded_procedure_exactly():
    for n, seed in ((3, 0), (5, 42), (4, 2**64 - 1)):
        dag = random_dag(n, seed % 1000)
        counts = dag.simulate_and_sample(300, seed)
        assert counts == reference_counts(dag.simulate(), n, 300, seed)
        assert counts == dag.simulate_and_sample(300, seed)


def test_basic_counts():
    assert dag_of(3, [("x", [1], []), ("x", [2], [])]).simulate_and_sample(100, 7) == {"110": 100}
    h = dag_of(2, [("h", [0], [])]).simulate_and_sample(1000, 3)
    assert set(h) <= {"00", "01"} and sum(h.values()) == 1000 and len(h) == 2
    assert dag_of(2, [("h", [0], [])]).simulate_and_sample(0, 3) == {}
    assert ov.QuantumDAG(0, 0).simulate_and_sample(5, 1) == {"": 5}


def test_frequencies_follow_probabilities():
    dag = random_dag(4, 11)
    probs = np.abs(dag.simulate()) ** 2
    shots = 200_000
    counts = dag.simulate_and_sample(shots, 99)
    observed = np.array([counts.get(format(i, "04b"), 0) for i in range(16)]) / shots
    # Five standard deviations of a binomial frequency.
    assert np.all(np.abs(observed - probs) <= 5 * np.sqrt(probs * (1 - probs) / shots) + 1e-12)


def test_counts_do_not_depend_on_the_thread_count():
    # 20 qubits: the simulation runs on the worker pool when it has more than one thread.
    script = (
        "import _ov_core as ov\n"
        "d = ov.QuantumDAG(20, 0)\n"
        "for q in range(20): d.add_gate('ry', [q], [0.1 * q + 0.2])\n"
        "for q in range(19): d.add_gate('cx', [q, q + 1], [])\n"
        "for q in range(20): d.add_gate('rz', [q], [0.3 * q])\n"
        "print(sorted(d.simulate_and_sample(5000, 1234).items()))\n"
    )
    outputs = stdout_per_thread_count(script, (1, 2))
    assert outputs[0] == outputs[1] and outputs[0].startswith("[(")


PAULI = {0: oracle._I2, 1: oracle._X, 2: oracle._Y, 3: oracle._Z}


def pauli_matrix(string, n):
    m = np.eye(1)
    for q in reversed(range(n)):  # qubit n-1 is the most significant factor
        m = np.kron(m, PAULI[string[q] if q < len(string) and string[q] < 4 else 0])
    return m


def test_batch_expectations_match_dense_paulis():
    rng = np.random.default_rng(8)
    dag = random_dag(5, 8, count=40)
    sv = dag.simulate()
    strings = [list(rng.integers(0, 4, size=int(rng.integers(0, 6)))) for _ in range(25)]
    strings += [[7, 200, 2], [3, 3, 3, 3, 3, 3, 3]]  # other bytes are I; Z past the state is I
    got = dag.simulate_pauli_expval_batch(strings)
    want = [np.vdot(sv, pauli_matrix([int(v) for v in s], 5) @ sv).real for s in strings]
    np.testing.assert_allclose(got, want, atol=1e-12)


def test_y_eigenstate_and_bell_state():
    plus_i = dag_of(1, [("h", [0], []), ("s", [0], [])])
    np.testing.assert_allclose(
        plus_i.simulate_pauli_expval_batch([[2], [1], [3]]), [1, 0, 0], atol=1e-15
    )
    sv = plus_i.simulate()
    assert ov.hamiltonian_expval(sv, [([2], 1.0, 0.0)]) == pytest.approx(1.0, abs=1e-15)
    bell = dag_of(2, [("h", [0], []), ("cx", [0, 1], [])]).simulate()
    assert ov.hamiltonian_expval(bell, [([3, 3], 0.5, 0.0)]) == pytest.approx(0.5, abs=1e-15)
    assert ov.hamiltonian_expval(bell, [([3, 3], 0.0, 1.0)]) == pytest.approx(0.0, abs=1e-15)
    assert ov.hamiltonian_expval(bell, []) == 0.0


def test_hamiltonian_on_a_vector_that_is_not_normalised():
    rng = np.random.default_rng(3)
    sv = rng.normal(size=8) + 1j * rng.normal(size=8)
    terms = [([1, 2, 3], 0.7, 0.2), ([], 1.0, 0.0), ([2, 0, 2], -1.5, 0.0), ([0, 1], 0.0, 2.0)]
    want = sum((complex(re, im) * np.vdot(sv, pauli_matrix(p, 3) @ sv)).real for p, re, im in terms)
    assert ov.hamiltonian_expval(sv, terms) == pytest.approx(want, rel=1e-13)
    assert ov.hamiltonian_expval(sv, [([], 1.0, 0.0)]) == pytest.approx(np.vdot(sv, sv).real)


def test_pauli_strings_reaching_past_the_state():
    one = dag_of(1, [("h", [0], [])])
    assert one.simulate_pauli_expval_batch([[0, 3]]) == one.simulate_pauli_expval_batch([[0]])
    for bad in ([0, 1], [0, 0, 2]):
        with pytest.raises(ValueError, match="state has only 1 qubit"):
            one.simulate_pauli_expval_batch([[1], bad])
        with pytest.raises(ValueError, match="state has only 1 qubit"):
            ov.hamiltonian_expval(one.simulate(), [([1], 1.0, 0.0), (bad, 1.0, 0.0)])
    with pytest.raises(OverflowError):
        one.simulate_pauli_expval_batch([[256]])


def test_hamiltonian_argument_checks():
    sv = np.zeros(8, dtype=complex)
    sv[0] = 1
    with pytest.raises(TypeError):
        ov.hamiltonian_expval(sv.real, [])
    with pytest.raises(TypeError):
        ov.hamiltonian_expval(sv.reshape(2, 4), [])
    with pytest.raises(ValueError, match="power of two, got 3"):
        ov.hamiltonian_expval(sv[:3], [([3], 1.0, 0.0)])
    with pytest.raises(BaseException, match="not contiguous") as info:
        ov.hamiltonian_expval(np.zeros(16, dtype=complex)[::2], [])
    assert not isinstance(info.value, Exception)
    with pytest.raises(ValueError):
        ov.hamiltonian_expval(sv, [([3], 1.0)])
