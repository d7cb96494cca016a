"""to_unitary against the independent NumPy construction."""

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _ov_core as ov
import oracle
from circuits import build, random_ops

@st.composite
def circuits(draw):
    n = draw(st.integers(1, 6))
    seed = draw(st.integers(0, 2**32 - 1))
    return n, random_ops(n, draw(st.integers(0, 25)), np.random.default_rng(seed))


@settings(max_examples=120, deadline=None)
@given(circuits())
def test_matches_numpy_construction(circuit):
    n, ops = circuit
    u = build(n, ops).to_unitary()
    assert u.shape == (1 << n, 1 << n) and u.flags.f_contiguous
    np.testing.assert_allclose(u, oracle.circuit_unitary(n, ops), atol=1e-12)


def test_small_cases():
    assert np.array_equal(ov.QuantumDAG(2, 0).to_unitary(), np.eye(4))
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("x", [0], [])
    expected = np.zeros((4, 4))
    expected[1, 0] = expected[0, 1] = expected[3, 2] = expected[2, 3] = 1
    assert np.array_equal(dag.to_unitary(), expected)
    cx = ov.QuantumDAG(2, 0)
    cx.add_gate("cx", [0, 1], [])
    u = cx.to_unitary()
    assert u[3, 1] == 1 and u[1, 3] == 1 and u[0, 0] == 1 and u[2, 2] == 1


def test_hh_carries_the_rounding_of_its_constants():
    dag = ov.QuantumDAG(1, 0)
    dag.add_gate("h", [0], [])
    dag.add_gate("h", [0], [])
    assert dag.to_unitary()[0, 0].real == 0.9999999999999998


def test_measurements_and_barriers_are_identity():
    a, b = ov.QuantumDAG(2, 2), ov.QuantumDAG(2, 2)
    for dag, extra in ((a, True), (b, False)):
        dag.add_gate("h", [0], [])
        if extra:
            dag.add_measure(0, 0)
            dag.add_gate("barrier", [0, 1], [])
            dag.add_gate("reset", [1], [])
        dag.add_gate("cx", [0, 1], [])
    assert np.array_equal(a.to_unitary(), b.to_unitary())


@pytest.mark.parametrize(
    "setup,match",
    [
        (lambda d: d.add_gate("rx", [0], ["t"]), "Cannot evaluate unbound variable 't'"),
        (lambda d: d.add_unitary([0], np.eye(4, dtype=complex)), "does not fit"),
    ],
)
def test_failures_are_internal(setup, match):
    dag = ov.QuantumDAG(2, 0)
    setup(dag)
    with pytest.raises(BaseException, match=match) as info:
        dag.to_unitary()
    assert not isinstance(info.value, Exception)


def test_custom_gate_on_qubits_cannot_be_exported():
    seq = ov.GateSequence(2, 0)
    seq.add_gate("mystery", [0], [])
    with pytest.raises(BaseException, match="does not fit"):
        seq.to_dag().to_unitary()


def test_size_limits():
    with pytest.raises(MemoryError, match="needs"):
        ov.QuantumDAG(20, 0).to_unitary()
    with pytest.raises(BaseException, match="fewer than 30 qubits") as info:
        ov.QuantumDAG(30, 0).to_unitary()
    assert not isinstance(info.value, Exception)
