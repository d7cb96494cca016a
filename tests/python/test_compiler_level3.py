"""Optimisation level 3: every kind compiled exactly into the native gates, free parameters kept,
layouts that read the result back, and routing that repeats for a seed on any thread count."""

import copy
import json
import logging
import os
import pickle
import textwrap

import _ov_core as ov
import numpy as np
import pytest
from children import stdout_per_thread_count
from circuits import PARAMS, build, random_ops

IBM = ["rz", "sx", "x", "cx"]
BASES = [IBM, ["u", "cz"], ["rz", "ry", "ecr"], ["p", "sx", "cx"], ["rx", "ry", "cz"], []]
DEVICES = {
    "line4": ov.CouplingMap.linear(4),
    "grid2x3": ov.CouplingMap.grid(2, 3),
    "star5": ov.CouplingMap.from_edges(5, [(0, 1), (0, 2), (0, 3), (0, 4)]),
}
CARRIED = {"measure", "reset", "barrier"}


def unitary_ops(n, count, rng):
    """Every kind, Toffolis and opaque one- and two-qubit matrices included; no measurement or
    reset, so that the whole operator can be compared."""
    ops = random_ops(n, count, rng, max_unitary=2)
    return [op for op in ops if not isinstance(op[0], str) or op[0] not in ("measure", "reset")]


def placement(layout, n):
    p = np.zeros((1 << n, 1 << n))
    for x in range(1 << n):
        p[sum(((x >> q) & 1) << layout[q] for q in range(n)), x] = 1
    return p


def assert_same_up_to_layouts(out, initial, final, logical):
    """out = e^{ia} · P_final · (U ⊗ I) · P_initialᵀ, the extra device qubits idle."""
    n_out, n_in = out.n_qubits(), logical.n_qubits()
    u = np.kron(np.eye(1 << (n_out - n_in)), logical.to_unitary())
    expected = placement(final, n_out) @ u @ placement(initial, n_out).T
    got = out.to_unitary()
    k = np.argmax(np.abs(expected))
    phase = got.flat[k] / expected.flat[k]
    assert abs(abs(phase) - 1) < 1e-8
    assert np.allclose(got, phase * expected, atol=1e-8)


def assert_native(out, native, device=None):
    allowed = {g.lower() for g in native} or {"u", "cx"}
    if "cnot" in allowed:
        allowed.add("cx")
    for name, qubits, _ in out.to_gate_records():
        assert name in allowed | CARRIED, name
        if len(qubits) == 2 and device is not None:
            assert device.is_connected(*qubits), (name, qubits)


@pytest.mark.parametrize("device", [None, *DEVICES], ids=lambda d: d or "unrouted")
@pytest.mark.parametrize("native", BASES, ids=lambda b: ",".join(b) or "default")
def test_every_kind_compiles_exactly_into_the_native_gates(device, native):
    rng = np.random.default_rng(len(native) + (len(device) if device else 0))
    cmap = DEVICES.get(device)
    n_dev = cmap.n_qubits() if cmap else 4
    edges = cmap.edges() if cmap else []
    for trial in range(3):
        n = int(rng.integers(3, min(n_dev, 4) + 1))
        dag = build(n, unitary_ops(n, 30, rng))
        compiler = ov.Compiler("dev", native, n_dev, edges, 3, seed=trial)
        out, initial, final = compiler.compile_detailed(dag)
        assert_native(out, native, cmap)
        assert_same_up_to_layouts(out, initial, final, dag)
        assert out.to_gate_records() == compiler.compile(dag).to_gate_records()


