"""Check matrices, matching graphs from codes and detector error models, the native sampler and
the union-find GraphDecoder."""

import gc
import inspect
import itertools
import json
import os
import pickle
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import _ov_core as ov
from children import stdout_per_thread_count
from test_qec import CODES

FIXTURES = Path(__file__).parent / "fixtures"


def gf2_rank(m):
    m = np.array(m, dtype=np.uint8) % 2
    rank = 0
    for col in range(m.shape[1] if m.ndim == 2 else 0):
        pivots = np.nonzero(m[rank:, col])[0]
        if len(pivots) == 0:
            continue
        m[[rank, rank + pivots[0]]] = m[[rank + pivots[0], rank]]
        others = np.nonzero(m[:, col])[0]
        m[others[others != rank]] ^= m[rank]
        rank += 1
        if rank == m.shape[0]:
            break
    return rank


def syndrome_of(graph, edges):
    """Detectors fired by flipping the given edges."""
    fired = np.zeros(graph.n_detectors(), dtype=np.uint8)
    table = graph.edges()
    for e in edges:
        u, v = table[e][0], table[e][1]
        fired[u] ^= 1
        if v is not None:
            fired[v] ^= 1
    return fired


def observables_of(graph, edges):
    flips = np.zeros(graph.n_observables(), dtype=np.uint8)
    table = graph.edges()
    for e in edges:
        for o in table[e][5]:
            flips[o] ^= 1
    return flips


# ---- check matrices and logicals ----


@pytest.mark.parametrize("code", CODES, ids=repr)
def test_check_matrices_and_logicals_form_the_code(code):
    n = code.n_data()
    hx, hz = code.check_matrix("X"), code.check_matrix("Z")
    lx, lz = code.logicals("X"), code.logicals("Z")
    assert hx.dtype == np.uint8 and hx.shape[1] == n and lz.shape[1] == n
    # Rows are the stabilizers of each type in creation order.
    rows = {"X": [], "Z": []}
    for terms, _ in code.stabilizers():
        row = [0] * n
        for q, _ in terms:
            row[q] = 1
        rows[terms[0][1]].append(row)
    assert hx.tolist() == rows["X"] and hz.tolist() == rows["Z"]
    assert not np.any(hx.astype(int) @ hz.T % 2)
    k = n - gf2_rank(hx) - gf2_rank(hz)
    assert lx.shape[0] == lz.shape[0] == k
    # Each logical commutes with the other type's checks, is no product of its own type's, and
    # the X and Z logicals pair up.
    assert not np.any(lx.astype(int) @ hz.T % 2) and not np.any(lz.astype(int) @ hx.T % 2)
    assert gf2_rank(np.vstack([hx, lx])) == gf2_rank(hx) + k
    assert gf2_rank(np.vstack([hz, lz])) == gf2_rank(hz) + k
    assert gf2_rank(lx.astype(int) @ lz.T % 2) == k
    with pytest.raises(ValueError, match="basis must be 'X' or 'Z', got 'Y'"):
        code.check_matrix("Y")


# ---- graphs from codes ----

CODE_GRAPHS = json.loads((FIXTURES / "qec_code_graphs.json").read_text())


@pytest.mark.parametrize(
    "case", CODE_GRAPHS, ids=lambda c: f"{c['code']}{c['distance']}-{c['basis']}-T{c['rounds']}"
)
def test_from_code_equals_pymatching_check_matrix_graph(case):
    # Recorded by fixtures/record_qec.py: PyMatching's from_check_matrix(H, repetitions=T) of
    # our check matrix, parallel edges merged as independent.
    code = getattr(ov.QECCode, case["code"])(case["distance"])
    assert code.check_matrix(case["basis"]).tolist() == case["check_matrix"]
    graph = ov.MatchingGraph.from_code(
        code, case["basis"], case["p_data"], case["p_meas"], case["rounds"]
    )
    ours = sorted(graph.edges(), key=lambda e: (e[0], -1 if e[1] is None else e[1]))
    theirs = sorted(case["edges"], key=lambda e: (e[0], -1 if e[1] is None else e[1]))
    assert len(ours) == len(theirs) == graph.n_edges()
    for (u, v, w, p, qubit, _), (pu, pv, pw, pp, faults) in zip(ours, theirs):
        assert (u, v) == (pu, pv)
        assert abs(w - pw) <= 1e-12 and abs(p - pp) <= 1e-12
        assert ([] if qubit is None else [qubit]) == faults
    rows = len(case["check_matrix"])
    assert graph.n_detectors() == rows * case["rounds"]
    assert graph.n_observables() == 1


