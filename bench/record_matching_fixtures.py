"""Records what tests/python/test_qec_matching.py compares exact matching with: for each case a
detector error model, sampled detection events, an optional erasure mask, and the weight of
PyMatching's correction of every shot, measured in the graph's own edge weights. Run once
after `make build`, from the repository root; it rewrites tests/python/fixtures/matching/.

Cases: code capacity and phenomenological noise on the rotated surface code (our check
matrices, d = 3 to 11), stim's circuit-level rotated memory circuits (d = 3 to 9), a
boundary-heavy chain (every detector has a cheap way out) and erasure cases. PyMatching has no
erasure mask, so an erased edge is given to it with probability 1/2, which is weight zero,
the weight the mask gives it on our side.

    pip install stim pymatching
    PYTHONPATH=build/python python bench/record_matching_fixtures.py
"""

import math
from pathlib import Path

import _ov_core as ov
import numpy as np
import pymatching
import stim
from qec import memory_circuit

OUT = Path(__file__).resolve().parent.parent / "tests" / "python" / "fixtures" / "matching"


def dem_text(graph, erased=()):
    """The graph as detector-error-model text, one line per edge; erased edges at 1/2."""
    erased = set(int(e) for e in erased)
    lines = []
    for i, (u, v, _, p, _, obs) in enumerate(graph.edges()):
        p = 0.5 if i in erased else p
        targets = [f"D{u}"] + ([] if v is None else [f"D{v}"]) + [f"L{o}" for o in obs]
        lines.append(f"error({p!r}) {' '.join(targets)}")
    lines.append(f"detector D{graph.n_detectors() - 1}")
    return "\n".join(lines) + "\n"


def boundary_chain(n, p_pair, p_out):
    """A chain of n detectors, each with its own way out to the boundary."""
    lines = [f"error({p_pair}) D{i} D{i + 1}" for i in range(n - 1)]
    lines += [f"error({p_out}) D{i}" + (" L0" if i == 0 else "") for i in range(n)]
    return "\n".join(lines) + "\n"


def cases():
    for d in (3, 5, 7, 9, 11):
        code = ov.QECCode.surface(d)
        graph = ov.MatchingGraph.from_code(code, "X", 0.1)
        yield f"capacity_d{d}", dem_text(graph), None, 300
    for d in (3, 5, 7, 9, 11):
        code = ov.QECCode.surface(d)
        graph = ov.MatchingGraph.from_code(code, "Z", 0.03, 0.03, d)
        yield f"phenomenological_d{d}", dem_text(graph), None, 200
    for d, rounds in ((3, 3), (5, 5), (7, 7), (9, 3)):
        dem = memory_circuit(d, 0.008, rounds).detector_error_model(decompose_errors=True)
        yield f"circuit_d{d}", str(dem), None, 200
    yield "boundary_chain", boundary_chain(60, 0.1, 0.2), None, 300
    rng = np.random.default_rng(33)
    for name, text in (
        ("erasure_capacity_d7", dem_text(ov.MatchingGraph.from_code(ov.QECCode.surface(7), "X", 0.05))),
        ("erasure_circuit_d5", str(memory_circuit(5, 0.008).detector_error_model(decompose_errors=True))),
    ):
        n_edges = ov.MatchingGraph.from_dem(text).n_edges()
        yield name, text, (rng.random(n_edges) < 0.1).astype(np.uint8), 200


def record(name, text, erasure, shots):
    graph = ov.MatchingGraph.from_dem(text)
    edges = graph.edges()
    weights = np.array([0.0 if erasure is not None and erasure[i] else w for i, (_, _, w, *_) in enumerate(edges)])
    index = {(u, -1 if v is None else v): i for i, (u, v, *_) in enumerate(edges)}
    peer_text = dem_text(graph, np.nonzero(erasure)[0]) if erasure is not None else text
    matching = pymatching.Matching.from_detector_error_model(stim.DetectorErrorModel(peer_text))
    # The peer's graph must be ours edge for edge, or its weights would mean something else.
    assert matching.num_edges == graph.n_edges()
    for u, v, data in matching.edges():
        ends = sorted(x for x in (u, v) if x is not None and x not in matching.boundary)
        i = index[(ends[0], ends[1] if len(ends) == 2 else -1)]
        assert math.isclose(data["weight"], weights[i], abs_tol=1e-9), (name, u, v)
    det, _ = graph.sample(shots, seed=len(name))
    peer_weight = np.zeros(shots)
    for s in range(shots):
        total = 0.0
        for u, v in matching.decode_to_edges_array(det[s]):
            key = (min(u, v), max(u, v)) if v != -1 else (u, -1)
            total += weights[index[key]]
        peer_weight[s] = total
    OUT.mkdir(parents=True, exist_ok=True)
    np.savez_compressed(
        OUT / f"{name}.npz",
        dem=np.array(text),
        det=np.packbits(det, axis=1, bitorder="little"),
        erasure=np.zeros(0, np.uint8) if erasure is None else erasure,
        peer_weight=peer_weight,
    )
    events = det.sum() / shots
    print(f"{name}: {graph.n_detectors()} detectors, {events:.1f} events/shot, {shots} shots")


if __name__ == "__main__":
    for case in cases():
        record(*case)
