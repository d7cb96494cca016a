"""The SABRE router: routed circuits equal the logical ones up to the placements it reports."""

import json

import _ov_core as ov
import numpy as np
import pytest
from circuits import build, random_ops
from routing_digests import circuit as pinned_circuit

NOT_UNITARY = {"ccx", "cswap", "measure", "reset", "barrier"}


def logical_ops(n, count, rng):
    return [
        op
        for op in random_ops(n, count, rng, max_unitary=2)
        if not isinstance(op[0], str) or op[0] not in NOT_UNITARY
    ]


def placement_matrix(layout, n):
    """P with P[y, x] = 1 where physical index y holds the bits of logical index x."""
    p = np.zeros((1 << n, 1 << n))
    for x in range(1 << n):
        y = sum(((x >> lq) & 1) << layout[lq] for lq in range(n))
        p[y, x] = 1
    return p


def check_on_edges(routed, device):
    for name, qubits, _ in routed.to_gate_records():
        if len(qubits) == 2:
            assert device.is_connected(*qubits), (name, qubits)


MAPS = [
    ("line5", ov.CouplingMap.linear(5)),
    ("grid2x3", ov.CouplingMap.grid(2, 3)),
    ("grid3x3", ov.CouplingMap.grid(3, 3)),
    ("ring10", ov.CouplingMap.from_edges(10, [(i, (i + 1) % 10) for i in range(10)])),
]


@pytest.mark.parametrize("label, device", MAPS, ids=[m[0] for m in MAPS])
@pytest.mark.parametrize("seed", range(3))
def test_routed_circuits_equal_the_logical_ones(label, device, seed):
    rng = np.random.default_rng(seed)
    n_dev = device.n_qubits()
    n = int(rng.integers(2, n_dev + 1))
    dag = build(n, logical_ops(n, 40, rng))
    routed, initial, final, swaps = ov.Router(device).route_detailed(dag, seed)
    assert routed.n_qubits() == n_dev
    assert sorted(initial) == sorted(final) == list(range(n_dev))
    assert sum(r[0] == "swap" for r in routed.to_gate_records()) >= swaps
    check_on_edges(routed, device)
    if n_dev <= 6:
        # Whole operators: U_routed = P_final · (U ⊗ I) · P_initialᵀ.
        u = np.kron(np.eye(1 << (n_dev - n)), dag.to_unitary())
        expected = placement_matrix(final, n_dev) @ u @ placement_matrix(initial, n_dev).T
        assert np.allclose(routed.to_unitary(), expected, atol=1e-9)
    else:
        # States from |0…0⟩ after a random first layer: the routed state read through the
        # final layout.
        sv = dag.simulate()
        expected = np.zeros(1 << n_dev, dtype=complex)
        for x in range(1 << n):
            expected[sum(((x >> q) & 1) << final[q] for q in range(n))] = sv[x]
        assert np.allclose(routed.simulate(), expected, atol=1e-9)


def test_seeded_routes_are_reproducible():
    rng = np.random.default_rng(5)
    dag = build(9, logical_ops(9, 80, rng))
    router = ov.Router(ov.CouplingMap.grid(3, 3))
    a, b = router.route_detailed(dag, 17), router.route_detailed(dag, 17)
    assert a[0].to_gate_records() == b[0].to_gate_records() and a[1:] == b[1:]


def test_classical_bits_survive_routing():
    dag = ov.QuantumDAG(4, 4)
    for q, c in [(0, 3), (1, 2), (2, 1), (3, 0)]:
        dag.add_gate("h", [q], [])
        dag.add_gate("cx", [q, (q + 2) % 4], [])
        dag.add_measure(q, c)
    routed = ov.Router(ov.CouplingMap.linear(4)).route(dag)

    def measured(d):
        ops = json.loads(d.to_json())["instructions"]
        return sorted(op["classical_bits"][0] for op in ops if op["op_type"] == "Measure")

    assert measured(routed) == measured(dag) == [0, 1, 2, 3]
    assert routed.n_cbits() == 4


def test_fixed_examples():
    line3 = ov.Router(ov.CouplingMap.linear(3))
    dag = ov.QuantumDAG(3, 0)
    dag.add_gate("cx", [0, 2], [])
    # Trial 0's refined pass starts with logical 0 on physical 1: no SWAP at all.
    assert line3.route(dag).to_gate_records() == [("cx", [1, 2], [])]
    adjacent = ov.QuantumDAG(3, 0)
    adjacent.add_gate("cx", [0, 1], [])
    adjacent.add_gate("cx", [2, 1], [])
    _, initial, final, swaps = line3.route_detailed(adjacent, 3)
    assert (initial, final, swaps) == ([0, 1, 2], [0, 1, 2], 0)
    with pytest.raises(
        RuntimeError, match=r"^Cannot route: circuit has 4 qubits but device has only 3$"
    ):
        line3.route(ov.QuantumDAG(4, 0))
    barrier = ov.QuantumDAG(3, 0)
    barrier.add_gate("barrier", [2, 0, 1], [])
    routed = json.loads(line3.route(barrier).to_json())["instructions"]
    assert [(op["op_type"], op["qubits"]) for op in routed] == [("Barrier", [2])]
    empty = line3.route(ov.QuantumDAG(2, 0))
    assert (empty.n_qubits(), empty.gate_count()) == (3, 0)
    assert repr(line3) == "Router(topology=CouplingMap(n_qubits=3))"


