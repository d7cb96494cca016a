"""Pickling and copying: every picklable class comes back behaving exactly as it was, and
payloads that were damaged end in ValueError."""

import copy
import json
import math
import pickle
import random

import _ov_core as ov
import numpy as np
import pytest

VALUES = {"theta": 0.25, "phi": -1.5}


def rich_dag():
    """Variables (one re-bound in place), odd floats, a unitary, measurements, a custom gate."""
    d = ov.QuantumDAG(3, 2)
    d.add_gate("h", [0], [])
    d.add_gate("rz", [1], ["phi"])
    d.add_gate("cx", [0, 2], [])
    d.add_gate("rx", [2], ["theta"])
    d.add_gate("u", [1], [math.nan, -0.0, 5e-324])
    d.add_unitary([2, 0], np.linalg.qr(np.arange(16).reshape(4, 4) + 1j)[0])
    d.add_measure(1, 1)
    doc = json.loads(d.to_json())
    doc["instructions"].append({"op_type": "G", "qubits": [0, 1], "params": [0.5]})
    doc["metadata"] = {"name": "rich", "target_backend": "b", "optimization_level": 2}
    d = ov.QuantumDAG.from_json(json.dumps(doc))
    d.update_parameters({"phi": 0.75})  # keeps the variable behind the bound value
    return d


def compiled_dag():
    """A circuit whose graph has free slots and edited edge lists, as passes leave them."""
    rng = random.Random(3)
    d = ov.QuantumDAG(5, 0)
    for _ in range(40):
        if rng.random() < 0.5:
            d.add_gate("rz", [rng.randrange(5)], [rng.uniform(-3, 3)])
        else:
            d.add_gate("cx", rng.sample(range(5), 2), [])
    line = ov.CouplingMap.linear(5)
    return ov.Compiler("line", ["rz", "sx", "x", "cx"], 5, line.edges()).compile(d)


def gate_sequence():
    s = ov.GateSequence(3, 1)
    s.add_gate("h", [0], [])
    s.extend([("rz", [1], [math.inf]), ("cx", [0, 2], []), ("mygate", [1, 2], [1.0, 2.0])])
    s.add_unitary([1], np.array([[0, 1], [1, 0]], dtype=complex))
    return s


def pulse_schedule():
    p = ov.PulseSchedule("cal")
    p.play_gaussian(0, 160, 40.0, 0.2)
    p.play_drag(1, 80, 20.0, 0.1, -0.3)
    p.barrier()  # moves the channel ends without an instruction
    p.play_square(0, 50, 0.05)
    return p


def probe_dag(d):
    return d.to_json(), repr(d), d.parameter_names(), d.bind(VALUES).to_gate_records()


def probe_decoder(dec):
    syndromes = np.array([[1, 0, 0, 1], [0, 1, 1, 0], [1, 1, 1, 1]], dtype=np.uint8)
    return [dec.decode(bytes(row)) for row in syndromes], dec.decode_batch(syndromes).tolist()


# Coordinates, shifted detectors, merged and boundary edges, an observable-only mechanism.
GRAPH_DEM = """
detector(0.5, -1) D0
error(0.1) D0 D1 L0
error(0.2) D0 D1
error(0.05) D1 ^ D2 L1
error(0.01) L0
shift_detectors(1, 0) 3
detector(2, 2) D0
"""


def probe_graph(g):
    return repr(g), g.edges(), g.detector_coordinates(), [x.tolist() for x in g.sample(50, seed=3)]


def probe_graph_decoder(d):
    events = np.eye(d.graph().n_detectors(), dtype=np.uint8)
    return repr(d), d.decode_batch(events).tolist(), d.logical_error_rate(500, seed=1)


def probe_bposd(d):
    h = d.check_matrix().astype(np.int64)
    syndromes = (np.eye(h.shape[1], dtype=np.int64)[:4] @ h.T % 2).astype(np.uint8)
    rate = d.logical_error_rate(300, seed=1) if d.observable_matrix().shape[0] else None
    return repr(d), d.priors(), d.decode_batch(syndromes).tolist(), rate


