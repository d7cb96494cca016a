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

Ours, Aer and Aer without fusion are timed together (bench/README, "How we time"; best of
--repeat).

Usage: PYTHONPATH=build/python python bench/density.py [--threads 2] [--sizes 6 7 8 ... 13]
       [--depth 10] [--repeat 5] [--p 0.01] [--png bench/density.png]
Prints a Markdown table (ratio = Aer time / ours: above 1 means we are faster) and writes a plot
of time against qubits; bench/README.md keeps the latest table.
"""

import argparse
import sys

from harness import aer_options, circuit_files, interleaved_best, qiskit_circuit
from harness import plot_path, run_native, set_threads

parser = argparse.ArgumentParser()
parser.add_argument("--threads", type=int, default=2)
parser.add_argument("--sizes", type=int, nargs="+", default=list(range(6, 14)))
parser.add_argument("--depth", type=int, default=10, help="layers of rotations and cx")
parser.add_argument("--repeat", type=int, default=5, help="timed calls per side (best)")
parser.add_argument("--p", type=float, default=0.01, help="depolarizing probability")
parser.add_argument("--seed", type=int, default=1)
parser.add_argument("--tol", type=float, default=1e-10, help="largest |rho_ours - rho_Aer|")
parser.add_argument("--png", default=plot_path("density.png"))
args = parser.parse_args()

T = set_threads(args.threads)  # before the module and the peers load their pools

import _ov_core as ov
import numpy as np
import qiskit_aer
from noise_channels import depolarizing_kraus_flat
from qiskit import transpile
from qiskit_aer import AerSimulator
from qiskit_aer.noise import NoiseModel, depolarizing_error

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


def aer_density(result):
    return np.asarray(result.data()["density_matrix"])


def sweep_report(dag):
    """Sweeps planned and made for the density list, and its in-cache arithmetic."""
    with circuit_files(dag) as (path,):
        return run_native("ov_sweeps", path, args.repeat, 16, "--density", args.p)


def floor_of(n, report):
    """Sweeps x one copy of the 4^n entries at the best measured bandwidth, plus arithmetic."""
    bw = run_native("ov_gate_pass", 2 * n, 3, 0)
    best = max(bw["copy"], bw["stream"]) * 1e9
    return report["sweeps_done"] * 2 * 16 * 4**n / best + report["compute_seconds"]


def measure(n, model, noise_ops):
    dag = layered_dag(n, args.depth, args.seed + n)
    qc = qiskit_circuit(n, dag.to_gate_records())
    qc.save_density_matrix()
    sims = {
        "aer": AerSimulator(method="density_matrix", noise_model=model, **aer_options(T)),
        "aer_nofusion": AerSimulator(
            method="density_matrix", noise_model=model, fusion_enable=False, **aer_options(T)
        ),
    }
    tqc = transpile(qc, sims["aer"], optimization_level=0)
    assert dict(tqc.count_ops()) == dict(qc.count_ops()), (qc.count_ops(), tqc.count_ops())

    fns = {"ours": lambda: dag.simulate_dm_noisy(noise_ops)}
    for key, sim in sims.items():
        fns[key] = lambda sim=sim: sim.run(tqc, shots=1).result()
    times, warm = interleaved_best(fns, args.repeat)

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
        f"each of its qubits; best of {args.repeat}, interleaved, after one warm-up. Times in "
        "milliseconds; "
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
        f"(best of {args.repeat})"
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
