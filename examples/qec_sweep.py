"""Logical-error-rate sweeps over a grid of (code, distance, noise, rounds, decoder) tasks, spread
over a process pool or a Dask cluster.

The native decoder samples, decodes and counts; this file only arranges. Each task's shots are
numbered blocks of one seeded stream (`GraphDecoder.logical_error_rate(..., first_block=k)`), so
a block's counts do not depend on which process ran it, and merged counts are the same for any
number of workers. Every finished block is appended to a CSV file; a rerun with the same file
skips the blocks it already holds. With `max_errors`, a task stops at the first block (in block
order) that brings its errors to `max_errors`; blocks past it that were already running are
recorded but not counted, so the stopping point is the same on any executor.

    python examples/qec_sweep.py --distances 3 5 7 --noise 0.002 0.004 0.006 0.008 \\
        --shots 200000 --max-errors 2000 --workers 2 --csv sweep.csv --plot sweep.png [--dask]

Workers decode on one thread each unless OMP_NUM_THREADS says otherwise (set it before the
workers start); give workers x threads no more than the cores.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import csv
import functools
import hashlib
import math
import os
import sys
import time
from collections.abc import Iterable, Sequence
from typing import Any, NamedTuple

import _ov_core as ov

NATIVE_BLOCK = 256  # shots per block of the native sampler's seeded stream


class Task(NamedTuple):
    """One point of the grid: a memory experiment with all four circuit noise parameters at
    `noise`, decoded by "union_find", "matching" or "bposd" (BP+OSD on the circuit's model)."""

    code: str  # "surface" or "repetition"
    distance: int
    noise: float
    rounds: int
    decoder: str
    basis: str = "Z"


KEY_FIELDS = list(Task._fields)
CSV_FIELDS = KEY_FIELDS + ["seed", "block_shots", "block", "shots", "errors"]


def grid(
    codes: Iterable[str],
    distances: Iterable[int],
    noises: Iterable[float],
    decoders: Iterable[str],
    rounds: int | None = None,
    basis: str = "Z",
) -> list[Task]:
    """Every combination; rounds defaults to the distance."""
    return [
        Task(c, d, float(p), d if rounds is None else rounds, m, basis)
        for c in codes
        for m in decoders
        for d in distances
        for p in noises
    ]


def task_seed(task: Task, seed: int) -> int:
    """A stream per task, stable across processes and runs (unlike hash())."""
    text = "|".join([str(seed)] + [repr(v) for v in task])
    return int.from_bytes(hashlib.sha256(text.encode()).digest()[:8], "little")


@functools.lru_cache(maxsize=8)
def decoder_for(task: Task) -> ov.GraphDecoder | ov.BPOSDDecoder:
    """Built once per process and task: a worker reuses it for all the task's blocks."""
    if task.code == "surface":
        code = ov.QECCode.surface(task.distance)
    elif task.code == "repetition":
        code = ov.QECCode.repetition(task.distance)
    else:
        raise ValueError(f"unknown code {task.code!r}: expected 'surface' or 'repetition'")
    p = task.noise
    if task.decoder == "bposd":
        # BP+OSD reads the model itself, each error (its '^' parts together) one column.
        circuit = code.memory_circuit(task.basis, task.rounds, p, p, p, p)
        return ov.BPOSDDecoder.from_dem(ov.MatchingGraph.circuit_to_dem(circuit))
    graph = ov.MatchingGraph.from_code_circuit(code, task.basis, task.rounds, p, p, p, p)
    return ov.GraphDecoder(graph, task.decoder)


def run_block(task: Task, seed: int, block: int, block_shots: int, shots: int) -> tuple[int, int]:
    """(errors, shots) of the task's block `block` (`shots` <= block_shots of them)."""
    first = block * (block_shots // NATIVE_BLOCK)
    return decoder_for(task).logical_error_rate(shots, seed=seed, first_block=first)


def wilson(errors: int, shots: int, z: float = 1.96) -> tuple[float, float]:
    """The Wilson score interval of errors / shots."""
    if shots == 0:
        return 0.0, 1.0
    p = errors / shots
    denom = 1 + z * z / shots
    centre = (p + z * z / (2 * shots)) / denom
    half = z / denom * math.sqrt(p * (1 - p) / shots + z * z / (4 * shots * shots))
    return max(0.0, centre - half), min(1.0, centre + half)


def read_blocks(path: str | os.PathLike | None) -> dict[tuple, tuple[int, int]]:
    """Finished blocks by (task, seed, block_shots, block). Rows that do not parse (a line cut
    short by a crash) are skipped: their blocks simply run again."""
    done: dict[tuple, tuple[int, int]] = {}
    if path is None or not os.path.exists(path):
        return done
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            try:
                task = Task(
                    row["code"],
                    int(row["distance"]),
                    float(row["noise"]),
                    int(row["rounds"]),
                    row["decoder"],
                    row["basis"],
                )
                key = (task, int(row["seed"]), int(row["block_shots"]), int(row["block"]))
                value = (int(row["errors"]), int(row["shots"]))
            except (KeyError, TypeError, ValueError):
                continue
            done.setdefault(key, value)
    return done


class _BlockLog:
    """Appends finished blocks to the CSV file, one flushed row each."""

    def __init__(self, path: str | os.PathLike | None):
        self.file = None
        if path is None:
            return
        fresh = not os.path.exists(path) or os.path.getsize(path) == 0
        if not fresh:
            with open(path, "rb") as f:
                f.seek(-1, os.SEEK_END)
                cut = f.read(1) != b"\n"
        self.file = open(path, "a", newline="")
        self.writer = csv.writer(self.file)
        if fresh:
            self.writer.writerow(CSV_FIELDS)
        elif cut:
            self.file.write("\n")  # end the cut row so that it stays one bad row

    def write(self, task: Task, seed: int, block_shots: int, block: int, result: tuple) -> None:
        if self.file is not None:
            errors, shots = result
            self.writer.writerow([*task, seed, block_shots, block, shots, errors])
            self.file.flush()

    def close(self) -> None:
        if self.file is not None:
            self.file.close()


class _TaskState:
    def __init__(self, task: Task, seed: int, shots: int, block_shots: int, max_errors):
        self.task, self.seed, self.shots = task, seed, shots
        self.block_shots, self.max_errors = block_shots, max_errors
        self.n_blocks = -(-shots // block_shots)
        self.done: dict[int, tuple[int, int]] = {}
        self.running: set[int] = set()

    def block_size(self, b: int) -> int:
        return min(self.block_shots, self.shots - b * self.block_shots)

    def counted(self) -> tuple[int, int, int, bool] | None:
        """(errors, shots, blocks, stopped) over the blocks that count, or None while a block
        that counts is missing."""
        errors = shots = 0
        for b in range(self.n_blocks):
            if b not in self.done:
                return None
            e, s = self.done[b]
            errors, shots = errors + e, shots + s
            if self.max_errors is not None and errors >= self.max_errors:
                return errors, shots, b + 1, True
        return errors, shots, self.n_blocks, False

    def next_block(self) -> int | None:
        """The first block neither finished nor running, unless the finished prefix already
        reaches max_errors."""
        errors, prefix = 0, True
        for b in range(self.n_blocks):
            if b in self.done:
                if prefix:
                    errors += self.done[b][0]
                    if self.max_errors is not None and errors >= self.max_errors:
                        return None
            else:
                prefix = False
                if b not in self.running:
                    return b
        return None


def _is_dask(executor: Any) -> bool:
    return hasattr(executor, "scheduler_info") and hasattr(executor, "gather")


def _wait_first(executor: Any, pending: Iterable[Any]) -> set[Any]:
    if _is_dask(executor):
        from distributed import wait

        return set(wait(list(pending), return_when="FIRST_COMPLETED").done)
    done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
    return done


def run_sweep(
    tasks: Sequence[Task],
    executor: Any,
    csv_path: str | os.PathLike | None = None,
    *,
    shots: int,
    block_shots: int = 4096,
    max_errors: int | None = None,
    seed: int = 0,
    in_flight: int = 8,
) -> list[dict[str, Any]]:
    """Runs every task for up to `shots` shots (or to `max_errors`, at a block boundary) on
    `executor`: a concurrent.futures executor or a dask.distributed Client. Finished blocks are
    appended to `csv_path` and read back from it first, so a rerun resumes. Returns one row per
    task: its fields, errors, shots, rate, the Wilson interval (low, high), blocks, stopped."""
    if block_shots <= 0 or block_shots % NATIVE_BLOCK:
        raise ValueError(f"block_shots must be a positive multiple of {NATIVE_BLOCK}")
    if shots < 0 or (max_errors is not None and max_errors < 1) or in_flight < 1:
        raise ValueError("shots must be >= 0, max_errors >= 1 and in_flight >= 1")
    # As read back from the CSV, so that a task given with an integer noise is the same task.
    tasks = [
        Task(*t)._replace(distance=int(t[1]), noise=float(t[2]), rounds=int(t[3])) for t in tasks
    ]
    states = [_TaskState(t, task_seed(t, seed), shots, block_shots, max_errors) for t in tasks]
    for key, value in read_blocks(csv_path).items():
        for s in states:
            # A short last block of a sweep with fewer shots is not this sweep's block.
            b = key[3]
            if key[:3] == (s.task, s.seed, block_shots) and b < s.n_blocks:
                if value[1] == s.block_size(b):
                    s.done[b] = value
    log = _BlockLog(csv_path)
    pending: dict[Any, tuple[_TaskState, int]] = {}
    try:
        while True:
            # Earlier tasks first, so that a task's stop wastes at most `in_flight` blocks.
            for s in states:
                while len(pending) < in_flight:
                    b = s.next_block()
                    if b is None:
                        break
                    future = executor.submit(
                        run_block, s.task, s.seed, b, block_shots, s.block_size(b)
                    )
                    pending[future] = (s, b)
                    s.running.add(b)
            if not pending:
                break
            for future in _wait_first(executor, pending):
                s, b = pending.pop(future)
                s.running.discard(b)
                s.done[b] = tuple(future.result())
                log.write(s.task, s.seed, block_shots, b, s.done[b])
    finally:
        for future in pending:
            future.cancel()
        log.close()
    rows = []
    for s in states:
        counted = s.counted()
        assert counted is not None
        errors, n, blocks, stopped = counted
        low, high = wilson(errors, n)
        rows.append(
            dict(
                s.task._asdict(),
                errors=errors,
                shots=n,
                rate=errors / n if n else 0.0,
                low=low,
                high=high,
                blocks=blocks,
                stopped=stopped,
            )
        )
    return rows


def plot(rows: Sequence[dict[str, Any]], path: str | os.PathLike | None = None, ax=None):
    """Logical error rate against noise, one line per (code, decoder, distance), with the
    Wilson intervals as error bars. Saves to `path` when given; returns the axes."""
    import matplotlib

    if ax is None and path is not None:
        matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    if ax is None:
        _, ax = plt.subplots(figsize=(6, 4.5))
    groups: dict[tuple, list[dict[str, Any]]] = {}
    for r in rows:
        groups.setdefault((r["code"], r["decoder"], r["distance"]), []).append(r)
    for (code, decoder, d), group in sorted(groups.items()):
        group = sorted((r for r in group if r["shots"]), key=lambda r: r["noise"])
        ax.errorbar(
            [r["noise"] for r in group],
            [r["rate"] for r in group],
            yerr=[
                [r["rate"] - r["low"] for r in group],
                [r["high"] - r["rate"] for r in group],
            ],
            marker="o",
            capsize=2,
            label=f"{code} {decoder} d={d}",
        )
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("physical error rate p (all four circuit noise parameters)")
    ax.set_ylabel("logical error rate per shot")
    ax.legend(fontsize="small")
    ax.grid(True, which="both", alpha=0.3)
    if path is not None:
        ax.figure.savefig(path, dpi=120, bbox_inches="tight")
    return ax


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--codes", nargs="+", default=["surface"])
    parser.add_argument("--distances", nargs="+", type=int, default=[3, 5, 7])
    parser.add_argument("--noise", nargs="+", type=float, default=[0.002, 0.004, 0.006, 0.008])
    parser.add_argument("--decoders", nargs="+", default=["matching"])
    parser.add_argument("--rounds", type=int, default=None, help="default: the distance")
    parser.add_argument("--shots", type=int, default=100_000)
    parser.add_argument("--block-shots", type=int, default=4096)
    parser.add_argument("--max-errors", type=int, default=None)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--csv", default=None)
    parser.add_argument("--plot", default=None)
    parser.add_argument("--dask", action="store_true", help="a local Dask cluster, not a pool")
    parser.add_argument(
        "--scaling", action="store_true", help="also run on one worker and compare (no CSV)"
    )
    args = parser.parse_args()
    os.environ.setdefault("OMP_NUM_THREADS", "1")  # read by the workers as they start
    # Run from the module, not from __main__: Dask would ship __main__'s functions by value with
    # every job, and each copy would start with an empty decoder cache.
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import qec_sweep

    tasks = qec_sweep.grid(args.codes, args.distances, args.noise, args.decoders, args.rounds)
    options = dict(
        shots=args.shots,
        block_shots=args.block_shots,
        max_errors=args.max_errors,
        seed=args.seed,
    )

    def sweep(workers: int, csv_path) -> tuple[list[dict[str, Any]], float]:
        start = time.perf_counter()
        if args.dask:
            from dask.distributed import Client, LocalCluster

            with (
                LocalCluster(
                    n_workers=workers,
                    threads_per_worker=1,
                    processes=True,
                    dashboard_address=None,
                ) as cluster,
                Client(cluster) as client,
            ):
                start = time.perf_counter()  # the cluster's start-up is not the sweep's
                rows = qec_sweep.run_sweep(
                    tasks, client, csv_path, in_flight=4 * workers, **options
                )
        else:
            import multiprocessing

            context = multiprocessing.get_context("spawn")
            with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context) as pool:
                # Start the workers and import the module before the clock starts.
                list(pool.map(int, range(workers)))
                start = time.perf_counter()
                rows = qec_sweep.run_sweep(
                    tasks, pool, csv_path, in_flight=4 * workers, **options
                )
        return rows, time.perf_counter() - start

    rows, seconds = sweep(args.workers, args.csv)
    print(f"{len(tasks)} tasks on {args.workers} workers: {seconds:.2f} s")
    for r in rows:
        print(
            f"{r['code']:>10} {r['decoder']:>10} d={r['distance']:<3} p={r['noise']:<8g} "
            f"{r['errors']:>7}/{r['shots']:<9} {r['rate']:.3e} [{r['low']:.3e}, {r['high']:.3e}]"
            + (" (max_errors)" if r["stopped"] else "")
        )
    if args.scaling:
        single, one = sweep(1, None)
        assert single == rows, "one worker's counts differ"
        print(f"1 worker: {one:.2f} s; {args.workers} workers: {one / seconds:.2f}x, same counts")
    if args.plot:
        qec_sweep.plot(rows, args.plot)
        print(f"plot written to {args.plot}")


if __name__ == "__main__":
    main()
