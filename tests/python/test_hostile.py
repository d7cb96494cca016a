"""Input that fights back: conversion code that mutates its container, arrays in another byte
order or unaligned, calls that would run for ages, and interrupts raised from inside a
conversion. Each case ends in a right answer or a Python exception, never a crash or a hang."""

import json
import os
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _ov_core as ov
from test_leaks import under_address_sanitizer

X = np.array([[0, 1], [1, 0]], dtype=np.complex128)


class Clears:
    """A number whose conversion empties (and so frees the items of) the container holding it."""

    def __init__(self, victim, value):
        self.victim, self.value = victim, value

    def __float__(self):
        self.victim.clear()
        return self.value

    def __index__(self):
        self.victim.clear()
        return int(self.value)


class Interrupts:
    def __float__(self):
        raise KeyboardInterrupt


def unaligned(a):
    """The same values at an address one byte past an aligned one."""
    raw = np.zeros(a.nbytes + 1, dtype=np.uint8)
    out = raw[1:].view(a.dtype).reshape(a.shape)
    out[...] = a
    assert not out.flags.aligned
    return out


def test_conversions_read_a_snapshot_of_the_container():
    params = [0.1, None, 0.3]
    params[1] = Clears(params, 0.5)
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("u", [0], params)
    assert dag.to_gate_records() == [("u", [0], [0.1, 0.5, 0.3])]

    qubits = [1, None]
    qubits[1] = Clears(qubits, 0)
    dag.add_gate("cx", qubits, [])
    assert dag.to_gate_records()[-1] == ("cx", [1, 0], [])

    values = {"a": None, "b": 0.25}
    values["a"] = Clears(values, 0.75)
    p = ov.QuantumDAG(1, 0)
    p.add_gate("rx", [0], ["a"])
    p.add_gate("ry", [0], ["b"])
    assert [r[2] for r in p.bind(values).to_gate_records()] == [[0.75], [0.25]]
    values = {"a": None, "b": 0.25}
    values["a"] = Clears(values, 0.5)
    p.update_parameters(values)
    assert [r[2] for r in p.to_gate_records()] == [[0.5], [0.25]]

    records = [("h", [0], []), ("rx", [1], [None])]
    records[1][2][0] = Clears(records, 0.5)
    seq = ov.GateSequence(2, 0)
    seq.extend(records)
    assert seq.to_gate_records() == [("h", [0], []), ("rx", [1], [0.5])]


@pytest.mark.parametrize(
    "matrix",
    [X.astype(">c16"), unaligned(X), unaligned(X.astype(">c16")), np.asfortranarray(unaligned(X))],
    ids=["big-endian", "unaligned", "both", "fortran-unaligned"],
)
def test_matrices_in_any_byte_order_or_alignment(matrix):
    dag = ov.QuantumDAG(1, 0)
    dag.add_unitary([0], matrix)
    np.testing.assert_array_equal(dag.simulate(), [0, 1])
    seq = ov.GateSequence(1, 0)
    seq.add_unitary([0], matrix)
    np.testing.assert_array_equal(seq.to_dag().simulate(), [0, 1])


def test_non_contiguous_matrix_is_still_refused_after_a_byte_order_copy():
    wide = np.zeros((2, 4), dtype=">c16")
    wide[:, ::2] = X
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        ov.QuantumDAG(1, 0).add_unitary([0], wide[:, ::2])


@pytest.mark.parametrize("make", [lambda a: a.astype(a.dtype.newbyteorder(">")), unaligned])
def test_number_arrays_in_any_byte_order_or_alignment(make):
    seq = ov.GateSequence(2, 0)
    seq.add_gate("rx", make(np.array([1], dtype=np.uint64)), make(np.array([0.5])))
    seq.add_gate("ry", make(np.array([0], dtype=np.int64)), [0.25])
    assert seq.to_gate_records() == [("RX", [1], [0.5]), ("RY", [0], [0.25])]
    qv = ov.GateSequence.from_qv_circuit(
        2, 0, 1, make(np.array([1, 0], dtype=np.uint64)), make(np.array([0.1, 0.2, 0.3, 0.4]))
    )
    assert qv.to_gate_records()[0] == ("RY", [1], [0.1])
    state = np.array([0.6, 0.8j], dtype=np.complex128)
    expected = ov.hamiltonian_expval(state, [([3], 1.0, 0.0)])
    assert ov.hamiltonian_expval(make(state), [([3], 1.0, 0.0)]) == expected


