"""Per-shot edge weights for the exact matcher (decode, decode_to_edges and decode_batch with
edge_weights or edge_probabilities) against graphs rebuilt with those weights."""

from pathlib import Path

import numpy as np
import pytest

import _ov_core as ov
from children import stdout_per_thread_count

FIXTURES = Path(__file__).parent / "fixtures" / "matching"


def load(name):
    data = np.load(FIXTURES / f"{name}.npz")
    graph = ov.MatchingGraph.from_dem(str(data["dem"]))
    det = np.unpackbits(data["det"], axis=1, bitorder="little")[:, : graph.n_detectors()]
    erasure = data["erasure"] if len(data["erasure"]) else None
    return graph, det, erasure


def rebuilt(graph, probabilities):
    """The graph written out edge by edge with the given probabilities (edge order kept; an
    edge of probability 0 is left out), and the original index of every edge it keeps."""
    lines, kept = [], []
    for i, (u, v, _w, _p, _, obs) in enumerate(graph.edges()):
        if probabilities[i] == 0:
            continue
        kept.append(i)
        lines.append(
            f"error({float(probabilities[i])!r}) D{u}"
            + ("" if v is None else f" D{v}")
            + "".join(f" L{o}" for o in obs)
        )
    lines.append(f"detector D{graph.n_detectors() - 1}")
    return ov.MatchingGraph.from_dem("\n".join(lines)), np.array(kept, np.int64)


def random_override(graph, rng, count):
    """`count` distinct edges (never the heaviest, so that both graphs keep one integer scale
    and an equal decode is the same computation) with new weights up to the heaviest's, one
    in four removed."""
    w = np.array([e[2] for e in graph.edges()])
    candidates = np.flatnonzero(w < w.max())
    edges = rng.choice(candidates, size=min(count, len(candidates)), replace=False)
    weights = rng.uniform(0.0, w.max(), size=len(edges))
    probabilities = 1.0 / (1.0 + np.exp(weights))
    removed = rng.random(len(edges)) < 0.25
    probabilities[removed] = 0.0
    return edges, weights, probabilities, removed


@pytest.mark.parametrize(
    "name", ["capacity_d7", "phenomenological_d5", "circuit_d5", "erasure_circuit_d5"]
)
def test_reweighted_shots_decode_as_the_rebuilt_graph_does(name):
    graph, det, erasure = load(name)
    decoder = ov.GraphDecoder(graph, "matching")
    original = np.array([e[3] for e in graph.edges()])
    rng = np.random.default_rng(7)
    rows = [r for r in det if r.any()][:25]
    assert len(rows) == 25
    same = 0
    for row in rows:
        edges, weights, probabilities, removed = random_override(graph, rng, 12)
        p = original.copy()
        p[edges] = probabilities
        if erasure is not None:  # an erased edge weighs zero, even one reweighted or removed
            p[erasure != 0] = original[erasure != 0]
        again, kept = rebuilt(graph, p)
        their_erasure = None if erasure is None else erasure[kept]
        expected = kept[ov.GraphDecoder(again, "matching").decode_to_edges(row, their_erasure)]
        got = decoder.decode_to_edges(row, erasure, edge_probabilities=(edges, probabilities))
        # Both decode the same integer weights, so the weights agree to the float sums; the
        # corrections too unless two of least weight tie (the erased edges' zeros make many).
        weight = np.full(graph.n_edges(), np.inf)
        weight[kept] = [e[2] for e in again.edges()]
        if erasure is not None:
            weight[erasure != 0] = 0.0
        assert weight[got.astype(np.int64)].sum() == pytest.approx(weight[expected].sum(), abs=1e-9)
        same += np.array_equal(got, expected)
        gone = edges[removed] if erasure is None else edges[removed & (erasure[edges] == 0)]
        assert not np.isin(got, gone).any()
        if not removed.any():  # weights say the same as probabilities
            by_weight = decoder.decode_to_edges(row, erasure, edge_weights=(edges, weights))
            np.testing.assert_array_equal(by_weight, got)
        flips = np.zeros(graph.n_observables(), np.uint8)
        for e in got:
            for o in graph.edges()[e][5]:
                flips[o] ^= 1
        np.testing.assert_array_equal(
            decoder.decode(row, erasure, edge_probabilities=(edges, probabilities)), flips
        )
    assert same >= len(rows) // 2


