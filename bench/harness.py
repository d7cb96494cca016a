"""What every benchmark shares: the timer, the thread setting, tables, circuit conversion to the
peers' formats and the native drivers in build/bench.

Nothing here imports the module, NumPy or a peer at load time: the thread count has to be in
the environment before any of them loads its thread pool (see `threads_from_argv`).
"""

import contextlib
import gc
import json
import math
import os
import subprocess
import sys
import tempfile
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
NATIVE_DIR = os.path.join(BENCH_DIR, "..", "build", "bench")


# --- threads ------------------------------------------------------------------------------


def set_threads(n):
    """One thread count for us and for the peers that read the environment (OpenMP, which
    PennyLane Lightning uses too, and OpenBLAS under NumPy). Call before the imports."""
    for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS"):
        os.environ[name] = str(n)
    return n


def threads_from_argv(default):
    """Reads --threads from the command line and sets it, before argparse proper runs (the
    scripts that take it import the module at top level)."""
    argv = sys.argv[1:]
    n = default
    for k, arg in enumerate(argv):
        if arg == "--threads" and k + 1 < len(argv):
            n = int(argv[k + 1])
        elif arg.startswith("--threads="):
            n = int(arg.split("=", 1)[1])
    return set_threads(n)


def aer_options(threads):
    """Aer does not read OMP_NUM_THREADS; its simulators take the count as an option."""
    return {"max_parallel_threads": threads}


# --- the timer ----------------------------------------------------------------------------


class Measured:
    """What a side returns when it measured its own time (a native driver timing the call
    inside its process): the timer takes `seconds` instead of the wall time of the call."""

    def __init__(self, seconds, value=None):
        self.seconds = seconds
        self.value = value


def interleaved_best(sides, repeat, *, settle=0.0, check=None):
    """Best wall time of each side over `repeat` rounds, and each side's warm-up result.

    sides: name -> fn, or name -> (setup, fn): setup(k) runs untimed before call k (k = -1
    for the warm-up) and fn(setup(k)) is timed. Each side first makes one untimed warm-up
    call; then every round calls every side once, in turn, so a burst of load on the shared
    machine falls on all sides alike. The garbage collector is collected before and disabled
    during each timed call, and the result is released after the clock stops, so freeing it
    is charged to no one. settle: seconds of pause before each call, for libraries whose
    idle worker threads spin after a parallel call. check(name, result) runs untimed on every
    timed result. With repeat 0 only the warm-up runs and the times are NaN.
    """
    calls = {}
    for name, side in sides.items():
        setup, fn = side if isinstance(side, tuple) else (None, side)
        calls[name] = (setup, fn)

    def call(name, k):
        setup, fn = calls[name]
        arg = setup(k) if setup else None
        gc.collect()
        if settle:
            time.sleep(settle)
        gc.disable()
        try:
            start = time.perf_counter()
            result = fn(arg) if setup else fn()
            seconds = time.perf_counter() - start
        finally:
            gc.enable()
        if isinstance(result, Measured):
            seconds, result = result.seconds, result.value
        return seconds, result

    warm = {name: call(name, -1)[1] for name in calls}
    best = {name: math.inf if repeat > 0 else math.nan for name in calls}
    for k in range(repeat):
        for name in calls:
            seconds, result = call(name, k)
            if check:
                check(name, result)
            del result
            best[name] = min(best[name], seconds)
    return best, warm


# --- options, tables and plots -----------------------------------------------------------


def int_list(text):
    """A comma-separated option ("12,16,20") as a list of ints."""
    return [int(x) for x in text.split(",")]


def plot_path(name):
    """Where a script writes its plot by default: beside it, as bench/README shows it."""
    return os.path.join(BENCH_DIR, name)



def table(header, rows):
    """A Markdown table: header is a list of column titles, rows lists of cells (str())."""
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


# --- circuits in the peers' formats -------------------------------------------------------
# Gate records are (name, qubits, params) as QuantumDAG.to_gate_records returns them; a record
# named "unitary" carries its matrix as params.


def dag_from_records(n, records):
    import _ov_core as ov
    import numpy as np

    dag = ov.QuantumDAG(n, 0)
    for name, qubits, params in records:
        if name == "unitary":
            dag.add_unitary(list(qubits), np.asarray(params, dtype=complex))
        else:
            dag.add_gate(name, list(qubits), list(params))
    return dag


def qiskit_circuit(n, records, measure=False):
    """The records as a QuantumCircuit on n qubits, our qubit q being Qiskit's qubit q."""
    from qiskit import QuantumCircuit

    qc = QuantumCircuit(n)
    for name, qubits, params in records:
        if name == "unitary":
            from qiskit.circuit.library import UnitaryGate

            # Qiskit reads qubit lists least significant first; ours puts the first qubit in
            # the most significant place, hence the reversed list.
            qc.append(UnitaryGate(params, check_input=False), list(qubits)[::-1])
        else:
            getattr(qc, name)(*params, *qubits)
    if measure:
        qc.measure_all()
    return qc


def dag_from_qiskit(qc):
    """A QuantumCircuit written in gates both sides name alike (u, cx, ...) as our DAG."""
    import _ov_core as ov

    dag = ov.QuantumDAG(qc.num_qubits, 0)
    for inst in qc.data:
        qubits = [qc.find_bit(q).index for q in inst.qubits]
        dag.add_gate(inst.operation.name, qubits, [float(p) for p in inst.operation.params])
    return dag


# --- native drivers -----------------------------------------------------------------------


@contextlib.contextmanager
def circuit_files(*dags):
    """Each DAG written as a JSON circuit file the drivers read; the paths, removed after."""
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for k, dag in enumerate(dags):
            paths.append(os.path.join(tmp, f"circuit{k}.json"))
            with open(paths[-1], "w") as f:
                f.write(dag.to_json())
        yield paths


def run_native(tool, *argv, lines=False):
    """Runs build/bench/<tool> and parses its JSON output (one object, or one per line)."""
    out = subprocess.run(
        [os.path.join(NATIVE_DIR, tool), *map(str, argv)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return [json.loads(line) for line in out.splitlines() if line] if lines else json.loads(out)


def run_pass(name, dag, repeat=1):
    """One compiler pass through build/bench/ov_run_pass (the passes have no Python surface
    of their own): (best seconds of the pass alone, gates before, gates after, result DAG).
    The driver makes one untimed warm-up run first."""
    import _ov_core as ov

    with circuit_files(dag) as (src,):
        dst = src + ".out"
        report = run_native("ov_run_pass", name, src, dst, repeat)
        with open(dst) as f:
            result = ov.QuantumDAG.from_json(f.read())
    return min(report["seconds"]), report["gates_before"], report["gates_after"], result