def test_from_code_observables_follow_the_logicals():
    code = ov.QECCode.surface(5)
    graph = ov.MatchingGraph.from_code(code, "X", 0.1)
    logical = code.logicals("X")[0]
    for _, _, _, _, qubit, observables in graph.edges():
        assert observables == ([0] if logical[qubit] else [])


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: ov.MatchingGraph.from_code(ov.QECCode.steane(), "X", 0.1), "qubit 0 is in 3 X"),
        (lambda: ov.MatchingGraph.from_code(ov.QECCode.surface(3), "Y", 0.1), "basis"),
        (lambda: ov.MatchingGraph.from_code(ov.QECCode.surface(3), "X", 1.5), "p_data"),
        (lambda: ov.MatchingGraph.from_code(ov.QECCode.surface(3), "X", float("nan")), "p_data"),
        (lambda: ov.MatchingGraph.from_code(ov.QECCode.surface(3), "X", 0.1, -0.1, 2), "p_meas"),
        (lambda: ov.MatchingGraph.from_code(ov.QECCode.surface(3), "X", 0.1, 0.1), "rounds >= 2"),
        (lambda: ov.MatchingGraph.from_code(ov.QECCode.surface(3), "X", 0.1, 0, 0), "rounds"),
        (lambda: ov.MatchingGraph.from_code(ov.QECCode.surface(3), "X", 0.1, 0.1, 2**40), "exceed"),
    ],
)
def test_from_code_refusals(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_from_code_needs_a_code():
    with pytest.raises(TypeError, match="expected QECCode"):
        ov.MatchingGraph.from_code("surface", "X", 0.1)
    with pytest.raises(MemoryError):
        ov.MatchingGraph.from_code(ov.QECCode.surface(3), "X", 0.1, 0.1, 2**28)


# ---- graphs from detector error models ----


def edge_table(graph):
    return [(u, v, round(p, 12), q, obs) for u, v, _, p, q, obs in graph.edges()]


@pytest.mark.parametrize(
    "text, n_det, n_obs, edges, coords",
    [
        # Parallel edges merge as independent mechanisms; the likelier one's observables stay.
        (
            "error(0.1) D0 D1\nerror(0.2) D1 D0 L0\n",
            2,
            1,
            [(0, 1, 0.26, None, [0])],
            {},
        ),
        # A boundary edge; components split by '^'; repeated targets cancel; tags and comments.
        (
            "error[leak](0.1) D0  # comment\nERROR(0.05) D1 D2 ^ D3 L1 ^ D4 D4\n# whole line\n",
            5,
            2,
            [(0, None, 0.1, None, []), (1, 2, 0.05, None, []), (3, None, 0.05, None, [1])],
            {},
        ),
        # Shifts and repeats: detector indices and coordinates move with every pass.
        (
            "detector(1, 2) D0\nrepeat 3 {\n  error(0.1) D0 D2\n  shift_detectors(0, 1) 2\n}\n"
            "detector(4) D1\nlogical_observable L3\n",
            8,
            4,
            [(0, 2, 0.1, None, []), (2, 4, 0.1, None, []), (4, 6, 0.1, None, [])],
            {0: [1.0, 2.0], 7: [4.0]},
        ),
        # Nested repeats that only shift are applied without walking their passes.
        (
            "repeat 100000 {\n repeat 10000 {\n shift_detectors 1\n }\n}\nerror(0.5) D0 D1",
            10**9 + 2,
            0,
            [(10**9, 10**9 + 1, 0.5, None, [])],
            {},
        ),
        # Errors that never fire are no edges; a mechanism without detectors is no edge.
        ("error(0) D0 D1\nerror(0.3) L0\n", 2, 1, [], {}),
        # Nested repeats multiply; a block of shifts inside a walked one moves every pass.
        (
            "repeat 3 {\n repeat 2 {\n  error(0.1) D0 D1\n  shift_detectors 1\n }\n"
            " shift_detectors 10\n}\nrepeat 2 {\n detector(0) D0\n repeat 3 {\n"
            "  shift_detectors(1) 1\n }\n}",
            40,
            0,
            [(a + b, a + b + 1, 0.1, None, []) for a in (0, 12, 24) for b in (0, 1)],
            {36: [0.0], 39: [3.0]},
        ),
        # Blocks of shifts nested in one another add up, coordinates included.
        (
            "repeat 2 {\n repeat 2 {\n  shift_detectors(1, 1) 1\n }\n"
            " shift_detectors(0, 0, 1) 0\n}\ndetector(0, 0, 0) D0",
            5,
            0,
            [],
            {4: [4.0, 4.0, 2.0]},
        ),
        # A detector declared twice keeps its first declaration, even one without coordinates.
        (
            "detector(1, 2) D0\ndetector(3) D0\ndetector D1\ndetector(5) D1\n"
            "repeat 2 {\n detector(7) D2\n shift_detectors(10) 0\n}",
            3,
            0,
            [],
            {0: [1.0, 2.0], 2: [7.0]},
        ),
    ],
)
def test_from_dem_reads_the_format(text, n_det, n_obs, edges, coords):
    graph = ov.MatchingGraph.from_dem(text)
    assert (graph.n_detectors(), graph.n_observables()) == (n_det, n_obs)
    assert edge_table(graph) == edges
    assert graph.detector_coordinates() == coords


def test_from_dem_weights_and_repr():
    graph = ov.MatchingGraph.from_dem("error(0.01) D0 D1 L0\nerror(0.25) D1")
    assert repr(graph) == "MatchingGraph(n_detectors=2, n_observables=1, n_edges=2)"
    weights = [w for _, _, w, _, _, _ in graph.edges()]
    assert weights == pytest.approx([np.log(99), np.log(3)], abs=1e-12)


@pytest.mark.parametrize(
    "text, error, message",
    [
        ("error(0.1) D0 D1 D2", ValueError, r"line 1: error\(0.1\) flips 3 detectors .*D0 D1 D2"),
        ("error(0.1) D0 ^ D1 D2 D3 L0", ValueError, "D1 D2 D3"),
        ("repeat 2 {\nerror(0.1) D0\nerror(0.1) D0 D1 D5\nshift_detectors 1\n}", ValueError,
         "line 3: .*D0 D1 D5"),
        ("error(1.5) D0", ValueError, "outside"),
        ("error(0.1, 0.2) D0", ValueError, "one probability"),
        ("error D0", ValueError, "one probability"),
        ("error(abc) D0", ValueError, "not a finite number"),
        ("error(0.1) D0 ^", ValueError, "between two components"),
        ("error(0.1) X0", ValueError, "unexpected target 'X0'"),
        ("detector D0 ^ D1", ValueError, "only separates"),
        ("frobnicate D0", ValueError, "unknown instruction 'frobnicate'"),
        ("repeat 2 {\nerror(0.1) D0", ValueError, "not closed"),
        ("}", ValueError, "without an open"),
        ("repeat 0 {\n}", ValueError, "positive"),
        ("error(0.1) D99999999999999999999", ValueError, "below 2\\^64"),
        ("repeat 100000000000 {\nerror(0.1) D0\nshift_detectors 1\n}", MemoryError, "detector"),
    ],
)
def test_from_dem_refusals(text, error, message):
    with pytest.raises(error, match=message):
        ov.MatchingGraph.from_dem(text)


LARGEST = 2**32 - 2  # the largest detector or observable index a graph holds
NEST = 30_000  # deeper than native recursion survived on the main thread


@pytest.mark.parametrize(
    "text, error, message",
    [
        # Indices past the limit, whatever their value: none may pass for an observable or '^'.
        ("error(0.1) D4611686018427387905 D7", ValueError, "line 1: detector D4611686018427387905 "),
        ("error(0.1) D0 D18446744073709551615 D1", ValueError, "detector D18446744073709551615 "),
        (f"error(0.1) D0\nerror(0.1) D{LARGEST + 1}", ValueError, f"line 2: detector D{LARGEST + 1} "),
        (f"error(0.1) D0 L{LARGEST + 1}", ValueError, f"observable L{LARGEST + 1} is too large"),
        ("logical_observable L4611686018427387904", ValueError, "observable L4611686018427387904 "),
        (f"detector(1) D{2**64 - 1}", ValueError, f"detector D{2**64 - 1} is too large"),
        (f"shift_detectors {LARGEST + 1}", ValueError, f"line 1: shift_detectors {LARGEST + 1} "),
        (f"shift_detectors {2**64 - 1}\nerror(0.1) D0", ValueError, "line 1: shift_detectors"),
        # Shifts that push an index past the limit, at once or pass by pass.
        (f"shift_detectors {LARGEST}\nerror(0.1) D1", ValueError,
         f"line 2: detector D1 shifted by {LARGEST} is too large"),
        ("repeat 5 {\nerror(0.1) D0\nshift_detectors 2147483648\n}", ValueError,
         "line 2: detector D0 shifted by 4294967296 is too large"),
        ("repeat 5 {\ndetector(1) D0\nshift_detectors 2147483648\n}", ValueError,
         "line 2: detector D0 shifted by 4294967296"),
        ("repeat 1000000000 {\nrepeat 1000000000 {\nshift_detectors 1\n}\n}\ndetector D0",
         ValueError, "line 6: detector D0 shifted by 1000000000000000000 "),
        ("repeat 3000000000 {\nrepeat 3000000000 {\nshift_detectors 3000000000\n}\n}\n"
         "error(0.1) D0", ValueError, "shifted by 2\\^62 or more"),
        # Repeats whose counts multiply past any memory are refused before they are walked.
        ("repeat 1000000000 {\nrepeat 1000000000 {\nerror(0.1) D0\n}\n}", MemoryError,
         "expanded detector error model"),
        ("repeat 1000000000 {\nrepeat 1000000000 {\nlogical_observable L0\n}\n}", MemoryError,
         "expanded detector error model"),
        (f"repeat {2**64 - 1} {{\nrepeat {2**64 - 1} {{\nerror(0.1) D0 D1\n}}\n}}",
         MemoryError, "expanded detector error model"),
        # Deep nesting that is not closed, or closed once too often, names its line.
        ("repeat 1 {\n" * NEST, ValueError, f"line {NEST + 1}: a repeat block is not closed"),
        ("repeat 1 {\n" * NEST + "}\n" * (NEST + 1), ValueError,
         f"line {2 * NEST + 1}: '}}' without an open"),
    ],
)
def test_from_dem_refuses_hostile_text(text, error, message):
    with pytest.raises(error, match=message):
        ov.MatchingGraph.from_dem(text)


def test_from_dem_reads_indices_at_the_limit_and_repeats_that_only_shift():
    graph = ov.MatchingGraph.from_dem(
        f"error(0.1) D{LARGEST} L{LARGEST}\nshift_detectors {LARGEST - 1}\nerror(0.2) D0 D1\n"
        "repeat 1000000000 {\nrepeat 1000000000 {\nshift_detectors 1\n}\n}\n"
        "repeat 1000000000 {\nrepeat 1000000000 {\n}\n}"
    )
    assert (graph.n_detectors(), graph.n_observables()) == (LARGEST + 1, LARGEST + 1)
    assert edge_table(graph) == [
        (LARGEST, None, 0.1, None, [LARGEST]),
        (LARGEST - 1, LARGEST, 0.2, None, []),
    ]


# Nesting is read on the heap: as deep on a thread with a small stack as on the main thread.
NESTED_CHILD = """
import sys, threading, _ov_core as ov
n = int(sys.argv[1])
text = "repeat 1 {\\n" * n + "error(0.1) D0 D1\\n" + "}\\n" * n + "repeat 1 {\\n" * n + \
    "shift_detectors 1\\n" + "}\\n" * n + "error(0.2) D0"
out = []
threading.stack_size(1 << 20)
t = threading.Thread(target=lambda: out.append(ov.MatchingGraph.from_dem(text).edges()))
t.start()
t.join()
print(out == [ov.MatchingGraph.from_dem(text).edges()], out[0][0][:2], out[0][1][:2])
"""


# What from_dem's memory check counts for one pass of a repeat body, read from the MemoryError
# that refuses 10^12 passes, against the peak one pass really adds, from the kernel's high-water
# mark over 400,000 passes (native allocations are invisible to tracemalloc): distinct edges,
# edges that all merge, and detectors declared with coordinates.
MEMORY_CHILD = """
import re, sys, _ov_core as ov
UNITS = {"B": 1, "KiB": 2**10, "MiB": 2**20, "GiB": 2**30, "TiB": 2**40, "PiB": 2**50, "EiB": 2**60}
def hwm():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmHWM"))
body = sys.argv[1]
try:
    ov.MatchingGraph.from_dem("repeat 1000000000000 {\\n" + body + "\\n}")
    raise SystemExit("not refused")
except MemoryError as e:
    value, unit = re.search(r"needs ([0-9.]+) (\\w+)", str(e)).groups()
    counted = float(value) * UNITS[unit] / 1e12
n = 400_000
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = hwm()
graph = ov.MatchingGraph.from_dem(f"repeat {n} {{\\n" + body + "\\n}")
print((hwm() - before) / n, counted)
"""


@pytest.mark.parametrize(
    "body",
    [
        "error(0.1) D0 D1 L0\nshift_detectors 2",
        "error(0.1) D0 D1 L0",
        "detector(0, 1) D0\nshift_detectors 1",
    ],
    ids=["distinct edges", "merging edges", "coordinates"],
)
def test_from_dem_holds_no_more_than_its_memory_check_counts(body):
    if not os.access("/proc/self/clear_refs", os.W_OK):
        pytest.skip("the high-water mark cannot be reset here")
    result = subprocess.run(
        [sys.executable, "-c", MEMORY_CHILD, body],
        capture_output=True,
        text=True,
        timeout=300,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    )
    assert result.returncode == 0, result.stderr
    peak, counted = map(float, result.stdout.split())
    assert 0 < peak <= counted


def test_from_dem_reads_deep_nesting_on_any_thread():
    result = subprocess.run(
        [sys.executable, "-c", NESTED_CHILD, "100000"],
        capture_output=True,
        text=True,
        timeout=300,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    )
    # The first block walks its error, the second (only shifts) moves D0 to D1.
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "(0,", "1)", "(1,", "None)"]