def test_an_override_changes_the_correction_and_erasure_still_wins():
    # A chain D0 - D1 - D2 with ways out at both ends; events on D0 and D2. Pairing them costs
    # two chain edges, sending them out two exits.
    dem = "error(0.1) D0\nerror(0.1) D0 D1\nerror(0.1) D1 D2\nerror(0.1) D2\n"
    graph = ov.MatchingGraph.from_dem(dem)
    d = ov.GraphDecoder(graph, "matching")
    events = np.array([1, 0, 1], np.uint8)
    ends = [i for i, e in enumerate(graph.edges()) if e[1] is None]
    chain = [i for i, e in enumerate(graph.edges()) if e[1] is not None]
    both = sorted(chain)
    assert len(d.decode_to_edges(events)) == 2
    # A removed chain edge forces both out; a heavy exit and a free chain pair them.
    assert sorted(d.decode_to_edges(events, edge_probabilities=([chain[0]], [0.0]))) == ends
    heavy = d.decode_to_edges(events, edge_weights=(ends, [50.0, 50.0]))
    assert sorted(heavy) == both
    erasure = np.zeros(graph.n_edges(), np.uint8)
    erasure[ends] = 1
    assert (
        sorted(d.decode_to_edges(events, erasure, edge_weights=(ends, [50.0, 50.0]))) == ends
    )
    with pytest.raises(ValueError, match="cannot be matched"):
        d.decode(events, edge_probabilities=(ends + chain, [0.0] * 4))


def batch_case():
    graph, det, _ = load("circuit_d5")
    rng = np.random.default_rng(11)
    n, k = len(det), 10
    w = np.array([e[2] for e in graph.edges()])
    edges = np.stack([rng.choice(graph.n_edges(), k, replace=False) for _ in range(n)])
    weights = rng.uniform(0.0, 2 * w.max(), size=(n, k))
    return graph, det, edges, weights


def test_batch_rows_decode_as_single_shots():
    graph, det, edges, weights = batch_case()
    d = ov.GraphDecoder(graph, "matching")
    per_row = d.decode_batch(det, edge_weights=(edges, weights))
    expected = np.array(
        [d.decode(r, edge_weights=(e, w)) for r, e, w in zip(det, edges, weights)]
    )
    np.testing.assert_array_equal(per_row, expected)
    assert not np.array_equal(per_row, d.decode_batch(det))
    # One row of edges or of values serves every shot.
    shared = d.decode_batch(det, edge_weights=(edges[0], weights))
    np.testing.assert_array_equal(
        shared, [d.decode(r, edge_weights=(edges[0], w)) for r, w in zip(det, weights)]
    )
    packed = np.packbits(det, axis=1, bitorder="little")
    probabilities = 1 / (1 + np.exp(weights[0]))
    np.testing.assert_array_equal(
        d.decode_batch(packed, True, edge_probabilities=(edges, probabilities)),
        [d.decode(r, edge_probabilities=(e, probabilities)) for r, e in zip(det, edges)],
    )


def test_reweighted_batches_do_not_depend_on_the_thread_count():
    script = (
        "import hashlib, sys\n"
        f"sys.path.insert(0, {str(Path(__file__).parent)!r})\n"
        "from test_qec_reweight import batch_case\n"
        "import _ov_core as ov\n"
        "g, det, edges, weights = batch_case()\n"
        "flips = ov.GraphDecoder(g, 'matching').decode_batch(det, edge_weights=(edges, weights))\n"
        "print(hashlib.sha256(flips.tobytes()).hexdigest())\n"
    )
    outputs = stdout_per_thread_count(script, (1, 3))
    assert outputs[0] == outputs[1] and len(outputs[0]) > 60


