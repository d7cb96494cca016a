"""Adjoint gradients against central differences of the expectation value, over every
parameterised kind and slot."""

import numpy as np
import pytest

import _ov_core as ov

OBSERVABLE = [([3, 0, 1], 0.7, 0.0), ([2, 1, 3], -0.4, 0.9), ([1, 1, 0], 0.25, -2.0)]
PREP = [("h", [0], []), ("ry", [1], [0.4]), ("sx", [2], []), ("cx", [0, 2], [])]


def expectation(dag, values, observable):
    return ov.hamiltonian_expval(dag.bind(values).simulate(), observable)


def central(dag, values, observable, name, h=1e-6):
    up, down = dict(values), dict(values)
    up[name] += h
    down[name] -= h
    return (expectation(dag, up, observable) - expectation(dag, down, observable)) / (2 * h)


CASES = [
    ("rx", [1], ["a"]),
    ("ry", [0], ["a"]),
    ("rz", [2], ["a"]),
    ("r1", [1], ["a"]),
    ("p", [0], ["a"]),
    ("u", [1], ["a", "b", "c"]),
    ("u", [2], ["a", "a", "a"]),  # one variable in every slot
    ("rxx", [0, 2], ["a"]),
    ("ryy", [2, 1], ["a"]),
    ("rzz", [1, 0], ["a"]),
    ("crx", [0, 1], ["a"]),
    ("crx", [1, 0], ["a"]),
    ("crz", [2, 0], ["a"]),
    ("crz", [0, 2], ["a"]),
    ("cp", [1, 2], ["a"]),
    ("cp", [2, 1], ["a"]),
]


@pytest.mark.parametrize("name, qubits, params", CASES, ids=[f"{c[0]}{c[1]}" for c in CASES])
def test_every_parameterised_kind(name, qubits, params):
    dag = ov.QuantumDAG(3, 0)
    for g, q, p in PREP:
        dag.add_gate(g, q, p)
    dag.add_gate(name, qubits, params)
    dag.add_gate("rx", [qubits[0]], ["a"])  # the same variable in a second gate
    dag.add_gate("cz", [0, 1], [])
    values = {"a": 0.83, "b": -1.3, "c": 2.1}
    grads = dag.adjoint_grad(OBSERVABLE, values)
    assert set(grads) == set(dag.parameter_names())
    for p in grads:
        assert grads[p] == pytest.approx(central(dag, values, OBSERVABLE, p), abs=1e-7)


def test_values_win_after_update_and_edge_cases():
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("h", [0], [])
    dag.add_gate("rz", [0], ["t"])
    dag.add_gate("rz", [0], ["t"])
    dag.update_parameters({"t": 2.0})
    obs = [([1, 0], 1.0, 0.0)]
    g = dag.adjoint_grad(obs, {"t": 0.3})
    assert g["t"] == pytest.approx(-2 * np.sin(0.6), abs=1e-12)  # <X> = cos(2t)
    assert dag.adjoint_grad([([], 1.0, 0.0)], {"t": 0.3})["t"] == pytest.approx(0.0, abs=1e-14)
    # i X has expectation 0 at every angle: its gradient is 0 too.
    one = ov.QuantumDAG(1, 0)
    one.add_gate("rx", [0], ["t"])
    assert one.adjoint_grad([([1], 0.0, 1.0)], {"t": 0.4})["t"] == pytest.approx(0.0, abs=1e-14)
    three = ov.QuantumDAG(3, 0)
    three.add_gate("ry", [0], ["a"])
    three.add_gate("ry", [1], ["b"])
    three.add_gate("ccx", [0, 1, 2], [])
    values = {"a": 1.1, "b": 0.6}
    grads = three.adjoint_grad([([0, 0, 3], 1.0, 0.0)], values)
    for p in values:
        assert grads[p] == pytest.approx(
            central(three, values, [([0, 0, 3], 1.0, 0.0)], p), abs=1e-7
        )


def test_missing_values_name_them_sorted():
    dag = ov.QuantumDAG(1, 0)
    for name in ("zeta", "alpha", "mu"):
        dag.add_gate("rx", [0], [name])
    with pytest.raises(
        Exception, match=r"no value provided for parameter\(s\): alpha, zeta\. Pass"
    ):
        dag.adjoint_grad([([3], 1.0, 0.0)], {"mu": 1.0})


def test_compiled_circuits_differentiate_through_the_expressions_they_carry():
    # Level 3 writes angles such as π + a and a/2; gradients and the QFIM follow them.
    dag = ov.QuantumDAG(3, 0)
    for g, q, p in PREP + CASES:
        dag.add_gate(g, q, p)
    out = ov.Compiler("dev", ["rz", "sx", "x", "cx"], 3, [], 3).compile(dag)
    values = {"a": 0.83, "b": -1.3, "c": 2.1}
    got, want = out.adjoint_grad(OBSERVABLE, values), dag.adjoint_grad(OBSERVABLE, values)
    assert list(got) == list(want) == ["a", "b", "c"]
    for p in want:
        assert got[p] == pytest.approx(want[p], abs=1e-9)
    state = ov.QuantumDAG(1, 0).simulate_to_state()  # the handle is not read
    assert np.allclose(state.qfim(out, values), state.qfim(dag, values), atol=1e-9)
    out.update_parameters({"a": 5.0})  # set in place but not passed: named as missing
    with pytest.raises(Exception, match=r"no value provided for parameter\(s\): b"):
        out.adjoint_grad(OBSERVABLE, {"a": 0.83, "c": 2.1})
