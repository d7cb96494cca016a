"""Density-matrix engine with noise against Qiskit Aer's density_matrix method, same thread count.

Random layered circuits: each layer puts a single-qubit rotation (ry, rz or u, random angles) on
every qubit, then cx on a random pairing of the qubits. The same gate list runs on both sides,
with a single-qubit depolarizing channel of probability p on every qubit an operation touches,
after the operation (so a cx is followed by one channel on each of its qubits).

Ours: QuantumDAG.simulate_dm_noisy with the channel's four Kraus operators on every qubit, the
DAG built once outside the timing. Aer: AerSimulator(method="density_matrix") with a NoiseModel of
depolarizing_error(p, 1) on the single-qubit gates and its tensor square on cx, running a circuit
transpiled once (optimization level 0, checked to keep every gate, since a merged rotation would
also drop its channel) that saves its density matrix; with Aer's defaults (fusion on) and with
fusion disabled. Both density matrices are checked equal at every size before their times count.

Each row also gives the passes over the 4^n entries our sweep plan makes (planned and done, from
build/bench/ov_sweeps --density, the same entry list on the same kernels) and the estimated floor:
that many copies of the state at the best measured copy bandwidth (build/bench/ov_gate_pass on
2n index bits), plus the arithmetic of the plan's runs on cache-resident tiles.

Each side gets one untimed warm-up call, then --repeat timed calls taken in turn (ours, Aer,
Aer without fusion, again), so a burst of load on the shared machine falls on all of them alike;
the median is reported.

Usage: PYTHONPATH=build/python python bench/density.py [--threads 2] [--sizes 6 7 8 ... 13]
       [--depth 10] [--repeat 5] [--p 0.01] [--png bench/density.png]
Prints a Markdown table (ratio = Aer time / ours: above 1 means we are faster) and writes a plot
of time against qubits; bench/README.md keeps the latest table.
"""

import argparse
import gc
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("--threads", type=int, default=2)
parser.add_argument("--sizes", type=int, nargs="+", default=list(range(6, 14)))
parser.add_argument("--depth", type=int, default=10, help="layers of rotations and cx")
parser.add_argument("--repeat", type=int, default=5, help="timed calls per side (median)")
parser.add_argument("--p", type=float, default=0.01, help="depolarizing probability")
parser.add_argument("--seed", type=int, default=1)
parser.add_argument("--tol", type=float, default=1e-10, help="largest |rho_ours - rho_Aer|")
parser.add_argument("--png", default=os.path.join(os.path.dirname(__file__), "density.png"))
args = parser.parse_args()

# The engine reads its pool size from OpenMP; set it before the module loads.
os.environ["OMP_NUM_THREADS"] = str(args.threads)

import _ov_core as ov
import numpy as np
import qiskit_aer
from noise_channels import depolarizing_kraus_flat
from qiskit import QuantumCircuit, transpile
from qiskit_aer import AerSimulator
from qiskit_aer.noise import NoiseModel, depolarizing_error

T = args.threads
NATIVE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "bench")
ROTATIONS = (("ry", 1), ("rz", 1), ("u", 3))


def layered_dag(n, depth, seed):
    rng = np.random.default_rng(seed)
    dag = ov.QuantumDAG(n, 0)
    for _ in range(depth):
        for q in range(n):
            name, n_angles = ROTATIONS[rng.integers(len(ROTATIONS))]
            dag.add_gate(name, [q], [float(a) for a in rng.uniform(0, 2 * np.pi, n_angles)])
        perm = rng.permutation(n)
        for a, b in zip(perm[0::2], perm[1::2]):
            dag.add_gate("cx", [int(a), int(b)], [])
    return dag


def aer_noise_model(p):
    one = depolarizing_error(p, 1)
    model = NoiseModel()
    model.add_all_qubit_quantum_error(one, [name for name, _ in ROTATIONS])
    model.add_all_qubit_quantum_error(one.tensor(one), ["cx"])
    return model


def to_qiskit(n, records):
    qc = QuantumCircuit(n)
    for name, qubits, params in records:
        getattr(qc, name)(*params, *qubits)
    qc.save_density_matrix()
    return qc


def aer_density(result):
    return np.asarray(result.data()["density_matrix"])


def interleaved_medians(fns, repeat):
    """Warm-up call of each fn (results returned), then repeat rounds of one timed call each."""
    warm = {k: fn() for k, fn in fns.items()}
    times = {k: [] for k in fns}
    for _ in range(repeat):
        for k, fn in fns.items():
            gc.collect()
            gc.disable()
            try:
                start = time.perf_counter()
                result = fn()
                times[k].append(time.perf_counter() - start)
            finally:
                gc.enable()
            # Released after the clock stops, so freeing 2^(2n) amplitudes is charged to no one.
            del result
    return {k: statistics.median(v) for k, v in times.items()}, warm


def native(tool, *argv):
    out = subprocess.run(
        [os.path.join(NATIVE, tool), *map(str, argv)], check=True, capture_output=True, text=True
    )
    return json.loads(out.stdout)


