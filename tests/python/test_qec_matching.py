"""Exact minimum-weight matching (GraphDecoder method='matching') against recorded PyMatching
corrections, and what only an exact matcher guarantees."""

from pathlib import Path

import numpy as np
import pytest

import _ov_core as ov

FIXTURES = Path(__file__).parent / "fixtures" / "matching"
CASES = sorted(p.stem for p in FIXTURES.glob("*.npz"))


def load(name):
    data = np.load(FIXTURES / f"{name}.npz")
    graph = ov.MatchingGraph.from_dem(str(data["dem"]))
    det = np.unpackbits(data["det"], axis=1, bitorder="little")[:, : graph.n_detectors()]
    erasure = data["erasure"] if len(data["erasure"]) else None
    return graph, det, erasure, data["peer_weight"]


def weights_of(graph, erasure):
    w = np.array([e[2] for e in graph.edges()])
    return w if erasure is None else np.where(erasure != 0, 0.0, w)


def test_every_kind_of_case_is_recorded():
    kinds = {name.rsplit("_", 1)[0] for name in CASES}
    assert {"capacity", "phenomenological", "circuit", "boundary", "erasure_capacity"} <= kinds
    assert len(CASES) >= 15


@pytest.mark.parametrize("name", CASES)
def test_corrections_weigh_what_pymatching_s_weigh(name):
    # Recorded by bench/record_matching_fixtures.py: the weight of PyMatching's correction of
    # every shot, summed in this graph's weights (erased edges weigh zero on both sides). Both
    # matchers minimise over integer-rounded weights (ours: 2^30 steps up to the heaviest edge;
    # PyMatching: its own integer scale), so two minimal corrections can differ by the rounding
    # of their edges, far below 1e-6 here; the recorded shots differ only by the order of the
    # float sums (about 1e-13).
    graph, det, erasure, peer = load(name)
    decoder = ov.GraphDecoder(graph, "matching")
    weights = weights_of(graph, erasure)
    ours = np.array(
        [weights[decoder.decode_to_edges(row, erasure).astype(np.int64)].sum() for row in det]
    )
    assert np.count_nonzero(det) > 0
    np.testing.assert_allclose(ours, peer, rtol=0, atol=1e-6)


@pytest.mark.parametrize("name", ["phenomenological_d7", "circuit_d5", "erasure_circuit_d5"])
def test_matching_is_never_heavier_than_union_find(name):
    graph, det, erasure, _ = load(name)
    weights = weights_of(graph, erasure)
    exact, uf = ov.GraphDecoder(graph, "matching"), ov.GraphDecoder(graph)
    lighter = 0
    for row in det:
        a = weights[exact.decode_to_edges(row, erasure).astype(np.int64)].sum()
        b = weights[uf.decode_to_edges(row, erasure).astype(np.int64)].sum()
        assert a <= b + 1e-9
        lighter += a < b - 1e-9
    assert lighter > 0


def test_logical_error_rate_beats_union_find_on_circuit_noise():
    graph, *_ = load("circuit_d7")
    exact, uf = ov.GraphDecoder(graph, "matching"), ov.GraphDecoder(graph)
    a, shots = exact.logical_error_rate(20_000, seed=5)
    b, _ = uf.logical_error_rate(20_000, seed=5)
    assert shots == 20_000 and 0 < a < b


def test_pairs_and_boundary_matches_follow_the_weights():
    # Events on D1 and D4 of a chain D0 .. D5 whose ends lead out: pairing them costs three
    # chain edges, sending both out two chain edges and both ways out. Dear ways out pair them;
    # cheap ones send them out.
    chain = "".join(f"error(0.1) D{i} D{i + 1}\n" for i in range(5))
    events = np.zeros(6, np.uint8)
    events[[1, 4]] = 1
    for p_out, expected, flips in ((0.1, [1, 2, 3], [0]), (0.4, [0, 4, 5, 6], [1])):
        graph = ov.MatchingGraph.from_dem(chain + f"error({p_out}) D0\nerror({p_out}) D5 L0\n")
        decoder = ov.GraphDecoder(graph, "matching")
        assert decoder.decode_to_edges(events).tolist() == expected
        assert decoder.decode(events).tolist() == flips