@pytest.mark.parametrize("method", ["route", "route_detailed"])
def test_routing_copies_bound_and_free_variables_as_they_are(method):
    dag = ov.QuantumDAG(4, 0)
    dag.add_gate("rx", [3], ["b"])  # "b" is listed first but routed after "a"
    dag.add_gate("u", [0], ["theta", "a", 0.5])
    dag.add_gate("cx", [0, 3], [])
    dag.add_gate("crz", [1, 2], ["theta"])
    dag.add_gate("ry", [2], ["a"])
    router = ov.Router(ov.CouplingMap.linear(4))

    def route(d):
        return router.route(d) if method == "route" else router.route_detailed(d, 3)[0]

    def angles(d):
        return sorted(p for _, _, params in d.to_gate_records() for p in params)

    bound = route(dag.bind({"theta": 0.3, "a": -0.7, "b": 1.1}))
    assert bound.parameter_names() == []
    before = angles(bound)
    assert angles(bound.bind({"theta": 0.9, "a": 2.0, "b": 3.0})) == before
    bound.update_parameters({"theta": 0.9})
    assert angles(bound) == before
    # Partly bound: the free names keep their order and re-bind; the bound one stays.
    partly = route(dag.bind({"theta": 0.3}))
    assert partly.parameter_names() == ["b", "a"]
    assert angles(partly.bind({"a": -0.7, "b": 1.1})) == before


def test_unroutable_and_unsupported_circuits():
    halves = ov.Router(ov.CouplingMap.from_edges(4, [(0, 1), (2, 3)]))
    dag = ov.QuantumDAG(4, 0)
    dag.add_gate("cx", [0, 1], [])
    dag.add_gate("cx", [1, 2], [])
    with pytest.raises(RuntimeError, match=r"\(stuck at gate on qubits \[\]\)$"):
        halves.route(dag)
    # Disconnected 127-qubit device, deep circuit: refused without exhausting the SWAP budget.
    big = ov.CouplingMap.from_edges(127, [(i, i + 1) for i in range(126) if i != 63])
    deep = ov.QuantumDAG(127, 0)
    for i in range(2000):
        deep.add_gate("cx", [i % 64, 64 + (i * 7) % 63], [])
    with pytest.raises(RuntimeError, match="No valid SWAP"):
        ov.Router(big).route(deep)
    for gate in ("ccx", "cswap"):
        three = ov.QuantumDAG(3, 0)
        three.add_gate(gate, [0, 1, 2], [])
        with pytest.raises(RuntimeError, match="3 qubits"):
            ov.Router(ov.CouplingMap.linear(3)).route(three)
    wide = ov.QuantumDAG(3, 0)
    wide.add_unitary([0, 1, 2], np.eye(8, dtype=complex))
    with pytest.raises(RuntimeError):
        ov.Router(ov.CouplingMap.linear(3)).route(wide)


# Circuits the router used to refuse on connected devices: the SWAP walk locked into a loop
# until its budget ran out.
LOCKING_PAIRS = [(3, 4), (4, 3), (2, 3), (2, 4), (1, 3), (4, 0), (0, 1), (4, 2), (4, 0), (1, 2),
                 (1, 2), (3, 1), (2, 1), (3, 4), (4, 0), (2, 0), (2, 1), (3, 0), (4, 2), (4, 2),
                 (4, 1), (0, 2), (2, 0), (1, 3), (1, 3), (4, 3)]


def cx_circuit(n, pairs):
    dag = ov.QuantumDAG(n, 0)
    for a, b in pairs:
        dag.add_gate("cx", [a, b], [])
    return dag


def check_wires_through_placements(routed, initial, final, swaps, dag):
    """Every SWAP of `routed` moves the placement (the source has none); read through it, each
    logical wire carries the source's gates in the source's order, and the walk ends on `final`."""
    def wires(records):
        out = {}
        for name, qubits, params in records:
            for q in qubits:
                out.setdefault(q, []).append((name, qubits, params))
        return out

    on = list(range(len(initial)))  # physical -> logical
    for lq, pq in enumerate(initial):
        on[pq] = lq
    kept, moves = [], 0
    for name, qubits, params in routed.to_gate_records():
        if name == "swap":
            a, b = qubits
            on[a], on[b] = on[b], on[a]
            moves += 1
        else:
            kept.append((name, [on[q] for q in qubits], params))
    assert moves == swaps
    assert [on.index(lq) for lq in range(len(final))] == final
    assert wires(kept) == wires(dag.to_gate_records())