# ---- sampling ----


def expected_marginals(graph):
    """P(detector fires): an odd number of its edges' mechanisms fire. Merged parallel edges
    keep this exact, since 1 - 2 p of a merge is the product of its parts'."""
    keep = np.ones(graph.n_detectors())
    for u, v, _, p, _, _ in graph.edges():
        keep[u] *= 1 - 2 * p
        if v is not None:
            keep[v] *= 1 - 2 * p
    return (1 - keep) / 2


@pytest.mark.parametrize(
    "graph",
    [
        ov.MatchingGraph.from_code(ov.QECCode.surface(3), "Z", 0.07, 0.03, 4),
        ov.MatchingGraph.from_dem((FIXTURES / "surface_d3.dem").read_text()),
        # Probabilities spread within one skipping band and across several.
        ov.MatchingGraph.from_dem(
            "".join(f"error({0.002 * (k + 1)}) D{k % 7} D{(k * 3 + 1) % 7}\n" for k in range(60))
            + "error(0.9) D0\nerror(1) D6\n"
        ),
    ],
    ids=["code", "stim-dem", "spread"],
)
def test_sampled_detector_marginals_match_the_mechanisms(graph):
    shots = 200_000
    det, obs = graph.sample(shots, seed=11)
    assert det.shape == (shots, graph.n_detectors()) and det.dtype == np.uint8
    assert obs.shape == (shots, graph.n_observables())
    assert set(np.unique(det)) <= {0, 1}
    p = expected_marginals(graph)
    sigma = np.sqrt(p * (1 - p) / shots)
    observed = det.mean(axis=0)
    assert np.all(np.abs(observed - p) <= 4 * sigma + 1e-12), np.max(np.abs(observed - p) / sigma)