def test_measurements_resets_and_barriers_are_carried_through_routing():
    dag = ov.QuantumDAG(4, 4)
    for q in range(4):
        dag.add_gate("h", [q], [])
    dag.add_gate("ccx", [0, 3, 1], [])
    dag.add_gate("barrier", [0, 1, 2, 3], [])
    dag.add_gate("cswap", [2, 0, 3], [])
    dag.add_gate("reset", [2], [])
    for q in range(4):
        dag.add_measure(q, 3 - q)
    out, initial, final = ov.Compiler("dev", IBM, 4, DEVICES["line4"].edges(), 3).compile_detailed(
        dag
    )
    assert_native(out, IBM, DEVICES["line4"])
    ops = json.loads(out.to_json())["instructions"]
    measured = {op["qubits"][0]: op["classical_bits"][0] for op in ops if op["op_type"] == "Measure"}
    assert measured == {final[q]: 3 - q for q in range(4)}
    resets = [op["qubits"] for op in ops if op["op_type"] == "Reset"]
    assert resets == [[final[2]]]
    (barrier,) = [op["qubits"] for op in ops if op["op_type"] == "Barrier"]
    assert len(barrier) == 4


def symbolic_circuit(n, count, rng):
    """Random gates whose angles are, about half the time, free variables; with their values."""
    ops, values = [], {}
    for name, qubits, params in unitary_ops(n, count, rng):
        if isinstance(name, str) and name in PARAMS and rng.random() < 0.6:
            names = [f"v{len(values) + i}" for i in range(len(params))]
            values.update({v: float(rng.uniform(-4, 4)) for v in names})
            params = names
        ops.append((name, qubits, params))
    return build(n, ops), values


@pytest.mark.parametrize("device", [None, "grid2x3"])
@pytest.mark.parametrize("native", [IBM, ["u", "cz"], ["rx", "ry", "cx"]], ids=lambda b: b[0])
def test_free_parameters_stay_symbolic_and_bind_like_the_input(device, native):
    rng = np.random.default_rng(3 + len(native))
    cmap = DEVICES.get(device)
    n_dev = cmap.n_qubits() if cmap else 3
    compiler = ov.Compiler("dev", native, n_dev, cmap.edges() if cmap else [], 3, seed=1)
    for _ in range(4):
        dag, values = symbolic_circuit(3, 25, rng)
        out, initial, final = compiler.compile_detailed(dag)
        assert set(out.parameter_names()) <= set(values)
        bound = out.bind(values)
        assert_native(bound, native, cmap)
        assert_same_up_to_layouts(bound, initial, final, dag.bind(values))
        # Compiling the bound circuit gives the same operator (placements may differ).
        again, i2, f2 = compiler.compile_detailed(dag.bind(values))
        assert_same_up_to_layouts(again, i2, f2, dag.bind(values))


def test_a_compiled_circuit_lists_saves_updates_and_binds_its_parameters():
    # The angle Rz(π + b) that level 3 writes for Rx(b) carries b inside an expression.
    dag = ov.QuantumDAG(1, 0)
    dag.add_gate("rx", [0], ["b"])
    out = ov.Compiler("d", IBM, 1, [], 3, seed=1).compile(dag)
    assert out.parameter_names() == ["b"] and out.n_parameters() == 1
    expected = dag.bind({"b": 0.3})
    loaded = ov.QuantumDAG.from_json(out.to_json())
    assert loaded.parameter_names() == ["b"]
    assert loaded.to_json() == out.to_json()
    for circuit in (out, loaded, pickle.loads(pickle.dumps(out))):
        assert_same_up_to_layouts(circuit.bind({"b": 0.3}), [0], [0], expected)
        assert circuit.bind({"b": 0.3}).parameter_names() == []
        updated = copy.deepcopy(circuit)
        for value in (1.7, 0.3):  # each update starts from the template
            updated.update_parameters({"b": value})
        assert updated.parameter_names() == ["b"]
        assert updated.to_gate_records() == circuit.bind({"b": 0.3}).to_gate_records()
        assert updated.to_qasm3() == circuit.bind({"b": 0.3}).to_qasm3()
        # Set in place, the value is saved with the expression, which stays free.
        again = ov.QuantumDAG.from_json(updated.to_json())
        assert again.to_gate_records() == updated.to_gate_records()
        again.update_parameters({"b": -2.0})
        assert_same_up_to_layouts(again, [0], [0], dag.bind({"b": -2.0}))