LOCKED = [
    ("line5", ov.CouplingMap.linear(5), lambda: cx_circuit(5, LOCKING_PAIRS), range(6)),
    ("line16-2000", ov.CouplingMap.linear(16), lambda: pinned_circuit("cx", 16, 2000, 0), (1, 3)),
    ("eagle-6000", ov.CouplingMap.ibm_eagle(), lambda: pinned_circuit("cx", 127, 6000, 0), (3,)),
    # Two separate lines, each running the locking circuit: released within each component.
    ("two-lines", ov.CouplingMap.from_edges(10, [(i, i + 1) for i in range(9) if i != 4]),
     lambda: cx_circuit(10, LOCKING_PAIRS + [(a + 5, b + 5) for a, b in LOCKING_PAIRS]), (1,)),
]


@pytest.mark.parametrize("label, device, make, seeds", LOCKED, ids=[c[0] for c in LOCKED])
def test_circuits_whose_swap_walk_locks_are_routed(label, device, make, seeds):
    dag = make()
    router = ov.Router(device)
    for seed in seeds:
        routed, initial, final, swaps = router.route_detailed(dag, seed)
        check_on_edges(routed, device)
        check_wires_through_placements(routed, initial, final, swaps, dag)
        if device.n_qubits() <= 5:
            expected = placement_matrix(final, 5) @ dag.to_unitary() @ placement_matrix(initial, 5).T
            assert np.allclose(routed.to_unitary(), expected, atol=1e-9)
        assert router.route_detailed(dag, seed)[0].to_gate_records() == routed.to_gate_records()
    if label == "line5":
        # The compiler's listed levels route through the same router.
        for level in (0, 1, 2):
            out = ov.Compiler("line", ["rz", "sx", "x", "cx"], 5, device.edges(), level, seed=1)
            check_on_edges(out.compile(dag), device)


def test_two_qubit_opaque_gates_are_routed_and_self_loops_ignored():
    rng = np.random.default_rng(2)
    u = np.linalg.qr(rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4)))[0]
    dag = ov.QuantumDAG(3, 0)
    dag.add_unitary([0, 2], u)
    dag.add_gate("cx", [2, 0], [])
    device = ov.CouplingMap.from_edges(3, [(0, 1), (1, 2), (0, 0)])
    routed, initial, final, _ = ov.Router(device).route_detailed(dag, 1)
    check_on_edges(routed, device)
    expected = placement_matrix(final, 3) @ dag.to_unitary() @ placement_matrix(initial, 3).T
    assert np.allclose(routed.to_unitary(), expected, atol=1e-9)


@pytest.mark.parametrize("n", [0, 1])
def test_tiny_circuits(n):
    dag = ov.QuantumDAG(n, 0)
    if n:
        dag.add_gate("x", [0], [])
    routed = ov.Router(ov.CouplingMap.linear(2)).route(dag)
    assert routed.gate_count() == n


def test_router_arguments():
    with pytest.raises(TypeError):
        ov.Router("line")
    router = ov.Router(ov.CouplingMap.linear(2))
    with pytest.raises(TypeError):
        router.route("dag")
    with pytest.raises(OverflowError):
        router.route_detailed(ov.QuantumDAG(1, 0), -1)


def test_seeded_routes_and_compiles_keep_their_recorded_bits():
    # Recorded by routing_digests.py; a difference means users' seeded outputs changed.
    import routing_digests as pinned

    expected = json.loads(pinned.FIXTURE.read_text())
    maps = pinned.devices()
    got = {case[0]: pinned.route_digest(maps, case) for case in pinned.route_cases()}
    got.update((case[0], pinned.compile_digest(maps, case)) for case in pinned.compile_cases())
    assert expected.keys() == got.keys()
    changed = sorted(k for k in expected if got[k] != expected[k])
    assert changed == [], f"{len(changed)} of {len(expected)} changed, first: {changed[:5]}"


def test_seeded_level3_compiles_keep_their_recorded_bits():
    # Recorded by `routing_digests.py --level3`.
    import routing_digests as pinned

    expected = json.loads(pinned.LEVEL3_FIXTURE.read_text())
    maps = pinned.devices()
    got = {case[0]: pinned.level3_digest(maps, case) for case in pinned.level3_cases()}
    assert expected.keys() == got.keys()
    changed = sorted(k for k in expected if got[k] != expected[k])
    assert changed == [], f"{len(changed)} of {len(expected)} changed, first: {changed[:5]}"