def test_sampled_observables_and_pairs_follow_the_mechanisms():
    # Two mechanisms: D0 D1 L0 with 0.2 and D1 alone with 0.1.
    graph = ov.MatchingGraph.from_dem("error(0.2) D0 D1 L0\nerror(0.1) D1")
    det, obs = graph.sample(100_000, seed=5)
    assert np.array_equal(det[:, 0], obs[:, 0])  # L0 flips exactly when D0 does
    both = np.mean(det[:, 0] & det[:, 1])
    assert abs(both - 0.2 * 0.9) < 4 * np.sqrt(0.18 * 0.82 / 100_000)


def test_sampling_is_seeded_and_packs_bits():
    graph = ov.MatchingGraph.from_code(ov.QECCode.surface(5), "X", 0.05, 0.05, 3)
    det, obs = graph.sample(1000, seed=42)
    again = graph.sample(1000, seed=42)
    other = graph.sample(1000, seed=43)
    assert np.array_equal(det, again[0]) and np.array_equal(obs, again[1])
    assert not np.array_equal(det, other[0])
    # A longer run extends the shorter one shot for shot.
    assert np.array_equal(graph.sample(1300, seed=42)[0][:1000], det)
    packed_det, packed_obs = graph.sample(1000, seed=42, bit_packed=True)
    assert np.array_equal(packed_det, np.packbits(det, axis=1, bitorder="little"))
    assert np.array_equal(packed_obs, np.packbits(obs, axis=1, bitorder="little"))
    assert not np.array_equal(graph.sample(50)[0], graph.sample(50)[0])  # fresh entropy
    assert graph.sample(0, seed=1)[0].shape == (0, graph.n_detectors())
    with pytest.raises(MemoryError):
        graph.sample(2**62, seed=1)
    with pytest.raises(OverflowError):
        graph.sample(-1)


