"""Logical-error-rate sweeps spread over processes: the native block ranges they are built on,
and the arranger in examples/qec_sweep.py."""

import _ov_core as ov
import pytest

CIRCUIT_GRAPH = ov.MatchingGraph.from_code_circuit(
    ov.QECCode.surface(3), "Z", 3, 0.01, 0.01, 0.01, 0.01
)


# Recorded from the whole-run form before block ranges existed: those counts are seeded
# results users rely on, so any change to them must be deliberate.
@pytest.mark.parametrize(
    "method, expected",
    [
        ("union_find", [(217, 3000), (67, 1000), (40, 634), (9, 257)]),
        ("matching", [(215, 3000), (67, 1000), (40, 593), (9, 257)]),
    ],
)
def test_whole_run_counts_are_unchanged(method, expected):
    decoder = ov.GraphDecoder(CIRCUIT_GRAPH, method)
    calls = [(3000, None), (1000, None), (3000, 40), (257, None)]
    got = [decoder.logical_error_rate(s, seed=7, max_errors=m) for s, m in calls]
    assert got == expected


@pytest.mark.parametrize("method", ["union_find", "matching"])
def test_block_ranges_add_up_to_the_whole_run(method):
    decoder = ov.GraphDecoder(CIRCUIT_GRAPH, method)
    whole = decoder.logical_error_rate(12 * 256, seed=7)
    # Uneven ranges, out of order, as workers would take them.
    parts = [(5, 4), (0, 3), (9, 3), (3, 2)]
    got = [decoder.logical_error_rate(n * 256, seed=7, first_block=f) for f, n in parts]
    assert sum(e for e, _ in got) == whole[0] > 0
    assert sum(s for _, s in got) == whole[1]
    # A range is the same slice of the stream as the whole run's: stopping inside it.
    errors_before = decoder.logical_error_rate(5 * 256, seed=7)[0]
    stop = decoder.logical_error_rate(12 * 256, seed=7, max_errors=errors_before + 3)
    tail = decoder.logical_error_rate(7 * 256, seed=7, max_errors=3, first_block=5)
    assert tail == (3, stop[1] - 5 * 256)


def test_block_ranges_that_would_wrap_the_streams_are_refused():
    decoder = ov.GraphDecoder(CIRCUIT_GRAPH)
    last = 2**64 - 1
    assert decoder.logical_error_rate(256, seed=1, first_block=last - 1)[1] == 256
    with pytest.raises(ValueError, match="first_block"):
        decoder.logical_error_rate(257, seed=1, first_block=last - 1)
    with pytest.raises(OverflowError):
        decoder.logical_error_rate(1, seed=1, first_block=-1)


# ---- the arranger ----

import importlib.util  # noqa: E402
import multiprocessing  # noqa: E402
import os  # noqa: E402
import sys  # noqa: E402
from concurrent.futures import ProcessPoolExecutor  # noqa: E402

_EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
sys.path.insert(0, os.path.abspath(_EXAMPLES))  # spawned workers import it by name too
import qec_sweep  # noqa: E402

TASKS = [
    qec_sweep.Task("surface", 3, 0.01, 3, "matching"),
    qec_sweep.Task("surface", 3, 0.02, 2, "union_find", "X"),
    qec_sweep.Task("repetition", 5, 0.03, 5, "union_find"),
    qec_sweep.Task("repetition", 5, 0.03, 5, "matching"),
]
OPTIONS = dict(shots=8 * 512, block_shots=512, max_errors=150, seed=3)


@pytest.fixture(scope="module")
def pools():
    context = multiprocessing.get_context("spawn")
    made = {n: ProcessPoolExecutor(n, mp_context=context) for n in (1, 2, 3)}
    yield made
    for pool in made.values():
        pool.shutdown()


@pytest.fixture(scope="module")
def one_worker(pools):
    return qec_sweep.run_sweep(TASKS, pools[1], **OPTIONS)


def test_one_worker_counts_are_the_native_runs(one_worker):
    stopped = 0
    for task, row in zip(TASKS, one_worker):
        decoder = qec_sweep.decoder_for(task)
        seed = qec_sweep.task_seed(task, OPTIONS["seed"])
        if not row["stopped"]:
            assert row["shots"] == OPTIONS["shots"] and row["errors"] < OPTIONS["max_errors"]
            assert decoder.logical_error_rate(row["shots"], seed=seed)[0] == row["errors"]
            continue
        # Stopped at the end of the block in which one long run reaches max_errors.
        stopped += 1
        _, stop_shot = decoder.logical_error_rate(
            OPTIONS["shots"], seed=seed, max_errors=OPTIONS["max_errors"]
        )
        assert row["shots"] == row["blocks"] * 512
        assert row["shots"] - 512 < stop_shot <= row["shots"]
        assert row["errors"] == decoder.logical_error_rate(row["shots"], seed=seed)[0]
        assert row["errors"] >= OPTIONS["max_errors"]
    assert 0 < stopped < len(TASKS)
    for row in one_worker:
        assert row["low"] < row["rate"] < row["high"]


@pytest.mark.parametrize("workers, in_flight", [(2, 8), (3, 3), (3, 16)])
def test_merged_counts_do_not_depend_on_the_workers(pools, one_worker, workers, in_flight):
    rows = qec_sweep.run_sweep(TASKS, pools[workers], in_flight=in_flight, **OPTIONS)
    assert rows == one_worker