def test_a_long_run_of_free_rotations_compiles_to_a_circuit_that_saves_and_loads():
    # Merged into one angle, 3,000 variables nested past what a pickle may hold.
    dag = ov.QuantumDAG(1, 0)
    names = [f"a{k}" for k in range(3000)]
    for name in names:
        dag.add_gate("rz", [0], [name])
    out = ov.Compiler("d", IBM, 1, [], 3).compile(dag)
    assert out.gate_count() < 100
    values = {name: 0.001 * k for k, name in enumerate(names)}
    for loaded in (pickle.loads(pickle.dumps(out)), ov.QuantumDAG.from_json(out.to_json())):
        assert loaded.parameter_names() == names
        assert_same_up_to_layouts(loaded.bind(values), [0], [0], dag.bind(values))


@pytest.mark.parametrize("device", [None, "line4", "grid2x3"])
def test_parametrised_round_trip_through_json_binds_like_compiling_the_bound_circuit(device):
    """compile → JSON → load → bind equals bind → compile, up to the placements."""
    rng = np.random.default_rng(31 + len(device or ""))
    cmap = DEVICES.get(device)
    n_dev = cmap.n_qubits() if cmap else 3
    compiler = ov.Compiler("dev", IBM, n_dev, cmap.edges() if cmap else [], 3, seed=5)
    for _ in range(4):
        n = int(rng.integers(2, 4))
        dag, values = symbolic_circuit(n, 20, rng)
        out, initial, final = compiler.compile_detailed(dag)
        assert out.parameter_names() == dag.parameter_names()
        loaded = ov.QuantumDAG.from_json(out.to_json())
        assert loaded.parameter_names() == dag.parameter_names()
        assert_same_up_to_layouts(loaded.bind(values), initial, final, dag.bind(values))
        loaded.update_parameters(values)
        assert_same_up_to_layouts(loaded, initial, final, dag.bind(values))
        again, i2, f2 = compiler.compile_detailed(dag.bind(values))
        assert_same_up_to_layouts(again, i2, f2, dag.bind(values))


NON_FINITE = [
    ("rx", [0], [float("nan")]),
    ("rz", [0], [float("inf")]),
    ("ry", [1], [float("-inf")]),
    ("u", [1], [0.5, float("nan"), 0.1]),
    ("cp", [0, 1], [float("inf")]),
    ("rzz", [1, 0], [float("nan")]),
]
NAMES = {"rx": "Rx", "rz": "Rz", "ry": "Ry", "u": "U", "cp": "CP", "rzz": "Rzz"}


def refused_at_level_3(dag, name, qubits, value):
    where = rf"{name} at position 1 on qubits \[{', '.join(map(str, qubits))}\]"
    with pytest.raises(ValueError, match=rf"^Cannot compile {where}: .*{value}.* is not finite"):
        ov.Compiler("dev", IBM, 2, [(0, 1)], 3).compile(dag)


@pytest.mark.parametrize("gate, qubits, params", NON_FINITE, ids=lambda x: str(x)[:12])
@pytest.mark.parametrize("how", ["given", "bound", "updated"])
def test_non_finite_angles_are_refused_by_gate_position_and_value(gate, qubits, params, how):
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("cx", [0, 1], [])  # so that the gate is at position 1 whatever its qubits
    names = [f"v{k}" for k in range(len(params))]
    dag.add_gate(gate, qubits, params if how == "given" else names)
    if how == "bound":
        dag = dag.bind(dict(zip(names, params)))
    elif how == "updated":
        dag.update_parameters(dict(zip(names, params)))
    value = next(repr(p) for p in params if not np.isfinite(p))
    refused_at_level_3(dag, NAMES[gate], qubits, value)
    if len(qubits) == 1 and how == "given":
        # Level 1 keeps what it did: the angle passes through as a non-finite U.
        records = ov.Compiler("dev", [], 2, [], 1).compile(dag).to_gate_records()
        assert any(name == "u" and not np.all(np.isfinite(p)) for name, _, p in records)