def test_rows_without_columns_come_at_once():
    # Nothing to draw in a row of no detectors and no observables, however many rows.
    empty = ov.MatchingGraph.from_dem("")
    det, obs = empty.sample(2**63 - 1, seed=1)
    assert det.shape == obs.shape == (2**63 - 1, 0)
    assert empty.sample(2**40, bit_packed=True)[0].shape == (2**40, 0)
    for shots in (2**63, 2**64 - 1):
        with pytest.raises(ValueError, match="more rows than a NumPy array holds"):
            empty.sample(shots)


# ---- edges that never fire, and edges that always do ----


def dem_of(graph, extra=""):
    """The graph's edges as a detector error model, one error per edge, then `extra`."""
    lines = []
    for u, v, _, p, _, obs in graph.edges():
        targets = [f"D{u}"] + ([f"D{v}"] if v is not None else []) + [f"L{o}" for o in obs]
        lines.append(f"error({p!r}) {' '.join(targets)}\n")
    return "".join(lines) + extra


@pytest.mark.parametrize(
    "make, edges",
    [
        # Two mechanisms of probability 1 on one pair cancel: the merged edge never fires.
        (lambda: ov.MatchingGraph.from_dem("error(1) D0 D1\nerror(1) D0 D1\n"), []),
        (lambda: ov.MatchingGraph.from_dem("error(1) D0 D1\n" * 3), [(0, 1, 1.0, None, [])]),
        (lambda: ov.MatchingGraph.from_dem("error(1) D0\nerror(1) D0\nerror(0.1) D0 D1\n"),
         [(0, 1, 0.1, None, [])]),
        # p_data = 1: two qubits share each boundary check's way out, three share none.
        (lambda: ov.MatchingGraph.from_code(ov.QECCode.surface(3), "Z", 1.0), None),
    ],
    ids=["cancelling", "odd-count", "boundary-cancels", "surface-p1"],
)
def test_never_firing_edges_are_left_out_and_every_graph_pickles(make, edges):
    graph = make()
    if edges is not None:
        assert edge_table(graph) == edges
    assert all(0 < p <= 1 for _, _, _, p, _, _ in graph.edges())
    # An edge that always fires weighs -inf; the graph keeps it.
    assert all(w == -np.inf for _, _, w, p, _, _ in graph.edges() if p == 1)
    again = pickle.loads(pickle.dumps(graph))
    assert again.edges() == graph.edges()
    assert np.array_equal(again.sample(100, seed=3)[0], graph.sample(100, seed=3)[0])


def test_always_firing_edges_are_refused_by_union_find():
    # Weight -inf, like any probability above 1/2, has no place in weighted growth.
    graph = ov.MatchingGraph.from_code(ov.QECCode.surface(3), "Z", 1.0)
    assert any(p == 1 for _, _, _, p, _, _ in graph.edges())
    with pytest.raises(ValueError, match="probability 1 above 1/2"):
        ov.GraphDecoder(graph)


