"""GateSequence: flat storage, conversion to a DAG and the Quantum Volume builder."""

import numpy as np
import pytest

import _ov_core as ov


def test_names_are_upper_cased_by_add_gate_only():
    seq = ov.GateSequence(2, 0)
    seq.add_gate("cx", [0, 1], [])
    seq.extend([("cx", [0, 1], []), ("straße", [0], [])])
    seq.add_gate("straße", [1], [0.5])
    assert [r[0] for r in seq.to_gate_records()] == ["CX", "cx", "straße", "STRASSE"]
    assert seq.to_dag().count_ops("CNOT") == 2


@pytest.mark.parametrize(
    "name,params,record",
    [
        ("my_gate", [0.1, 0.2], ("unknown", [0], [])),  # Custom keeps its name, exported unknown
        ("phase", [0.3], ("p", [0], [0.3])),
        ("toffoli", [], None),
        ("cphase", [0.3], ("unknown", [0], [])),
        ("rx", [], ("rx", [0], [0.0])),
        ("u", [0.1, 0.2, 0.3, 0.4], ("u", [0], [0.1, 0.2, 0.3])),
    ],
)
def test_lenient_names_in_to_dag(name, params, record):
    seq = ov.GateSequence(3, 0)
    qubits = [0, 1, 2] if name == "toffoli" else [0]
    seq.add_gate(name, qubits, params)
    dag = seq.to_dag()
    if record is None:
        assert dag.count_ops("CCX") == 1
    else:
        assert dag.to_gate_records() == [record]


def test_custom_gate_keeps_stored_name():
    seq = ov.GateSequence(1, 0)
    seq.add_gate("my_gate", [0], [0.1, 0.2])
    assert seq.to_gate_records() == [("MY_GATE", [0], [0.1, 0.2])]
    assert seq.to_dag().count_ops("MY_GATE") == 1


def test_add_unitary_round_trips_through_dag():
    rng = np.random.default_rng(3)
    m = np.linalg.qr(rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4)))[0]
    seq = ov.GateSequence(3, 0)
    seq.add_unitary([2, 0], m)
    assert seq.to_gate_records() == [("UNITARY", [2, 0], [])]
    direct = ov.QuantumDAG(3, 0)
    direct.add_unitary([2, 0], m)
    assert np.array_equal(seq.to_dag().to_unitary(), direct.to_unitary())
    with pytest.raises(ValueError, match="got 2x4"):
        seq.add_unitary([0], np.ones((2, 4), dtype=complex))
    assert len(seq) == 1


def test_qv_builder_layout():
    a = [0.1 * i for i in range(8)]
    seq = ov.GateSequence.from_qv_circuit(4, 0, 1, [0, 1, 2, 3], a)
    assert seq.to_gate_records() == [
        ("RY", [0], [a[0]]), ("RY", [1], [a[1]]), ("CNOT", [0, 1], []), ("RY", [0], [a[2]]),
        ("RY", [1], [a[3]]), ("RY", [2], [a[4]]), ("RY", [3], [a[5]]), ("CNOT", [2, 3], []),
        ("RY", [2], [a[6]]), ("RY", [3], [a[7]]),
    ]


def test_qv_builder_odd_width_and_numpy_inputs():
    perms = np.array([2, 0, 9, 1, 2, 0], dtype=np.uint64)  # entry 2 and 5 unused
    seq = ov.GateSequence.from_qv_circuit(3, 0, 2, perms, np.arange(8, dtype=np.float64))
    qubits = [r[1] for r in seq.to_gate_records() if r[0] == "CNOT"]
    assert qubits == [[2, 0], [1, 2]] and len(seq) == 10


@pytest.mark.parametrize(
    "depth,perms,angles",
    [(1, [0, 1, 2], [0.0] * 8), (1, [0, 1, 2, 3], [0.0] * 7), (2**62, [0, 1, 2, 3], [0.0] * 8)],
)
def test_qv_builder_short_inputs_fail(depth, perms, angles):
    with pytest.raises(BaseException, match="out of range") as info:
        ov.GateSequence.from_qv_circuit(4, 0, depth, perms, angles)
    assert not isinstance(info.value, Exception)


def test_to_dag_rejects_bad_qubits():
    seq = ov.GateSequence(2, 0)
    seq.add_gate("cx", [0, 5], [])  # accepted when stored
    with pytest.raises(BaseException, match=r"Qubit 5 out of range \(circuit has 2 qubits\)"):
        seq.to_dag()


def test_sizes_and_repr():
    seq = ov.GateSequence.with_capacity(2, 1, 1000)
    assert (len(seq), seq.gate_count(), seq.n_qubits(), seq.n_cbits()) == (0, 0, 2, 1)
    assert repr(seq) == "GateSequence(n_qubits=2, n_gates=0)"
    assert repr(seq.to_dag()) == "QuantumDAG(n_qubits=2, n_cbits=1, depth=0, gates=0, params=0)"
    with pytest.raises(TypeError):
        seq.add_gate("rx", [0], ["theta"])  # sequences hold numbers only