@pytest.mark.parametrize(
    "matrix, qubits, value",
    [
        (np.array([[np.nan, 0], [0, 1]], dtype=complex), [1], r"\[0\]\[0\] = \(nan\+0j\)"),
        (np.diag([1, 1, 1, complex(0, np.inf)]), [0, 1], r"\[3\]\[3\] = \(0\+infj\)"),
        (np.diag([1, 1, complex(-np.inf, 0), 1]), [1, 0], r"\[2\]\[2\] = \(-inf\+0j\)"),
    ],
)
def test_non_finite_matrix_entries_are_refused_by_gate_position_and_value(matrix, qubits, value):
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("cx", [0, 1], [])  # so that the gate is at position 1 whatever its qubits
    dag.add_unitary(qubits, matrix)
    refused_at_level_3(dag, "Unitary", qubits, value)


def test_rzz_with_a_free_angle_is_cx_rz_cx():
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("rzz", [0, 1], ["g"])
    out = ov.Compiler("dev", IBM, 2, [(0, 1)], 3).compile(dag)
    ops = json.loads(out.to_json())["instructions"]
    assert [op["op_type"] for op in ops] == ["CNOT", "Rz", "CNOT"]
    assert out.parameter_names() == ["g"]


@pytest.mark.parametrize(
    "gates, cnots, at_most",
    [
        # A diagonal run is one Rz; a run through θ = π/2 one SX; X·Rz is X and one Rz.
        ([("t", [0]), ("s", [0]), ("z", [0])], 0, 1),
        ([("h", [0])], 0, 3),
        ([("rz", [0], [0.4]), ("x", [0])], 0, 2),
        ([("h", [0]), ("h", [0])], 0, 0),
        # CNOT pairs cancel through gates that commute with them.
        ([("cx", [0, 1]), ("t", [0]), ("x", [1]), ("cx", [0, 1])], 0, 2),
        ([("cx", [0, 1]), ("cx", [0, 2]), ("cx", [0, 1])], 1, 1),
        ([("cx", [0, 1]), ("cx", [1, 0]), ("cx", [0, 1]), ("cx", [0, 1])], 2, 2),
        # Two-qubit blocks are resynthesised when fewer CNOTs do: CP·CP needs one CP's two.
        ([("cp", [0, 1], [0.3]), ("h", [1]), ("h", [1]), ("cp", [0, 1], [0.5])], 2, 12),
        ([("swap", [0, 1]), ("cx", [0, 1])], 2, 12),
    ],
)
def test_runs_and_blocks_reduce_to_the_fewest_gates(gates, cnots, at_most):
    dag = ov.QuantumDAG(3, 0)
    for name, qubits, *params in gates:
        dag.add_gate(name, qubits, params[0] if params else [])
    out = ov.Compiler("dev", IBM, 3, [], 3).compile(dag)
    assert out.count_ops("CNOT") == cnots
    assert out.gate_count() <= at_most
    assert_same_up_to_layouts(out, [0, 1, 2], [0, 1, 2], dag)


def test_toffoli_and_fredkin_take_six_and_seven_or_eight_cnots_unrouted():
    for gate, limit in (("ccx", 6), ("cswap", 8)):
        dag = ov.QuantumDAG(3, 0)
        dag.add_gate(gate, [0, 1, 2], [])
        out = ov.Compiler("dev", IBM, 3, [], 3).compile(dag)
        assert 0 < out.count_ops("CNOT") <= limit
        assert_same_up_to_layouts(out, [0, 1, 2], [0, 1, 2], dag)


def test_chains_that_embed_are_placed_without_swaps():
    eagle = ov.CouplingMap.ibm_eagle()
    for n in (23, 60, 100):
        dag = ov.QuantumDAG(n, 0)
        dag.add_gate("h", [0], [])
        order = np.random.default_rng(n).permutation(n)  # a chain over shuffled labels
        for a, b in zip(order, order[1:]):
            dag.add_gate("cx", [int(a), int(b)], [])
        out, initial, final = ov.Compiler("eagle", IBM, 127, eagle.edges(), 3).compile_detailed(
            dag
        )
        assert out.count_ops("CNOT") == n - 1
        assert initial == final
        assert_native(out, IBM, eagle)