@pytest.mark.parametrize("where", ["isolated", "bridging"])
def test_an_edge_that_never_fires_changes_no_decode(where):
    base = ov.MatchingGraph.from_dem(dem_of(surface_graph(5, "Z", 0.05, 0.05, 5)))
    n = base.n_detectors()
    present = {(u, v) for u, v, *_ in base.edges()}
    if where == "isolated":  # between two detectors of its own
        u, v = n, n + 1
    else:  # across the graph, between detectors no edge joins
        u, v = 0, n - 1
        assert (u, v) not in present
    never = ov.MatchingGraph.from_dem(dem_of(base, f"error(1) D{u} D{v}\n" * 2))
    assert never.edges() == base.edges()
    det, _ = base.sample(5000, seed=1)
    wide = np.zeros((det.shape[0], never.n_detectors()), np.uint8)
    wide[:, :n] = det
    before = ov.GraphDecoder(base).decode_batch(det)
    after = ov.GraphDecoder(never).decode_batch(wide)
    assert np.count_nonzero(before) > 100
    assert np.array_equal(before, after)


# ---- decoding ----


def surface_graph(d=5, basis="X", p=0.05, q=0.0, rounds=1):
    return ov.MatchingGraph.from_code(ov.QECCode.surface(d), basis, p, q, rounds)


GRAPHS = {
    "capacity": surface_graph(7, "X", 0.08),
    "phenomenological": surface_graph(5, "Z", 0.03, 0.05, 5),
    "stim-dem": ov.MatchingGraph.from_dem((FIXTURES / "surface_d5.dem").read_text()),
}


METHODS = ["union_find", "matching"]


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("name", GRAPHS)
def test_corrections_reproduce_the_syndrome(name, method):
    graph = GRAPHS[name]
    decoder = ov.GraphDecoder(graph, method)
    rng = np.random.default_rng(7)
    n, m = graph.n_detectors(), graph.n_edges()
    for trial in range(300):
        events = (rng.random(n) < rng.choice([0.005, 0.05, 0.3])).astype(np.uint8)
        if graph.n_detectors() and name != "capacity" and trial % 3 == 0:
            events = syndrome_of(graph, rng.choice(m, size=rng.integers(1, 12)))
        erasure = (rng.random(m) < 0.1).astype(np.uint8) if trial % 2 else None
        edges = decoder.decode_to_edges(events, erasure)
        assert edges.dtype == np.uint64 and np.all(np.diff(edges.astype(np.int64)) > 0)
        assert np.array_equal(syndrome_of(graph, edges), events)
        assert np.array_equal(decoder.decode(events, erasure), observables_of(graph, edges))


@pytest.mark.parametrize("method", METHODS)
def test_low_weight_errors_are_corrected(method):
    # Both methods correct every error of weight up to (d - 1) / 2 on the surface code.
    d = 5
    graph = surface_graph(d, "X", 0.01)
    decoder = ov.GraphDecoder(graph, method)
    code = ov.QECCode.surface(d)
    hx, lx = code.check_matrix("X"), code.logicals("X")[0]
    for weight in (1, 2):
        for qubits in itertools.combinations(range(d * d), weight):
            error = np.zeros(d * d, dtype=np.uint8)
            error[list(qubits)] = 1
            events = (hx.astype(int) @ error % 2).astype(np.uint8)
            assert decoder.decode(events).tolist() == [int(lx @ error % 2)], qubits


@pytest.mark.parametrize("method", METHODS)
def test_erased_errors_are_corrected_beyond_the_distance(method):
    # A logical-sized chain of Z errors down column 2, one short of the far edge: hopeless
    # without erasure, recovered when its edges are known to be erased.
    d = 5
    graph = surface_graph(d, "X", 0.01)
    decoder = ov.GraphDecoder(graph, method)
    by_qubit = {e[4]: i for i, e in enumerate(graph.edges())}
    chain = [by_qubit[r * d + 2] for r in range(d - 1) if r * d + 2 in by_qubit]
    events = syndrome_of(graph, chain)
    truth = observables_of(graph, chain)
    erasure = np.zeros(graph.n_edges(), dtype=bool)
    erasure[chain] = True
    assert decoder.decode(events, erasure).tolist() == truth.tolist()
    assert decoder.decode(events).tolist() != truth.tolist()