def sweep_report(dag):
    """Sweeps planned and made for the density list, and its in-cache arithmetic."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "circuit.json")
        with open(path, "w") as f:
            f.write(dag.to_json())
        return native("ov_sweeps", path, args.repeat, 16, "--density", args.p)


def floor_of(n, report):
    """Sweeps x one copy of the 4^n entries at the best measured bandwidth, plus arithmetic."""
    bw = native("ov_gate_pass", 2 * n, 3, 0)
    best = max(bw["copy"], bw["stream"]) * 1e9
    return report["sweeps_done"] * 2 * 16 * 4**n / best + report["compute_seconds"]


def measure(n, model, noise_ops):
    dag = layered_dag(n, args.depth, args.seed + n)
    qc = to_qiskit(n, dag.to_gate_records())
    sims = {
        "aer": AerSimulator(method="density_matrix", noise_model=model, max_parallel_threads=T),
        "aer_nofusion": AerSimulator(
            method="density_matrix",
            noise_model=model,
            max_parallel_threads=T,
            fusion_enable=False,
        ),
    }
    tqc = transpile(qc, sims["aer"], optimization_level=0)
    assert dict(tqc.count_ops()) == dict(qc.count_ops()), (qc.count_ops(), tqc.count_ops())

    fns = {"ours": lambda: dag.simulate_dm_noisy(noise_ops)}
    for key, sim in sims.items():
        fns[key] = lambda sim=sim: sim.run(tqc, shots=1).result()
    times, warm = interleaved_medians(fns, args.repeat)

    size = 1 << n
    ours = np.asarray(warm["ours"]).reshape((size, size), order="F")
    fused = warm["aer"].results[0].metadata.get("fusion", {}).get("applied", False)
    err = 0.0
    for key in sims:
        err = max(err, float(np.max(np.abs(ours - aer_density(warm[key])))))
    assert err <= args.tol, f"{n} qubits: density matrices differ by {err:.3g}"
    # The noise must have acted: the state is mixed, trace one.
    purity = float(np.vdot(ours, ours).real)
    assert abs(np.trace(ours) - 1) < 1e-10 and purity < 1 - 1e-6, purity
    gates = sum(qc.count_ops().values()) - 1
    report = sweep_report(dag)
    floor = floor_of(n, report)
    row = (n, gates, times["ours"], times["aer"], times["aer_nofusion"], err, purity, fused,
           report, floor)  # fmt: skip
    print(
        f"  n={n}: ours {times['ours'] * 1e3:.2f} ms, Aer {times['aer'] * 1e3:.2f} ms, "
        f"Aer no fusion {times['aer_nofusion'] * 1e3:.2f} ms, max |diff| {err:.1e}, "
        f"sweeps {report['sweeps_done']}, floor {floor * 1e3:.2f} ms",
        file=sys.stderr,
        flush=True,
    )
    return row


def print_table(rows):
    print(
        f"Aer {qiskit_aer.__version__}, threads {T} on both sides, depth {args.depth} "
        f"(n rotations + n//2 cx per layer), depolarizing p = {args.p} after every operation on "
        f"each of its qubits; median of {args.repeat} after one warm-up. Times in milliseconds; "
        "ratio = Aer time / ours (above 1: we are faster).\n"
    )
    print(
        "| qubits | gates | ours (ms) | Aer (ms) | ratio | Aer no fusion (ms) | ratio "
        "| entries | sweeps planned / done | floor (ms) | ours / floor | Aer fused "
        "| max abs diff | purity |"
    )
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for n, gates, o, a, nf, err, purity, fused, report, floor in rows:
        print(
            f"| {n} | {gates} | {o * 1e3:.2f} | {a * 1e3:.2f} | {a / o:.2f} | {nf * 1e3:.2f} "
            f"| {nf / o:.2f} | {report['entries']} "
            f"| {report['sweeps_planned']} / {report['sweeps_done']} | {floor * 1e3:.2f} "
            f"| {o / floor:.2f} | {'yes' if fused else 'no'} | {err:.1e} | {purity:.3f} |"
        )


def plot(rows, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    qs = [r[0] for r in rows]
    fig, ax = plt.subplots(figsize=(7, 4.5))
    for idx, label in ((2, "ours"), (3, "Aer, defaults"), (4, "Aer, no fusion")):
        ax.semilogy(qs, [r[idx] * 1e3 for r in rows], marker="o", label=label)
    ax.semilogy(
        qs, [r[9] * 1e3 for r in rows], marker="o", linestyle="--", label="ours, estimated floor"
    )
    ax.set_title(
        f"Noisy density matrix, depth {args.depth}, p = {args.p}, {T} threads "
        f"(median of {args.repeat})"
    )
    ax.set_xlabel("qubits")
    ax.set_ylabel("milliseconds")
    ax.set_xticks(qs)
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    print(f"threads {T}, depth {args.depth}, sizes {args.sizes}", file=sys.stderr)
    model = aer_noise_model(args.p)
    kraus = depolarizing_kraus_flat(args.p)
    rows = []
    for n in sorted(args.sizes):
        rows.append(measure(n, model, [(q, kraus) for q in range(n)]))
    print_table(rows)
    if args.png:
        try:
            plot(rows, args.png)
            print(f"\nPlot: {args.png}", file=sys.stderr)
        except ImportError:
            print("matplotlib not installed: no plot", file=sys.stderr)


if __name__ == "__main__":
    main()