def test_a_resumed_sweep_runs_only_the_missing_blocks(pools, one_worker, tmp_path):
    path = tmp_path / "blocks.csv"
    assert qec_sweep.run_sweep(TASKS, pools[2], path, **OPTIONS) == one_worker
    lines = path.read_text().splitlines(keepends=True)
    # Keep the header and a few blocks, then a row cut short by a crash; add a block of a
    # different block size, which must not count.
    kept = lines[:5] + [lines[5][:9]]
    path.write_text("".join(kept))
    with open(path, "a") as f:
        f.write("\nsurface,3,0.01,3,matching,Z,1,1024,0,1024,999\n".lstrip("\n"))
    resumed = qec_sweep.run_sweep(TASKS, pools[3], path, **OPTIONS)
    assert resumed == one_worker
    # The four kept blocks did not run again; every other counted block did, once.
    blocks = [tuple(line.split(",")[6:9]) for line in path.read_text().splitlines()[1:]]
    valid = [b for b in blocks if len(b) == 3 and b[1] == "512"]
    assert len(valid) == len(set(valid)) >= sum(r["blocks"] for r in one_worker)
    # A complete file: nothing runs.
    before = path.read_text()
    assert qec_sweep.run_sweep(TASKS, pools[1], path, **OPTIONS) == one_worker
    assert path.read_text() == before


def test_tasks_given_as_plain_tuples_are_the_same_tasks(pools, one_worker):
    # An integer noise names the same stream as the float it equals.
    plain = ("repetition", 5, 0.03, 5, "union_find")
    assert qec_sweep.run_sweep([plain], pools[2], **OPTIONS) == [one_worker[2]]
    as_int = TASKS[0]._replace(noise=0)
    assert qec_sweep.task_seed(as_int, 1) != qec_sweep.task_seed(as_int._replace(noise=0.0), 1)
    rows = qec_sweep.run_sweep([as_int], pools[1], shots=256, block_shots=256)
    assert rows[0]["noise"] == 0.0 and isinstance(rows[0]["noise"], float)


def test_a_sweep_with_more_shots_reruns_a_short_last_block(pools, tmp_path):
    path = tmp_path / "blocks.csv"
    options = dict(OPTIONS, max_errors=None)
    short = qec_sweep.run_sweep(TASKS[:1], pools[2], path, **dict(options, shots=1000))
    assert short[0]["shots"] == 1000 and short[0]["blocks"] == 2
    longer = qec_sweep.run_sweep(TASKS[:1], pools[2], path, **dict(options, shots=2048))
    assert longer == qec_sweep.run_sweep(TASKS[:1], pools[1], **dict(options, shots=2048))
    # Block 0 is reused; the short block 1 runs again in full, with blocks 2 and 3.
    assert len(path.read_text().splitlines()) == 1 + 2 + 3


def test_wilson_intervals():
    assert qec_sweep.wilson(5, 10) == pytest.approx((0.2366, 0.7634), abs=1e-4)
    # The bounds are the rates pi with n (k/n - pi)^2 = z^2 pi (1 - pi), one on each side.
    for k, n in [(1, 20), (37, 4096), (4000, 4096)]:
        for bound in qec_sweep.wilson(k, n):
            assert n * (k / n - bound) ** 2 == pytest.approx(1.96**2 * bound * (1 - bound))
        low, high = qec_sweep.wilson(k, n)
        assert low < k / n < high
    low, high = qec_sweep.wilson(0, 10)
    assert low == 0.0 and high == pytest.approx(1.96**2 / (10 + 1.96**2))
    assert qec_sweep.wilson(0, 0) == (0.0, 1.0)


def test_bad_sweeps_are_refused(pools):
    with pytest.raises(ValueError, match="multiple of 256"):
        qec_sweep.run_sweep(TASKS, pools[1], shots=1000, block_shots=1000)
    with pytest.raises(ValueError, match="unknown code"):
        steane = [TASKS[0]._replace(code="steane")]
        qec_sweep.run_sweep(steane, pools[1], shots=256, block_shots=256)


def test_plot_draws_a_line_per_distance(one_worker, tmp_path):
    pytest.importorskip("matplotlib")
    path = tmp_path / "sweep.png"
    ax = qec_sweep.plot(one_worker, path)
    assert len(ax.containers) == len({(r["code"], r["decoder"], r["distance"]) for r in one_worker})
    assert path.stat().st_size > 0


def test_a_dask_cluster_gives_the_same_counts(one_worker, dask_client):
    assert qec_sweep.run_sweep(TASKS, dask_client, **OPTIONS) == one_worker


def test_the_sweep_tool_runs_bposd_tasks():
    task = qec_sweep.Task("surface", 3, 0.01, 3, "bposd")
    decoder = qec_sweep.decoder_for(task)
    assert isinstance(decoder, ov.BPOSDDecoder)
    matching = qec_sweep.decoder_for(task._replace(decoder="matching"))
    # The same circuit: BP+OSD reads every error whole, matching its graph-like parts.
    assert decoder.check_matrix().shape[0] == matching.graph().n_detectors()
    errors, shots = qec_sweep.run_block(task, 5, 0, 512, 512)
    assert shots == 512 and 0 < errors < 100