COMMUTING = [("cp", 1), ("cz", 0), ("rzz", 1), ("crz", 1), ("cx", 0), ("swap", 0), ("rz", 1),
             ("rx", 1), ("x", 0), ("t", 0), ("h", 0), ("ccx", 0)]


def commuting_runs(n, count, rng):
    """Runs of gates that commute (diagonal pairs, CNOTs sharing a control or a target, with
    phases and X rotations between them), source SWAPs and Toffolis: what routing may reorder."""
    ops, hub = [], 0
    for _ in range(count):
        name, k = COMMUTING[rng.choice(len(COMMUTING), p=[.16, .1, .1, .1, .18, .06, .08, .06,
                                                          .04, .04, .04, .04])]
        if rng.random() < 0.1:
            hub = int(rng.integers(n))
        others = [int(q) for q in rng.permutation(n) if q != hub]
        arity = {"ccx": 3}.get(name, 1 if name in ("rz", "rx", "x", "t", "h") else 2)
        if arity == 1:
            qubits = [hub if rng.random() < 0.5 else others[0]]
        elif name == "cx" and rng.random() < 0.5:
            qubits = [others[0], hub]  # a shared target
        else:
            qubits = [hub] + others[: arity - 1]
        ops.append((name, qubits, [float(a) for a in rng.uniform(-3, 3, k)]))
    return ops


@pytest.mark.parametrize("device", [*DEVICES, "grid3x2"])
def test_reordered_commuting_runs_and_relabelled_swaps_stay_exact(device):
    cmap = DEVICES.get(device) or ov.CouplingMap.grid(3, 2)
    rng = np.random.default_rng(sum(map(ord, device)))
    n_dev = cmap.n_qubits()
    for trial in range(4):
        n = int(rng.integers(3, n_dev + 1))
        dag = build(n, commuting_runs(n, 40, rng))
        out, initial, final = ov.Compiler("dev", IBM, n_dev, cmap.edges(), 3,
                                          seed=trial).compile_detailed(dag)
        assert_native(out, IBM, cmap)
        assert_same_up_to_layouts(out, initial, final, dag)


def test_routing_reorders_wires_only_through_the_layouts():
    """A circuit that needs SWAPs, checked on states: the routed state read through the final
    layout is the logical one."""
    rng = np.random.default_rng(9)
    n = 9
    dag = build(n, unitary_ops(n, 60, rng))
    grid = ov.CouplingMap.grid(3, 3)
    out, initial, final = ov.Compiler("g", IBM, 9, grid.edges(), 3).compile_detailed(dag)
    assert_native(out, IBM, grid)
    # Starting from |0…0⟩ any initial placement is the same state.
    sv = dag.simulate()
    expected = np.zeros(1 << n, dtype=complex)
    for x in range(1 << n):
        expected[sum(((x >> q) & 1) << final[q] for q in range(n))] = sv[x]
    got = out.simulate()
    k = np.argmax(np.abs(expected))
    assert np.allclose(got, got[k] / expected[k] * expected, atol=1e-8)


SCRIPT = textwrap.dedent(
    """
    import json, sys
    import _ov_core as ov
    sys.path.insert(0, {tests!r})
    import numpy as np
    from circuits import build, random_ops
    rng = np.random.default_rng(4)
    ops = [op for op in random_ops(12, 150, rng, max_unitary=2)
           if not isinstance(op[0], str) or op[0] not in ("measure", "reset")]
    dag = build(12, ops)
    for q in range(11):
        dag.add_gate("cp", [q, (q * 5 + 3) % 12], [0.1 * q])
    grid = ov.CouplingMap.grid(4, 4)
    out, initial, final = ov.Compiler("g", {native!r}, 16, grid.edges(), 3, seed=21
                                      ).compile_detailed(dag)
    print(json.dumps([out.to_gate_records(), initial, final]))
    """
)


