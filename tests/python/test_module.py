"""The module frame: registration, argument and result conversion, classes, internal failures."""

import inspect
import subprocess
import sys

import numpy as np
import pytest

import _ov_core as ov

CLASS_ORDER = [
    "QuantumDAG", "GateSequence", "MPSState", "State", "StabilizerTableau", "pauli_twirl",
    "pauli_twirl_circuit", "Compiler", "CouplingMap", "Router", "PulseSchedule", "QECCode",
    "MWPMDecoder", "UnionFindDecoder", "MatchingGraph", "GraphDecoder", "BPOSDDecoder",
    "gpu_available", "gpu_diagnose", "hamiltonian_expval", "__version__",
]


def test_version_and_registry_order():
    assert ov.__version__ == "0.1.7"
    assert ov.__doc__ == "The Python module exposed to Python."
    # __all__ lists what exists, in the fixed registry order, "__version__" last.
    assert ov.__all__ == [n for n in CLASS_ORDER if n in ov.__all__]
    assert ov.__all__[-1] == "__version__"
    for name in ov.__all__:
        assert hasattr(ov, name)


def test_reimport_returns_same_module():
    code = (
        "import importlib.util, _ov_core as a\n"
        "found = importlib.util.find_spec('_ov_core')\n"
        "b = importlib.util.module_from_spec(found)\n"
        "assert b is a, (a, b)\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


def _classes():
    return [getattr(ov, n) for n in ov.__all__ if isinstance(getattr(ov, n), type)]


@pytest.mark.parametrize("cls", _classes(), ids=lambda c: c.__name__)
def test_classes_are_final_dictless_builtins(cls):
    assert cls.__module__ == "builtins"
    assert cls.__bases__ == (object,)
    assert not hasattr(cls, "__dict__") or "__dict__" not in cls.__dict__
    assert "__weakref__" not in dir(cls)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_instances_have_no_dict_or_weakrefs():
    import weakref

    dag = ov.QuantumDAG(1, 0)
    with pytest.raises(AttributeError):
        dag.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(dag)
    assert dag == dag and dag != ov.QuantumDAG(1, 0)  # identity equality


def _methods(cls):
    for name, member in vars(cls).items():
        if callable(member) and not name.startswith("__"):
            yield name, getattr(cls, name)


@pytest.mark.parametrize("cls", _classes(), ids=lambda c: c.__name__)
def test_every_method_has_a_text_signature(cls):
    for name, method in _methods(cls):
        # The interpreter strips the leading text signature from __doc__ into this attribute.
        assert method.__text_signature__ is not None, name
        inspect.signature(method)
    if cls.__text_signature__ is not None:
        assert str(inspect.signature(cls)) == cls.__text_signature__


def test_signatures_of_circuit_classes():
    assert str(inspect.signature(ov.QuantumDAG)) == "(n_qubits, n_cbits)"
    assert str(inspect.signature(ov.QuantumDAG.add_gate)) == "(self, /, gate_name, qubits, params)"
    assert str(inspect.signature(ov.QuantumDAG(1, 0).add_gate)) == "(gate_name, qubits, params)"
    assert str(inspect.signature(ov.GateSequence.from_qv_circuit)) == (
        "(n_qubits, n_cbits, depth, perms, angles)"
    )
    assert ov.QuantumDAG.__doc__.endswith("Python wrapper around the core circuit DAG.")
    assert ov.QuantumDAG.to_unitary.__doc__.endswith("Export to full unitary matrix (NumPy).")


def test_keyword_arguments_and_interpreter_errors():
    dag = ov.QuantumDAG(n_qubits=2, n_cbits=1)
    dag.add_gate(gate_name="h", params=[], qubits=[0])
    dag.add_measure(cbit=0, qubit=0)
    assert dag.gate_count() == 2
    for call in (
        lambda: dag.add_gate("h", [0]),  # missing
        lambda: dag.add_gate("h", [0], [], 1),  # surplus
        lambda: dag.add_gate("h", [0], [], bogus=1),  # unknown keyword
        lambda: dag.add_gate("h", [0], qubits=[0]),  # given twice
        lambda: ov.QuantumDAG(1),
    ):
        with pytest.raises(TypeError):
            call()
    assert dag.gate_count() == 2


# (argument for qubits, expected exception or None for accepted)
QUBIT_LIST_CASES = [
    ([0, 1], None),
    ((0, 1), None),
    (np.array([0, 1], dtype=np.uint64), None),
    (np.array([0, 1], dtype=np.int64), None),
    (np.array([0, 1], dtype=np.int32), None),
    ([np.int16(0), np.uint8(1)], None),
    ([False, True], None),  # bool is an int
    ([0, -1], OverflowError),
    ([0, 2**64], OverflowError),
    (np.array([0, -1]), OverflowError),
    ([0, 1.0], TypeError),
    ([0, None], TypeError),
    ("ab", TypeError),
    (b"\x00\x01", None),  # bytes and bytearray are sequences of small integers
    (bytearray([0, 1]), None),
    (5, TypeError),
    ({0: 1}, TypeError),
]


@pytest.mark.parametrize("qubits,error", QUBIT_LIST_CASES)
def test_qubit_list_conversion(qubits, error):
    dag = ov.QuantumDAG(2, 0)
    if error is None:
        dag.add_gate("cx", qubits, [])
        assert dag.to_gate_records() == [("cx", [0, 1], [])]
    else:
        with pytest.raises(error):
            dag.add_gate("cx", qubits, [])
        assert dag.gate_count() == 0  # a failed conversion changes nothing


def bell():
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("h", [0], [])
    dag.add_gate("cx", [0, 1], [])
    return dag


# Every way a Pauli string (one small integer per qubit) reaches the module, with the string
# YY (or, for the tableau, its x and z halves) made by `make`: <YY> = -1 on a Bell state.
YY = [2, 2]


def term(make):
    return [(make(YY), 1.0, 0.0)]


PAULI_STRING_CALLS = {
    "MPSState.pauli_expval": lambda make: bell().evolve_mps(4).pauli_expval(make(YY))[0],
    "MPSState.pauli_expval_batch": lambda make: (
        bell().evolve_mps(4).pauli_expval_batch([make(YY)])[0][0]
    ),
    "simulate_mps_pauli_expval": lambda make: bell().simulate_mps_pauli_expval(4, make(YY))[0],
    "simulate_mps_pauli_expval_batch": lambda make: (
        bell().simulate_mps_pauli_expval_batch(4, [make(YY)])[0][0]
    ),
    "simulate_pauli_expval_batch": lambda make: bell().simulate_pauli_expval_batch([make(YY)])[0],
    "hamiltonian_expval": lambda make: ov.hamiltonian_expval(bell().simulate(), term(make)),
    "State.expectation": lambda make: bell().simulate_to_state().expectation(term(make)),
    "State.expectation, mps": lambda make: bell().simulate_to_state("mps").expectation(term(make)),
    "StabilizerTableau.pauli_expval": lambda make: ov.StabilizerTableau.from_gate_list(
        2, [("H", [0]), ("CX", [0, 1])]
    ).pauli_expval(make([1, 1]), make([1, 1])),
}


@pytest.mark.parametrize("call", PAULI_STRING_CALLS.values(), ids=PAULI_STRING_CALLS.keys())
def test_pauli_strings_as_bytes_and_bytearray(call):
    assert call(list) == pytest.approx(-1.0)
    assert call(bytes) == call(list) and call(bytearray) == call(list)
    with pytest.raises(TypeError):
        call(lambda codes: "".join(map(chr, codes)))  # a str is never a list


# GateSequence parameters are plain floats: anything float() accepts through __float__/__index__.
FLOAT_CASES = [
    (0.5, 0.5),
    (2, 2.0),
    (np.float32(0.25), 0.25),
    (np.int64(3), 3.0),
    (True, 1.0),
    ("0.5", TypeError),
    (None, TypeError),
    (1j, TypeError),
]


@pytest.mark.parametrize("value,expected", FLOAT_CASES)
def test_float_conversion(value, expected):
    seq = ov.GateSequence(1, 0)
    if isinstance(expected, type):
        with pytest.raises(expected):
            seq.add_gate("rx", [0], [value])
        assert len(seq) == 0
    else:
        seq.add_gate("rx", [0], [value])
        assert seq.to_gate_records() == [("RX", [0], [expected])]


def test_unsigned_scalars():
    assert ov.QuantumDAG(np.uint64(3), 0).n_qubits() == 3
    for bad, err in ((-1, OverflowError), (2**64, OverflowError), (1.0, TypeError), ("1", TypeError)):
        with pytest.raises(err):
            ov.QuantumDAG(bad, 0)
    dag = ov.QuantumDAG(2, 0)
    with pytest.raises(OverflowError):
        dag.add_measure(-1, 0)


def test_tuple_records_need_exact_length():
    seq = ov.GateSequence(2, 0)
    with pytest.raises(ValueError, match="length"):
        seq.extend([("h", [0])])
    with pytest.raises(TypeError):
        seq.extend([["h", [0], []]])
    with pytest.raises(TypeError):
        seq.extend("h")
    assert len(seq) == 0


def test_text_and_dict_arguments():
    dag = ov.QuantumDAG(1, 0)
    with pytest.raises(TypeError):
        dag.add_gate(b"h", [0], [])
    with pytest.raises(TypeError):
        dag.count_ops(1)
    with pytest.raises(TypeError):
        dag.bind([("a", 1.0)])
    with pytest.raises(TypeError):
        dag.bind({1: 1.0})
    with pytest.raises(TypeError):
        dag.bind({"a": "x"})


@pytest.mark.parametrize(
    "matrix,error",
    [
        (np.eye(2, dtype=complex), None),
        (np.asfortranarray(np.eye(2, dtype=complex)), None),
        (np.eye(4, dtype=complex)[:, ::2][:2], TypeError),  # strided view
        (np.eye(2), TypeError),  # float64
        (np.eye(2, dtype=np.complex64), TypeError),
        (np.ones(2, dtype=complex), TypeError),  # rank 1
        ([[1, 0], [0, 1]], TypeError),  # not an array
        (np.ones((2, 3), dtype=complex), ValueError),
        (np.ones((3, 3), dtype=complex), ValueError),
        (np.ones((1, 1), dtype=complex), None),
    ],
)
def test_matrix_conversion(matrix, error):
    dag = ov.QuantumDAG(1, 0)
    if error is None:
        dag.add_unitary([0] if len(matrix) == 2 else [], matrix)
        assert dag.gate_count() == 1
    else:
        with pytest.raises(error):
            dag.add_unitary([0], matrix)
        assert dag.gate_count() == 0


def test_strided_matrix_message_and_order_of_checks():
    dag = ov.QuantumDAG(2, 0)
    strided = np.eye(8, dtype=complex)[::2, ::2]
    with pytest.raises(TypeError, match="The given array is not contiguous"):
        dag.add_unitary([0, 1], strided)
    # The shape check comes before contiguity.
    with pytest.raises(ValueError, match=r"got 2x3"):
        dag.add_unitary([0], np.ones((4, 6), dtype=complex)[::2, ::2])


def test_fortran_and_c_matrices_give_the_same_gate():
    rng = np.random.default_rng(7)
    m = rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4))
    a, b = ov.QuantumDAG(2, 0), ov.QuantumDAG(2, 0)
    a.add_unitary([0, 1], np.ascontiguousarray(m))
    b.add_unitary([0, 1], np.asfortranarray(m))
    assert np.array_equal(a.to_unitary(), b.to_unitary())


