"""QuantumDAG: building, ordering, depth, records and parameter binding."""

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _ov_core as ov
from circuits import NAMED_GATES

GATE_ARITY = {name: k for name, (k, _) in NAMED_GATES.items()} | {"reset": 1}
N_PARAMS = {name: p for name, (_, p) in NAMED_GATES.items() if p}


def test_empty_dag():
    dag = ov.QuantumDAG(0, 0)
    assert (dag.depth(), dag.gate_count(), dag.to_gate_records()) == (0, 0, [])
    assert repr(dag) == "QuantumDAG(n_qubits=0, n_cbits=0, depth=0, gates=0, params=0)"


def test_exported_order_is_the_depth_first_order_not_insertion_order():
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("h", [0], [])
    dag.add_gate("h", [1], [])
    dag.add_gate("cx", [0, 1], [])
    assert dag.depth() == 2 and dag.gate_count() == 3
    assert dag.to_gate_records() == [("h", [1], []), ("h", [0], []), ("cx", [0, 1], [])]


def test_wider_order_example():
    # Later wires are discovered from earlier inputs only through shared gates.
    dag = ov.QuantumDAG(3, 1)
    dag.add_gate("x", [2], [])
    dag.add_gate("cx", [0, 1], [])
    dag.add_gate("rz", [1], [0.5])
    dag.add_measure(2, 0)
    dag.add_gate("cz", [1, 2], [])
    assert dag.to_gate_records() == [
        ("x", [2], []), ("measure", [2], []), ("cx", [0, 1], []), ("rz", [1], [0.5]),
        ("cz", [1, 2], []),
    ]


@pytest.mark.parametrize(
    "name,expected",
    [("CX", "cx"), ("Cx", "cx"), ("cnot", "cx"), ("CNOT", "cx"), ("cphase", "cp"), ("cr1", "cp"),
     ("iSwap", "iswap"), ("U", "u"), ("Measure", "measure")],
)
def test_strict_names_accept_any_case_and_aliases(name, expected):
    n = 2 if expected in ("cx", "cp", "iswap") else 1
    dag = ov.QuantumDAG(n, 0)
    dag.add_gate(name, list(range(n)), [])
    assert dag.to_gate_records()[0][0] == expected


@pytest.mark.parametrize("name", ["FOO", "toffoli", "phase", "u3", " h", "measureall", "unitary"])
def test_unknown_gate_names(name):
    dag = ov.QuantumDAG(3, 0)
    msg = (f"Unknown gate: '{name.lower()}'. Available: H, X, Y, Z, S, T, SX, CX, CZ, SWAP, Rx, "
           "Ry, Rz, CP, CRx, CRz, Rzz, Rxx, Ryy, etc.")
    with pytest.raises(ValueError) as info:
        dag.add_gate(name, [0], [])
    assert str(info.value) == msg
    assert dag.gate_count() == 0


def test_unicode_lower_casing_in_message():
    dag = ov.QuantumDAG(1, 0)
    with pytest.raises(ValueError, match="'ärger'"):
        dag.add_gate("ÄRGER", [0], [])


def test_parameter_filling_and_conversion():
    dag = ov.QuantumDAG(1, 0)
    dag.add_gate("rx", [0], [])  # missing -> 0.0
    dag.add_gate("u", [0], [0.25])  # U(a, 0, 0)
    dag.add_gate("rz", [0], [None])  # neither float nor str -> 0.0
    dag.add_gate("ry", [0], [np.float32(0.5), 9.0])  # surplus ignored
    dag.add_gate("h", [0], [1.0])  # ignored
    assert [r[2] for r in dag.to_gate_records()] == [[0.0], [0.25, 0.0, 0.0], [0.0], [0.5], []]


def test_count_ops_is_case_sensitive_by_kind_name():
    dag = ov.QuantumDAG(3, 1)
    dag.add_gate("cx", [0, 1], [])
    dag.add_gate("CNOT", [1, 2], [])
    dag.add_gate("iswap", [0, 2], [])
    dag.add_measure(0, 0)
    assert dag.count_ops("CNOT") == 2
    assert dag.count_ops("cx") == 0
    assert dag.count_ops("iSWAP") == 1 and dag.count_ops("ISWAP") == 0
    assert dag.count_ops("Measure") == 1


def test_barriers_and_odd_arity():
    dag = ov.QuantumDAG(3, 0)
    dag.add_gate("h", [0, 1], [])  # one node on two wires
    dag.add_gate("barrier", [0, 1, 2], [])
    dag.add_gate("x", [2], [])
    assert dag.gate_count() == 3 and dag.depth() == 3
    assert [r[0] for r in dag.to_gate_records()] == ["h", "x"]


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda d: d.add_gate("h", [5], []), "Qubit 5 out of range (circuit has 2 qubits)"),
        (lambda d: d.add_gate("cx", [1, 1], []), "Duplicate qubit index 1 in gate CNOT"),
        (lambda d: d.add_gate("ccx", [0, 1, 0], []), "Duplicate qubit index 0 in gate CCX"),
        (lambda d: d.add_measure(2, 0), "Qubit 2 out of range"),
        (lambda d: d.add_measure(0, 0), "Classical bit 0 out of range"),
    ],
)
def test_preconditions_fail_before_any_change(call, message):
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("h", [0], [])
    with pytest.raises(BaseException) as info:
        call(dag)
    assert not isinstance(info.value, Exception)
    assert str(info.value) == message
    assert dag.to_gate_records() == [("h", [0], [])] and dag.gate_count() == 1