def test_same_seed_same_result_in_two_processes_on_one_and_two_threads():
    code = SCRIPT.format(tests=os.path.dirname(__file__), native=IBM)
    outputs = stdout_per_thread_count(code, (1, 2))
    assert outputs[0] == outputs[1]
    records = json.loads(outputs[0])[0]
    assert any(len(q) == 2 for _, q, _ in records)


def test_what_cannot_be_expressed_is_refused_by_name_and_position():
    seq = ov.GateSequence(2, 0)
    seq.add_gate("h", [0], [])
    seq.add_gate("mygate", [0, 1], [0.5])
    with pytest.raises(RuntimeError, match=r"(?i)custom gate 'mygate' at position 1 on qubits \[0, 1\]"):
        ov.Compiler("dev", IBM, 2, [], 3).compile(seq.to_dag())
    wide = ov.QuantumDAG(3, 0)
    wide.add_unitary([0, 1, 2], np.eye(8, dtype=complex))
    with pytest.raises(RuntimeError, match="position 0 .* more than two qubits"):
        ov.Compiler("dev", IBM, 3, [], 3).compile(wide)
    one = ov.QuantumDAG(1, 0)
    one.add_gate("h", [0], [])
    with pytest.raises(RuntimeError, match=r"native gates \[cx\] cannot express one-qubit"):
        ov.Compiler("dev", ["cx"], 1, [], 3).compile(one)
    two = ov.QuantumDAG(2, 0)
    two.add_gate("cx", [0, 1], [])
    with pytest.raises(RuntimeError, match="cannot express two-qubit"):
        ov.Compiler("dev", ["rz", "sx"], 2, [], 3).compile(two)
    with pytest.raises(RuntimeError, match="^Routing failed: Cannot route: circuit has 4 qubits"):
        ov.Compiler("dev", IBM, 3, [(0, 1), (1, 2)], 3).compile(ov.QuantumDAG(4, 0))
    apart = ov.QuantumDAG(4, 0)
    apart.add_gate("cx", [0, 2], [])
    apart.add_gate("cx", [1, 3], [])
    apart.add_gate("cx", [0, 1], [])
    apart.add_gate("cx", [2, 3], [])
    apart.add_gate("cx", [0, 3], [])
    with pytest.raises(RuntimeError, match=r"^Routing failed: No valid SWAP"):
        ov.Compiler("dev", IBM, 4, [(0, 1), (2, 3)], 3).compile(apart)


@pytest.mark.parametrize("signs", [(1, 1, 1), (-1, 1, 1), (1, -1, 1), (1, 1, -1)])
def test_heisenberg_steps_take_three_cnots_a_bond_and_stay_shallow(signs):
    """Equal XX, YY and ZZ couplings (with any sign pattern) and fields between the steps: each
    bond is three CNOTs, the result exact, and the blocks meet in short gates (a general
    one-qubit gate between every pair of blocks would make it about twice as deep)."""
    n, steps = 4, 2
    dag = ov.QuantumDAG(n, 0)
    for q in range(0, n, 2):
        dag.add_gate("x", [q], [])
    for _ in range(steps):
        for parity in (0, 1):
            for q in range(parity, n - 1, 2):
                for name, s in zip(("rxx", "ryy", "rzz"), signs):
                    dag.add_gate(name, [q, q + 1], [0.2 * s])
        for q in range(n):
            dag.add_gate("rz", [q], [0.1])
    line = ov.CouplingMap.linear(n)
    out, initial, final = ov.Compiler("line", IBM, n, line.edges(), 3, seed=1).compile_detailed(
        dag
    )
    assert_native(out, IBM, line)
    assert_same_up_to_layouts(out, initial, final, dag)
    assert out.count_ops("CNOT") == 3 * (n - 1) * steps
    assert out.depth() <= 40