def test_result_arrays_are_owned_writeable_and_uncopied():
    dag = ov.QuantumDAG(3, 0)
    dag.add_gate("h", [0], [])
    u = dag.to_unitary()
    assert u.dtype == np.complex128 and u.shape == (8, 8)
    assert u.flags.writeable and u.flags.f_contiguous and u.flags.owndata is False
    assert u.ctypes.data % 64 == 0
    u[0, 0] = 5  # independent of any core object
    assert dag.to_unitary()[0, 0] != 5


def test_internal_failure_is_base_exception_and_leaves_object_unchanged(capfd):
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("h", [0], [])
    before = repr(dag), dag.to_gate_records()
    caught_by_exception = False
    try:
        try:
            dag.add_gate("h", [5], [])
        except Exception:
            caught_by_exception = True
    except BaseException as e:
        failure = e
    assert not caught_by_exception
    assert not isinstance(failure, Exception)
    assert str(failure) == "Qubit 5 out of range (circuit has 2 qubits)"
    assert "Qubit 5 out of range" in capfd.readouterr().err  # message and location on stderr
    assert (repr(dag), dag.to_gate_records()) == before


def test_classes_without_constructor():
    for name in ("MPSState", "State", "CouplingMap", "QECCode", "MatchingGraph"):
        cls = getattr(ov, name, None)
        if cls is None:
            continue
        with pytest.raises(TypeError, match="^No constructor defined for " + name + "$"):
            cls()