@pytest.mark.parametrize("method", METHODS)
def test_decode_batch_equals_decode_row_by_row(method):
    graph = GRAPHS["phenomenological"]
    decoder = ov.GraphDecoder(graph, method)
    det, _ = graph.sample(3000, seed=9)
    flips = decoder.decode_batch(det)
    assert flips.shape == (3000, 1) and flips.dtype == np.uint8
    for row in range(0, 3000, 97):
        assert np.array_equal(flips[row], decoder.decode(det[row]))
    packed = np.packbits(det, axis=1, bitorder="little")
    assert np.array_equal(decoder.decode_batch(packed, bit_packed=True), flips)
    assert np.array_equal(decoder.decode_batch(det.astype(bool)), flips)
    assert np.array_equal(decoder.decode_batch(np.asfortranarray(det)), flips)
    # Erasure: one row for every shot, or one per shot.
    mask = np.zeros(graph.n_edges(), dtype=np.uint8)
    mask[::5] = 1
    shared = decoder.decode_batch(det[:50], erasure=mask)
    per_row = decoder.decode_batch(det[:50], erasure=np.tile(mask, (50, 1)))
    assert np.array_equal(shared, per_row)
    assert all(np.array_equal(shared[r], decoder.decode(det[r], mask)) for r in range(50))
    assert decoder.decode_batch(np.zeros((0, graph.n_detectors()), np.uint8)).shape == (0, 1)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda d: d.decode([0, 1]), ValueError, "2 entries for 60 detectors"),
        (lambda d: d.decode(np.zeros(60), None), TypeError, "uint8 or bool"),
        (lambda d: d.decode("0" * 60), TypeError, "not str"),
        (lambda d: d.decode(np.zeros(60, np.uint8), [1]), ValueError, "erasure has 1 entries"),
        (lambda d: d.decode_batch(np.zeros(60, np.uint8)), TypeError, "2-dimensional"),
        (lambda d: d.decode_batch(np.zeros((2, 59), np.uint8)), ValueError, "59 entries"),
        (lambda d: d.decode_batch(np.full((2, 8), 255, np.uint8), True), ValueError, "past the"),
        (
            lambda d: d.decode_batch(np.zeros((3, 60), np.uint8), erasure=np.zeros((2, 153))),
            TypeError,
            "uint8 or bool",
        ),
        (
            lambda d: d.decode_batch(np.zeros((3, 60), np.uint8), erasure=np.zeros((2, 153), bool)),
            ValueError,
            "2 rows for 3 shots",
        ),
        (lambda d: d.logical_error_rate(10, max_errors=0), ValueError, "at least 1"),
        # Lists are held to the same rule as arrays: a float is never read as 0 or 1.
        (lambda d: d.decode([0.9] + [0] * 59), TypeError, "0/1 integers or bools.*float"),
        (lambda d: d.decode_to_edges([1.0] * 60), TypeError, "0/1 integers or bools"),
        (lambda d: d.decode(["1"] + ["0"] * 59), TypeError, "0/1 integers or bools"),
        (lambda d: d.decode([0] * 60, [0.5] * 153), TypeError, "erasure must hold"),
        (lambda d: d.decode_batch([[0.9] + [0] * 59]), TypeError, "0/1 integers or bools"),
        (lambda d: d.decode([256] + [0] * 59), OverflowError, "8-bit"),
        (lambda d: d.decode([-1] + [0] * 59), OverflowError, "negative"),
        (lambda d: d.decode([2**70] + [0] * 59), OverflowError, "too (big|large)"),
    ],
)
def test_decoder_argument_errors(call, error, message):
    decoder = ov.GraphDecoder(GRAPHS["phenomenological"])
    assert decoder.graph().n_detectors() == 60 and decoder.graph().n_edges() == 153
    with pytest.raises(error, match=message):
        call(decoder)


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


@pytest.mark.parametrize(
    "syndrome", [[0.9, 0], [1.0, 1], [256, 0], [-1, 0], [2**70, 0], ["1", "0"], [None, 0]]
)
def test_every_decoder_refuses_a_bad_syndrome_list_alike(syndrome):
    graph_decoder = ov.GraphDecoder(ov.MatchingGraph.from_dem("error(0.1) D0 D1\nerror(0.1) D1"))
    errors = []
    for decode in (ov.MWPMDecoder.for_repetition(3).decode, graph_decoder.decode):
        with pytest.raises((TypeError, OverflowError)) as info:
            decode(syndrome)
        errors.append(info.type)
    assert errors[0] is errors[1]


@pytest.mark.parametrize(
    "syndrome",
    [[1, 1], (1, 1), [True, 1], [np.uint8(1), np.int64(1)], [Index(1), 1], [2, 255]],
    ids=["ints", "tuple", "bools", "numpy-scalars", "index", "non-zero"],
)
def test_syndrome_lists_of_integers_decode_as_their_array(syndrome):
    decoder = ov.GraphDecoder(ov.MatchingGraph.from_dem("error(0.1) D0 D1 L0\nerror(0.2) D1"))
    expected = decoder.decode(np.array([1, 1], np.uint8))
    assert np.array_equal(decoder.decode(syndrome), expected)
    assert np.array_equal(decoder.decode_batch([syndrome]), expected[None, :])


def test_decoder_refusals():
    with pytest.raises(ValueError, match="probability 0.7 above 1/2"):
        ov.GraphDecoder(ov.MatchingGraph.from_dem("error(0.1) D0\nerror(0.7) D0 D1"))
    with pytest.raises(ValueError, match="method must be 'union_find' or 'matching', got 'mwpm'"):
        ov.GraphDecoder(surface_graph(), "mwpm")
    with pytest.raises(ValueError, match="probability 0.7 above 1/2: matching needs"):
        ov.GraphDecoder(ov.MatchingGraph.from_dem("error(0.1) D0\nerror(0.7) D0 D1"), "matching")
    # No path to a partner or the boundary: refused, not mis-decoded.
    for method in METHODS:
        graph = ov.MatchingGraph.from_dem("error(0.1) D0 D1\ndetector D2")
        lonely = ov.GraphDecoder(graph, method)
        assert lonely.decode([1, 1, 0]).tolist() == []
        for events in ([1, 0, 0], [0, 0, 1]):
            with pytest.raises(ValueError, match=f"detector {events.index(1)} cannot be matched"):
                lonely.decode(events)
        with pytest.raises(ValueError, match="^row 1: the detection event at detector 0"):
            lonely.decode_batch(np.array([[0, 0, 0], [1, 0, 0]], np.uint8))