def probe_map(m):
    n = m.n_qubits()
    return repr(m), m.edges(), [m.distance(a, b) for a in range(n) for b in range(n)]


def probe_pulses(p):
    # The next pulse on a channel starts at its end, which only a barrier can have moved.
    q = copy.copy(p)
    q.play_square(1, 10, 0.1)
    return repr(p), p.channels(), p.duration(), repr(q)


DEVICE = ov.CouplingMap.grid(2, 3)


def on_device(dag):
    return all(len(q) < 2 or DEVICE.is_connected(*q) for _, q, _ in dag.to_gate_records())


ROUTED = ov.QuantumDAG(6, 0)
for a, b in [(0, 5), (1, 4), (2, 3), (0, 3)]:
    ROUTED.add_gate("cx", [a, b], [])

# (id, builder, probe): the probe reads everything the object shows, behaviour included.
CASES = [
    ("dag", rich_dag, probe_dag),
    ("compiled-dag", compiled_dag, probe_dag),
    ("empty-dag", lambda: ov.QuantumDAG(0, 0), lambda d: (d.to_json(), repr(d))),
    (
        "gate-sequence",
        gate_sequence,
        lambda s: (repr(s), s.to_gate_records(), s.to_dag().to_json()),
    ),
    ("coupling-map", lambda: ov.CouplingMap.from_edges(4, [(0, 1), (1, 2), (2, 2)]), probe_map),
    ("heavy-hex", lambda: ov.CouplingMap.heavy_hex(3), probe_map),
    ("pulse-schedule", pulse_schedule, probe_pulses),
    ("qec-surface", lambda: ov.QECCode.surface(5), lambda c: (repr(c), c.stabilizers())),
    ("qec-steane", ov.QECCode.steane, lambda c: (repr(c), c.stabilizers())),
    ("qec-repetition", lambda: ov.QECCode.repetition(4), lambda c: (repr(c), c.stabilizers())),
    (
        "mwpm",
        lambda: ov.MWPMDecoder(5, [[0, 1], [1, 2], [2, 3], [3, 4]], exact=True),
        probe_decoder,
    ),
    ("union-find", lambda: ov.UnionFindDecoder.for_repetition(5), probe_decoder),
    ("graph-from-dem", lambda: ov.MatchingGraph.from_dem(GRAPH_DEM), probe_graph),
    (
        "graph-from-code",
        lambda: ov.MatchingGraph.from_code(ov.QECCode.surface(3), "Z", 0.05, 0.02, 3),
        probe_graph,
    ),
    (
        "graph-decoder",
        lambda: ov.GraphDecoder(ov.MatchingGraph.from_code(ov.QECCode.surface(5), "X", 0.08)),
        probe_graph_decoder,
    ),
    (
        "graph-decoder-matching",
        lambda: ov.GraphDecoder(
            ov.MatchingGraph.from_code(ov.QECCode.surface(5), "X", 0.08), "matching"
        ),
        probe_graph_decoder,
    ),
    (
        "bposd",
        lambda: ov.BPOSDDecoder(ov.QECCode.steane().check_matrix("Z"), [0.1] * 7, osd_method="osd_e"),
        probe_bposd,
    ),
    ("bposd-from-dem", lambda: ov.BPOSDDecoder.from_dem(GRAPH_DEM + "error(0.05) D0 D1 D2 L1"), probe_bposd),
    # Routing and the twirling of levels 2 and 3 draw fresh entropy on every call, so compiled
    # output is compared whole only at level 1 without a coupling graph; with one, the edges
    # the compiled circuit keeps to (the level shows in the saved bytes, compared below).
    (
        "compiler",
        lambda: ov.Compiler("dev", ["rz", "sx", "x", "cx"], 6, [], 1),
        lambda c: (repr(c), c.compile(ROUTED).to_json()),
    ),
    (
        "compiler-on-device",
        lambda: ov.Compiler("dev", ["rz", "sx", "x", "cx"], 6, DEVICE.edges(), 3),
        lambda c: (repr(c), on_device(c.compile(ROUTED))),
    ),
    (
        "router",
        lambda: ov.Router(DEVICE),
        lambda r: (repr(r), r.route_detailed(ROUTED, seed=5)[0].to_json()),
    ),
]