def qft(n):
    ops = []
    for i in range(n):
        ops.append(("h", [i], []))
        for j in range(i + 1, n):
            ops.append(("cp", [j, i], [np.pi / 2 ** (j - i)]))
    ops += [("swap", [i, n - 1 - i], []) for i in range(n // 2)]
    return build(n, ops)


def dropped_by(caplog, compiler, dag, approximation):
    """The compiled circuit and layouts, and how many gates the approximation left out."""
    caplog.clear()
    with caplog.at_level(logging.INFO, logger="ov_compiler"):
        out = compiler.compile_detailed(dag, approximation=approximation)
    said = [r.getMessage() for r in caplog.records if r.getMessage().startswith("Left out ")]
    return out, int(said[0].split()[2]) if said else 0


def distance_up_to_phase(got, expected):
    """min over phi of ||got - e^{i phi} expected|| in operator norm, both unitary."""
    eig = np.linalg.eigvals(expected.conj().T @ got)
    rel = np.angle(eig * np.conj(eig[0]))
    phase = np.exp(1j * (np.angle(eig[0]) + (rel.max() + rel.min()) / 2))
    return np.abs(eig - phase).max()


def test_approximation_stays_within_its_bound_and_drops_more_as_it_grows(caplog):
    n = 9
    dag = qft(n)
    cmap = ov.CouplingMap.grid(3, 3)
    compiler = ov.Compiler("dev", IBM, n, cmap.edges(), 3, seed=5)
    exact = compiler.compile_detailed(dag)
    default, none = dropped_by(caplog, compiler, dag, 0.0)
    assert none == 0 and default[0].to_gate_records() == exact[0].to_gate_records()
    assert default[1:] == exact[1:]
    logical = dag.to_unitary()
    dropped = []
    for budget in (0.01, 0.1, 0.5):
        (out, initial, final), k = dropped_by(caplog, compiler, dag, budget)
        assert_native(out, IBM, cmap)
        expected = placement(final, n) @ logical @ placement(initial, n).T
        distance = distance_up_to_phase(out.to_unitary(), expected)
        assert 0 < distance <= budget + 1e-9, (budget, distance)
        dropped.append(k)
    assert 0 < dropped[0] < dropped[1] < dropped[2]


# Each diagonal gate's distance from the identity up to a phase is 2 sin(theta / 4).
@pytest.mark.parametrize("gate", [
    ("cp", [0, 1], [1e-3]),
    ("crz", [1, 0], [1e-3]),
    ("rzz", [0, 1], [1e-3]),
    (np.diag([1, np.exp(1e-3j), 1, 1]), [0, 1], []),
])
def test_a_diagonal_gate_is_left_out_only_when_its_distance_fits(caplog, gate):
    dag = build(2, [("h", [0], []), ("h", [1], []), gate, ("h", [0], [])])
    compiler = ov.Compiler("dev", IBM, 2, [(0, 1)], 3)
    distance = 2 * np.sin(1e-3 / 4)
    for budget, left_out in [(distance * 0.999, 0), (distance * 1.001, 1), (1.0, 1)]:
        (out, _, _), k = dropped_by(caplog, compiler, dag, budget)
        assert k == left_out, budget
        cx = sum(name == "cx" for name, _, _ in out.to_gate_records())
        assert cx == (0 if k else 2)


@pytest.mark.parametrize("value", [-1e-9, float("nan"), float("inf"), -float("inf")])
def test_an_approximation_that_is_negative_or_not_finite_is_refused(value):
    compiler = ov.Compiler("dev", IBM, 3, [(0, 1), (1, 2)], 3)
    with pytest.raises(ValueError, match="approximation"):
        compiler.compile(qft(3), approximation=value)


@pytest.mark.parametrize("level", [None, 0, 1, 2])
def test_approximation_belongs_to_level_3_only(level):
    compiler = ov.Compiler("dev", IBM, 3, [(0, 1), (1, 2)], level, seed=1)
    with pytest.raises(ValueError, match="level 3 only"):
        compiler.compile_detailed(qft(3), approximation=1e-3)
    assert compiler.compile(qft(3), approximation=0.0).to_gate_records() == \
        compiler.compile(qft(3)).to_gate_records()