def test_signatures_and_repr():
    assert str(inspect.signature(ov.GraphDecoder)) == "(graph, method='union_find')"
    assert str(inspect.signature(ov.MatchingGraph.from_code)) == (
        "(code, basis, p_data, p_meas=0.0, rounds=1)"
    )
    decoder = ov.GraphDecoder(surface_graph(3))
    assert str(inspect.signature(decoder.decode_batch)) == (
        "(detection_events, bit_packed=False, erasure=None, *, edge_weights=None, "
        "edge_probabilities=None)"
    )
    assert repr(decoder) == "GraphDecoder(method='union_find', n_detectors=4, n_edges=7)"


@pytest.mark.parametrize("d", [3, 5])
def test_stim_circuits_decode_within_twice_pymatching(d):
    # stim's rotated memory circuits at p = 0.005 and their samples; PyMatching's misses on the
    # same samples were recorded by fixtures/record_qec.py.
    graph = ov.MatchingGraph.from_dem((FIXTURES / f"surface_d{d}.dem").read_text())
    data = np.load(FIXTURES / f"surface_d{d}.npz")
    det, obs = data["det"], data["obs"]
    assert det.shape[1] == (graph.n_detectors() + 7) // 8
    predicted = ov.GraphDecoder(graph).decode_batch(det, bit_packed=True)
    truth = np.unpackbits(obs, axis=1, bitorder="little")[:, : graph.n_observables()]
    misses = int(np.count_nonzero(np.any(predicted != truth, axis=1)))
    assert 0 < misses <= 2 * int(data["pymatching_misses"])


# ---- logical error rates ----


@pytest.mark.parametrize("method", METHODS)
def test_logical_error_rate_counts_what_decode_batch_gets_wrong(method):
    graph = surface_graph(5, "Z", 0.04, 0.04, 5)
    decoder = ov.GraphDecoder(graph, method)
    shots = 5000
    det, obs = graph.sample(shots, seed=21)
    wrong = np.nonzero(np.any(decoder.decode_batch(det) != obs, axis=1))[0]
    assert len(wrong) > 20
    assert decoder.logical_error_rate(shots, seed=21) == (len(wrong), shots)
    # Stopping early: at exactly the shot that brings the count to max_errors.
    assert decoder.logical_error_rate(shots, seed=21, max_errors=7) == (7, int(wrong[6]) + 1)
    assert decoder.logical_error_rate(shots, seed=21, max_errors=10**6) == (len(wrong), shots)
    assert decoder.logical_error_rate(0, seed=21) == (0, 0)


@pytest.mark.parametrize("shots", [2**64 - 1, 2**64 - 255, 2**64 - 256, 2**63 + 1])
def test_logical_error_rate_counts_do_not_wrap(shots):
    # An undetectable logical flip in 35% of shots: max_errors stops the run within a few shots.
    decoder = ov.GraphDecoder(ov.MatchingGraph.from_dem("error(0.35) L0\nerror(0.1) D0\n"))
    stop = decoder.logical_error_rate(1000, seed=1, max_errors=3)
    assert stop[0] == 3 and stop[1] < 100
    assert decoder.logical_error_rate(shots, seed=1, max_errors=3) == stop


def test_logical_error_rate_falls_with_distance_below_threshold():
    rates = []
    for d in (3, 5, 7):
        decoder = ov.GraphDecoder(surface_graph(d, "X", 0.04))
        errors, shots = decoder.logical_error_rate(40_000, seed=d)
        rates.append(errors / shots)
    assert rates[0] > rates[1] > rates[2] > 0


@pytest.mark.parametrize("method", METHODS)
def test_seeded_results_do_not_depend_on_the_thread_count(method):
    script = (
        "import hashlib, _ov_core as ov\n"
        "g = ov.MatchingGraph.from_code(ov.QECCode.surface(5), 'X', 0.06, 0.06, 5)\n"
        "det, obs = g.sample(20000, seed=3)\n"
        f"dec = ov.GraphDecoder(g, {method!r})\n"
        "flips = dec.decode_batch(det)\n"
        "h = hashlib.sha256(det.tobytes() + obs.tobytes() + flips.tobytes()).hexdigest()\n"
        "print(h, dec.logical_error_rate(30000, seed=4), "
        "dec.logical_error_rate(200000, seed=4, max_errors=500))\n"
    )
    outputs = stdout_per_thread_count(script, (1, 2, 3))
    assert outputs[0] == outputs[1] == outputs[2] and "(500," in outputs[0]


@pytest.mark.parametrize("enabled", [True, False])
def test_long_results_leave_the_collector_as_they_found_it(enabled):
    # Results of 65,536 items or more are built with the cyclic collector held off.
    graph = ov.MatchingGraph.from_code(ov.QECCode.repetition(129), "Z", 0.01, 0.01, 300)
    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        edges = graph.edges()
        assert gc.isenabled() == enabled
    finally:
        gc.enable() if was else gc.disable()
    assert len(edges) == graph.n_edges() >= 1 << 16