def same(a, b):
    """Equality that also holds for NaN entries and arrays."""
    if isinstance(a, np.ndarray):
        return np.array_equal(a, b)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and math.isnan(a):
        return math.isnan(b)
    return a == b


@pytest.mark.parametrize("build, probe", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_pickle_and_copies_behave_like_the_original(build, probe):
    original = build()
    expected = probe(original)
    copies = [pickle.loads(pickle.dumps(original, protocol=p)) for p in (2, 5)]
    copies += [copy.copy(original), copy.deepcopy(original)]
    for c in copies:
        assert type(c) is type(original)
        assert same(probe(c), expected)
    # A second save of a restored object gives the same bytes: nothing drifted on the way.
    assert pickle.dumps(copies[0]) == pickle.dumps(original)


def test_copies_are_independent_of_the_original():
    for make, grow in [
        (rich_dag, lambda d: d.add_gate("x", [0], [])),
        (gate_sequence, lambda s: s.add_gate("x", [0], [])),
        (pulse_schedule, ov.PulseSchedule.barrier),
    ]:
        original = make()
        before = pickle.dumps(original)
        for c in (copy.copy(original), pickle.loads(before)):
            grow(c)
            if isinstance(c, ov.PulseSchedule):
                c.play_square(2, 5, 0.1)
            assert pickle.dumps(c) != before
        assert pickle.dumps(original) == before


def test_a_restored_dag_keeps_growing_like_the_original():
    # New nodes reuse the slots a compiled circuit freed; the order they land in must match.
    a = compiled_dag()
    b = pickle.loads(pickle.dumps(a))
    for d in (a, b):
        d.add_gate("h", [2], [])
        d.add_gate("cx", [1, 3], [])
    assert a.to_gate_records() == b.to_gate_records()


def test_update_parameters_after_restoring_reaches_the_same_gates():
    a = rich_dag()
    b = pickle.loads(pickle.dumps(a))
    for d in (a, b):
        d.update_parameters({"theta": 2.0, "phi": -0.5})
    assert same(a.to_gate_records(), b.to_gate_records())


# ------------------------------------------------- circuits every call returns


def parametric_dag():
    """Variables alone, shared between gates, inside a three-angle gate; a measurement."""
    d = ov.QuantumDAG(3, 1)
    d.add_gate("rx", [0], ["theta"])
    d.add_gate("u", [1], ["theta", "phi", 0.5])
    d.add_gate("cx", [0, 2], [])
    d.add_gate("crz", [2, 1], ["phi"])
    d.add_gate("ry", [2], ["gamma"])
    d.add_measure(2, 0)
    return d


def updated(d, values):
    d.update_parameters(values)
    return d


DEVICE_LINE = ov.CouplingMap.linear(3)
ALL = {"theta": 0.3, "phi": -1.2, "gamma": 2.0}

# (id, a call returning a circuit): every call that makes a QuantumDAG, on circuits with
# variables free, bound for good, and set in place.
PRODUCERS = [
    ("constructor", parametric_dag),
    ("bind-all", lambda: parametric_dag().bind(ALL)),
    ("bind-some", lambda: parametric_dag().bind({"theta": 0.3})),
    ("bind-then-update", lambda: updated(parametric_dag().bind({"theta": 0.3}), {"phi": 0.7})),
    ("update", lambda: updated(parametric_dag(), {"phi": 0.7})),
    ("update-then-bind", lambda: updated(parametric_dag(), {"phi": 0.7}).bind({"theta": 0.3})),
    (
        "from-json",
        lambda: ov.QuantumDAG.from_json(updated(parametric_dag(), {"phi": 0.7}).to_json()),
    ),
    ("from-qasm2", lambda: ov.QuantumDAG.from_qasm2("qreg q[2];\nrx(pi/3) q[0];\ncx q[0],q[1];")),
    ("gate-sequence", lambda: gate_sequence().to_dag()),
    (
        "compile",
        lambda: ov.Compiler("l", ["rz", "sx", "x", "cx"], 3, DEVICE_LINE.edges()).compile(
            parametric_dag().bind(ALL)
        ),
    ),
    ("route-bound", lambda: ov.Router(DEVICE_LINE).route(parametric_dag().bind({"theta": 0.3}))),
    (
        "route-updated",
        lambda: ov.Router(DEVICE_LINE).route_detailed(
            updated(parametric_dag().bind({"theta": 0.3}), {"phi": 0.7}), seed=4
        )[0],
    ),
]


@pytest.mark.parametrize("build", [p[1] for p in PRODUCERS], ids=[p[0] for p in PRODUCERS])
def test_every_circuit_a_call_returns_pickles_and_rebinds_alike(build):
    a = build()
    b = pickle.loads(pickle.dumps(a))
    assert pickle.dumps(b) == pickle.dumps(a)
    assert (b.to_json(), repr(b), b.parameter_names()) == (
        a.to_json(),
        repr(a),
        a.parameter_names(),
    )
    # Re-binding in place reaches the same gates; a name bound for good reaches none.
    values = {name: 0.25 * (i + 1) for i, name in enumerate(a.parameter_names())}
    for d in (a, b):
        d.update_parameters({**ALL, **values})
    assert same(b.to_gate_records(), a.to_gate_records())


def test_random_bound_circuits_pickle():
    rng = random.Random(185)
    names = ["a", "b", "c", "d"]
    for _ in range(60):
        d = ov.QuantumDAG(4, 0)
        for _ in range(25):
            gate = rng.choice(["rx", "u", "crz", "cx", "rzz"])
            k = 2 if gate in ("crz", "cx", "rzz") else 1
            angles = [rng.choice(names + [rng.uniform(-3, 3)]) for _ in range(3)]
            d.add_gate(gate, rng.sample(range(4), k), angles)
        chosen = rng.sample(names, rng.randint(1, 4))  # partial and full binds
        bound = d.bind({name: rng.uniform(-3, 3) for name in chosen})
        back = pickle.loads(pickle.dumps(bound))
        assert pickle.dumps(back) == pickle.dumps(bound)
        assert back.parameter_names() == bound.parameter_names()
        rest = {name: 1.5 for name in names}
        assert same(back.bind(rest).to_gate_records(), bound.bind(rest).to_gate_records())


def test_a_bound_circuit_saved_by_the_earlier_form_loads_as_bound():
    # Earlier saves of bound circuits kept the variable in each gate's template and left it
    # out of the variable list: the shape of an in-place update with the name struck out.
    d = ov.QuantumDAG(1, 0)
    d.add_gate("rx", [0], ["theta"])
    d.add_gate("u", [0], ["theta", "phi", 0.0])
    d.update_parameters({"theta": 0.3})
    body = payload(d)[:-8]
    listed = b"\x02\x05theta\x00\x03phi\x00"
    assert body.count(listed) == 1
    old = ov._restore(resealed(body.replace(listed, b"\x01\x03phi\x00")))
    assert old.parameter_names() == ["phi"]
    old.update_parameters({"theta": 9.0, "phi": 1.0})
    assert old.to_gate_records() == [("rx", [0], [0.3]), ("u", [0], [0.3, 1.0, 0.0])]
    assert pickle.loads(pickle.dumps(old)).to_json() == old.to_json()


# ------------------------------------------------------------- damaged payloads


def payload(obj):
    restore, (data,) = obj.__reduce__()
    assert restore is ov._restore
    return data


def fnv1a(data):
    h = 0xCBF29CE484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h.to_bytes(8, "little")


def varint(v):
    """An unsigned integer as the payloads write it: 7 bits a byte, low first."""
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    return bytes(out + bytes([v]))


def resealed(body):
    """A payload whose checksum fits, so the class's own reader sees the body."""
    return bytes(body) + fnv1a(body)


@pytest.mark.parametrize("build", [c[1] for c in CASES], ids=[c[0] for c in CASES])
def test_truncated_and_flipped_payloads_are_value_errors(build):
    data = payload(build())
    rng = random.Random(len(data))
    cuts = sorted({0, 1, 7, 8, len(data) // 2, len(data) - 1} | {rng.randrange(len(data))})
    for cut in cuts:
        with pytest.raises(ValueError):
            ov._restore(data[:cut])
    for _ in range(20):
        i = rng.randrange(len(data))
        damaged = bytearray(data)
        damaged[i] ^= 1 << rng.randrange(8)
        with pytest.raises(ValueError, match="damaged"):
            ov._restore(bytes(damaged))
    with pytest.raises(ValueError, match="unread"):
        ov._restore(resealed(data[:-8] + b"\0"))


@pytest.mark.parametrize(
    "build", [rich_dag, compiled_dag, gate_sequence, pulse_schedule], ids=lambda f: f.__name__
)
def test_garbled_bodies_with_a_valid_checksum_never_crash(build):
    # Every byte replaced in turn, checksum refitted: the reader either refuses with ValueError
    # or builds an object that works.
    body = payload(build())[:-8]
    rng = random.Random(7)
    refused = 0
    for i in range(len(body)):
        garbled = bytearray(body)
        garbled[i] = rng.choice([0, 1, 0x7F, 0x80, 0xFF, body[i] ^ 0x10])
        try:
            obj = ov._restore(resealed(garbled))
        except ValueError:
            refused += 1
            continue
        pickle.dumps(obj)
        repr(obj)
    assert refused > 0


def test_check_matrices_of_impossible_widths_are_refused():
    # A saved matrix's width sizes its rows: a width that wraps the word count, or rows of no
    # columns, must be refused rather than divide by zero or loop without end.
    h = [[1, 1, 0], [0, 1, 1]]
    body = payload(ov.QECCode.hypergraph_product(h, h))[:-8]
    shape = varint(6) + varint(13)  # hx and hz: 6 checks on 13 qubits
    assert body.count(shape) == 2
    for rows, cols in [(6, 2**64 - 1), (6, 2**64 - 63), (6, 0), (0, 2**62)]:
        with pytest.raises(ValueError):
            ov._restore(resealed(body.replace(shape, varint(rows) + varint(cols))))


def test_version_and_class_name_are_checked():
    body = bytearray(payload(ov.QECCode.steane())[:-8])
    assert body[0] == 1  # the format version comes first, then the class name
    newer = bytearray(body)
    newer[0] = 2
    with pytest.raises(ValueError, match="format version 2"):
        ov._restore(resealed(newer))
    renamed = body.replace(b"QECCode", b"QECCodX")
    with pytest.raises(ValueError, match="unknown class 'QECCodX'"):
        ov._restore(resealed(renamed))
    with pytest.raises(TypeError):
        ov._restore("not bytes")


@pytest.mark.parametrize(
    "cls", [ov.MPSState, ov.State, ov.StabilizerTableau], ids=lambda c: c.__name__
)
def test_classes_without_a_saving_form_refuse_to_pickle(cls):
    obj = {
        ov.MPSState: lambda: ov.QuantumDAG(1, 0).evolve_mps(2),
        ov.State: lambda: ov.QuantumDAG(1, 0).simulate_to_state(),
        ov.StabilizerTableau: lambda: ov.StabilizerTableau(1),
    }[cls]()
    with pytest.raises(TypeError):
        pickle.dumps(obj)