REFUSED = [
    ({"edge_weights": ([99], [1.0])}, ValueError, "edge_weights entry 0: edge 99 is out of range"),
    ({"edge_weights": ([0, 1, 0], [1.0] * 3)}, ValueError, "entry 2: edge 0 is named twice"),
    ({"edge_weights": ([-1], [1.0])}, ValueError, "entry 0: edge -1 is negative"),
    ({"edge_weights": ([0, 1], [1.0, -0.5])}, ValueError, "entry 1: edge weight -0.5"),
    ({"edge_weights": ([0], [float("nan")])}, ValueError, "entry 0: weight nan is not finite"),
    ({"edge_weights": ([0], [float("inf")])}, ValueError, "weight inf is not finite"),
    ({"edge_weights": ([0], [1e300])}, ValueError, "at most"),
    ({"edge_probabilities": ([0], [0.6])}, ValueError, "probability 0.6 is outside"),
    ({"edge_probabilities": ([1], [-0.1])}, ValueError, "probability -0.1 is outside"),
    ({"edge_probabilities": ([1], [float("nan")])}, ValueError, "outside"),
    ({"edge_weights": ([0, 1], [1.0])}, ValueError, "2 edges but 1 values"),
    ({"edge_weights": ([[0]], [1.0])}, ValueError, "1-dimensional"),
    ({"edge_weights": ([0.5], [1.0])}, TypeError, "integer edge indices"),
    ({"edge_weights": [[0], [1.0]]}, TypeError, "a pair"),
    (
        {"edge_weights": ([0], [1.0]), "edge_probabilities": ([0], [0.1])},
        ValueError,
        "not both",
    ),
]


@pytest.mark.parametrize("kwargs, error, message", REFUSED)
def test_bad_overrides_are_refused_naming_the_entry(kwargs, error, message):
    graph = ov.MatchingGraph.from_dem("error(0.1) D0\nerror(0.1) D0 D1\nerror(0.1) D1\n")
    d = ov.GraphDecoder(graph, "matching")
    with pytest.raises(error, match=message):
        d.decode([1, 0], **kwargs)
    with pytest.raises(error, match=message):
        d.decode_to_edges([1, 0], **kwargs)


def test_batch_shapes_and_union_find_are_refused():
    graph = ov.MatchingGraph.from_dem("error(0.1) D0\nerror(0.1) D0 D1\nerror(0.1) D1\n")
    d = ov.GraphDecoder(graph, "matching")
    det = np.array([[1, 0], [0, 1], [1, 1]], np.uint8)
    with pytest.raises(ValueError, match="2 edge rows for 3 shots"):
        d.decode_batch(det, edge_weights=([[0], [1]], [1.0]))
    with pytest.raises(ValueError, match="2 value rows for 3 shots"):
        d.decode_batch(det, edge_weights=([0], [[1.0], [2.0]]))
    with pytest.raises(ValueError, match="edge_probabilities row 1 entry 0: probability 0.7"):
        d.decode_batch(det, edge_probabilities=([0], [[0.1], [0.7], [0.2]]))
    with pytest.raises(ValueError, match="edge_weights row 2 entry 1: edge 0 is named twice"):
        d.decode_batch(det, edge_weights=([[0, 1], [1, 2], [0, 0]], [1.0, 2.0]))
    uf = ov.GraphDecoder(graph, "union_find")
    for call in (
        lambda: uf.decode([1, 0], edge_weights=([0], [1.0])),
        lambda: uf.decode_to_edges([1, 0], edge_probabilities=([0], [0.1])),
        lambda: uf.decode_batch(det, edge_weights=([0], [1.0])),
        lambda: uf.decode(det[0], edge_weights=([], [])),
    ):
        with pytest.raises(ValueError, match="needs method='matching'"):
            call()