def test_wide_operations_check_duplicates_quickly():
    dag = ov.QuantumDAG(200_000, 0)
    dag.add_gate("barrier", list(range(200_000)), [])
    with pytest.raises(BaseException, match="^Duplicate qubit index 7 in gate Barrier$"):
        dag.add_gate("barrier", list(range(100_000)) + [7], [])
    assert dag.gate_count() == 1


def test_bind_and_update_parameters():
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("RX", [0], ["theta"])
    dag.add_gate("ry", [1], ["theta"])
    dag.add_gate("rzz", [0, 1], ["phi"])
    assert dag.parameter_names() == ["theta", "phi"] and dag.n_parameters() == 2
    bound = dag.bind({"theta": 0.5, "unused": 1.0})
    assert bound.n_parameters() == 1 and bound.parameter_names() == ["phi"]
    assert dag.n_parameters() == 2
    with pytest.raises(BaseException, match=r"Cannot evaluate unbound variable 'theta'\. Call "
                                            r"dag\.bind\(\) first\."):
        dag.to_gate_records()
    full = bound.bind({"phi": -1.0})
    assert [r[2] for r in full.to_gate_records()] == [[0.5], [0.5], [-1.0]]

    dag.update_parameters({"theta": 1.0, "phi": 3.0})
    dag.update_parameters({"theta": 2.0, "phi": 4.0})
    assert sorted(r[2][0] for r in dag.to_gate_records()) == [2.0, 2.0, 4.0]
    assert dag.parameter_names() == ["theta", "phi"]
    # Re-binding starts from the symbolic template each time.
    dag.update_parameters({"theta": 0.1})
    assert sorted(r[2][0] for r in dag.to_gate_records()) == [0.1, 0.1, 4.0]


def test_binding_is_for_good():
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("u", [0], ["theta", "phi", 0.5])
    dag.add_gate("crz", [0, 1], ["theta"])
    partly = dag.bind({"theta": 0.3})
    assert partly.parameter_names() == ["phi"]
    # Neither re-binding the free name nor naming the bound one reaches a bound angle.
    for call in (
        lambda d: d.update_parameters({"phi": 1.0}),
        lambda d: d.update_parameters({"theta": 9.0, "phi": 1.0}),
    ):
        c = partly.bind({})
        call(c)
        assert c.to_gate_records() == [("u", [0], [0.3, 1.0, 0.5]), ("crz", [0, 1], [0.3])]
    assert partly.bind({"theta": 9.0, "phi": 1.0}).to_gate_records() == [
        ("u", [0], [0.3, 1.0, 0.5]),
        ("crz", [0, 1], [0.3]),
    ]


@pytest.mark.parametrize("params", [[""], ["theta", ""], [0.5, "", "x"]])
def test_an_empty_variable_name_is_refused(params):
    dag = ov.QuantumDAG(1, 0)
    with pytest.raises(ValueError, match="^Gate 'u': a variable name cannot be empty$"):
        dag.add_gate("u", [0], params)
    assert dag.gate_count() == 0 and dag.n_parameters() == 0
    dag.add_gate("h", [0], [""])  # a parameter the gate does not take is ignored, as ever


def test_bound_copy_is_independent():
    dag = ov.QuantumDAG(1, 0)
    dag.add_gate("rz", [0], ["a"])
    copy = dag.bind({})
    copy.update_parameters({"a": 1.0})
    assert copy.to_gate_records() == [("rz", [0], [1.0])]
    dag.update_parameters({"a": 2.0})
    assert copy.to_gate_records() == [("rz", [0], [1.0])]


def test_memory_error_for_sizes_the_machine_cannot_hold():
    with pytest.raises(MemoryError, match="needs"):
        ov.QuantumDAG(10**10, 0)


# Random circuits: the exported order must respect each wire's insertion order, and the depth
# must match an independent as-soon-as-possible layering.
ops_strategy = st.lists(
    st.tuples(
        st.sampled_from(sorted(GATE_ARITY) + ["measure", "unitary", "barrier"]),
        st.permutations(range(5)),
        st.integers(0, 3),
    ),
    max_size=40,
)


@settings(max_examples=150, deadline=None)
@given(ops_strategy)
def test_random_dags_keep_wire_order_and_depth(ops):
    n = 5
    dag = ov.QuantumDAG(n, 4)
    added = []
    level = [0] * n
    for name, perm, extra in ops:
        if name == "measure":
            qubits = [perm[0]]
            dag.add_measure(perm[0], extra)
        elif name == "unitary":
            qubits = list(perm[: 1 + extra % 2])
            dag.add_unitary(qubits, np.eye(1 << len(qubits), dtype=complex))
        elif name == "barrier":
            qubits = list(perm[: 1 + extra])
            dag.add_gate("barrier", qubits, [])
        else:
            qubits = list(perm[: GATE_ARITY[name]])
            dag.add_gate(name, qubits, [0.1 * extra] * N_PARAMS.get(name, 0))
        added.append((name, qubits))
        top = 1 + max(level[q] for q in qubits)
        for q in qubits:
            level[q] = top
    assert dag.gate_count() == len(added)
    assert dag.depth() == max(level, default=0)
    records = dag.to_gate_records()
    expected = [(("unknown" if nm == "unitary" else nm), q) for nm, q in added if nm != "barrier"]
    assert sorted(map(repr, [(r[0], r[1]) for r in records])) == sorted(map(repr, expected))
    for q in range(n):
        on_wire = [(r[0], r[1]) for r in records if q in r[1]]
        assert on_wire == [e for e in expected if q in e[1]]