def test_keyboard_interrupt_from_a_conversion_is_not_swallowed():
    dag = ov.QuantumDAG(1, 0)
    with pytest.raises(KeyboardInterrupt):
        dag.add_gate("rx", [0], [Interrupts()])
    assert dag.gate_count() == 0
    for bad in (object(), "name", None):  # only "not a number" falls back as documented
        dag.add_gate("rx", [0], [bad])
    assert dag.n_parameters() == 1


def test_empty_grid_returns_at_once():
    assert ov.CouplingMap.grid(2**63, 0).n_qubits() == 0
    assert ov.CouplingMap.grid(0, 2**63).n_qubits() == 0


LIMITED = textwrap.dedent(
    """
    import resource
    import _ov_core as ov
    with open("/proc/self/status") as f:
        vm = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
    # One GiB more address space than the process has: the machine's free memory says yes to
    # what follows, the allocator says no.
    resource.setrlimit(resource.RLIMIT_AS, (vm + (1 << 30), resource.RLIM_INFINITY))
    try:
        {call}
    except MemoryError as e:
        print("MemoryError:", e)
    """
)


@pytest.mark.skipif(under_address_sanitizer(), reason="the sanitizer needs the address space")
@pytest.mark.parametrize(
    "call",
    [
        "ov.QuantumDAG(27, 0).simulate()",  # the checked allocation helper
        "ov.GateSequence.with_capacity(1, 0, 60_000_000)",  # the allocation function
        "ov.QuantumDAG(20_000_000, 0)",
    ],
)
def test_memory_errors_name_the_size_the_allocator_refused(call):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run(
        [sys.executable, "-c", LIMITED.format(call=call)],
        capture_output=True, text=True, env=env, timeout=120,
    )
    assert re.fullmatch(r"MemoryError: .*\b\d+\.\d [KMGT]iB\b.*\n", out.stdout), out


def test_bind_after_update_uses_the_values_passed():
    dag = ov.QuantumDAG(1, 0)
    dag.add_gate("rx", [0], ["theta"])
    dag.add_gate("u", [0], ["a", "b", "c"])
    dag.update_parameters({"theta": 0.3, "a": 0.1, "b": 0.2, "c": 0.3})
    bound = dag.bind({"theta": 0.7, "b": 0.9})
    assert [r[2] for r in bound.to_gate_records()] == [[0.7], [0.1, 0.9, 0.3]]
    assert [r[2] for r in dag.to_gate_records()] == [[0.3], [0.1, 0.2, 0.3]]  # receiver unchanged
    assert bound.parameter_names() == ["a", "c"]


@pytest.mark.parametrize("engine", ["simulate", "to_unitary", "simulate_msb"])
def test_matrices_that_do_not_fit_their_qubits_fail_before_any_work(engine, capfd):
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("h", [0, 1], [])
    with pytest.raises(BaseException, match="does not fit 2 qubit"):
        getattr(dag, engine)()
    seq = ov.GateSequence(2, 0)
    seq.add_unitary([0, 1], X)
    with pytest.raises(BaseException, match="does not fit 2 qubit"):
        getattr(seq.to_dag(), engine)()


def test_measure_all_over_qubits_is_skipped_by_the_statevector_engine():
    doc = json.loads(ov.QuantumDAG(2, 0).to_json())
    doc["instructions"] = [
        {"op_type": "H", "qubits": [0], "params": []},
        {"op_type": "MeasureAll", "qubits": [0, 1], "params": []},
    ]
    dag = ov.QuantumDAG.from_json(json.dumps(doc))
    np.testing.assert_allclose(dag.simulate(), [2**-0.5, 2**-0.5, 0, 0])
    with pytest.raises(BaseException, match="MeasureAll matrix of dimension 1 does not fit"):
        dag.to_unitary()
