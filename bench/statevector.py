"""Statevector engine against Qiskit Aer's statevector method, in one run, same thread count.

  (a) Quantum Volume circuits (GateSequence.from_qv_circuit), Aer without fusion and with its
      defaults;
  (b) a layered circuit of H, RZ, CX, CZ and T gates, both Aer settings;
      each row of (a) and (b) also gives the passes over the state our sweep plan makes (planned
      and done, from build/bench/ov_sweeps) and the estimated floor: that many copies of the
      state at the measured copy bandwidth, plus the arithmetic of the same fused entries on
      cache-resident tiles (our kernels at their measured in-cache peak);
  (c) the bandwidth of one single-qubit gate pass on every qubit at the largest size (timed on
      the kernel by build/bench/ov_gate_pass), next to a copy of a buffer of the same size;
  (d) 1,000,000 shots and a 100-term Hamiltonian expectation value at 20 qubits.
The sides of each row are timed together (bench/README, "How we time").

Usage: python bench/statevector.py [--threads 2] [--sizes 16 20 22 24 26] [--depth 10]
       [--repeat-large 1] [--png bench/statevector.png]
Prints a Markdown table; bench/README.md keeps the latest one.
"""

import argparse
import os
import sys

from harness import aer_options, circuit_files, interleaved_best, plot_path, qiskit_circuit
from harness import run_native, set_threads

parser = argparse.ArgumentParser()
parser.add_argument("--threads", type=int, default=2)
parser.add_argument("--sizes", type=int, nargs="+", default=[16, 20, 22, 24, 26])
parser.add_argument("--depth", type=int, default=10, help="layers of (a) and (b)")
parser.add_argument(
    "--repeat-large",
    type=int,
    default=1,
    help="best of this many runs above 22 qubits (the machine's noise is larger than one run)",
)
parser.add_argument("--parts", default="abcd", help="which of (a) to (d) to run")
parser.add_argument(
    "--bandwidth-qubits",
    type=int,
    default=None,
    help="size for (c); default the largest of --sizes",
)
parser.add_argument("--png", default=plot_path("statevector.png"))
args = parser.parse_args()

T = set_threads(args.threads)  # before the module and the peers load their pools

import _ov_core as ov
import numpy as np
from qiskit.quantum_info import SparsePauliOp
from qiskit_aer import AerSimulator


def sweep_report(dag, repeat):
    """Passes over the state planned and made, and the in-cache arithmetic of the entries."""
    with circuit_files(dag) as (path,):
        return run_native("ov_sweeps", path, repeat)


def copy_bandwidth(n):
    """Bytes read + written per second by the best of a NumPy copy (1 and T threads) and an
    in-place read-and-write pass, on a buffer of 2^n amplitudes."""
    src = np.ones(2**n, dtype=np.complex128)
    dst = np.empty_like(src)
    # NumPy releases the interpreter lock while copying, so threads give a parallel copy.
    from concurrent.futures import ThreadPoolExecutor

    bounds = np.linspace(0, src.size, T + 1).astype(int)
    with ThreadPoolExecutor(T) as pool:

        def parallel_copy():
            list(
                pool.map(
                    lambda i: np.copyto(
                        dst[bounds[i] : bounds[i + 1]], src[bounds[i] : bounds[i + 1]]
                    ),
                    range(T),
                )
            )

        t, _ = interleaved_best({"one": lambda: np.copyto(dst, src), "all": parallel_copy}, 3)
    copy1, copyT = 2 * src.nbytes / t["one"], 2 * src.nbytes / t["all"]
    stream = run_native("ov_gate_pass", n, 3, 0)["stream"] * 1e9
    return copy1, copyT, stream


def repeats_for(n):
    return 5 if n <= 20 else (3 if n <= 22 else args.repeat_large)


def aer(fusion):
    return AerSimulator(method="statevector", fusion_enable=fusion, **aer_options(T))


def qv_dag(n, depth, seed):
    rng = np.random.default_rng(seed)
    perms = np.concatenate([rng.permutation(n) for _ in range(depth)]).astype(np.uint64)
    angles = rng.uniform(0, 2 * np.pi, depth * 4 * (n // 2))
    return ov.GateSequence.from_qv_circuit(n, 0, depth, perms, angles).to_dag()


def layered_dag(n, depth, seed):
    rng = np.random.default_rng(seed)
    dag = ov.QuantumDAG(n, 0)
    for layer in range(depth):
        for q in range(n):
            dag.add_gate("h", [q], [])
            dag.add_gate("rz", [q], [float(rng.uniform(0, 2 * np.pi))])
        for q in range(layer % 2, n - 1, 2):
            dag.add_gate("cx", [q, q + 1], [])
        for q in range(1 - layer % 2, n - 1, 2):
            dag.add_gate("cz", [q, q + 1], [])
        for q in range(n):
            dag.add_gate("t", [q], [])
    return dag


COPY = {}


def floor_of(n, report):
    """Sweeps x one copy of the state at the best measured bandwidth, plus the arithmetic."""
    if n not in COPY:
        COPY[n] = copy_bandwidth(n)
    best = max(COPY[n])
    return report["sweeps_done"] * 2 * 16 * 2**n / best + report["compute_seconds"]


def compare(kind, make):
    rows = []
    for n in args.sizes:
        dag = make(n)
        report = sweep_report(dag, repeats_for(n))
        floor = floor_of(n, report)
        qc = qiskit_circuit(n, dag.to_gate_records())
        qc.save_statevector()
        r = repeats_for(n)
        sims = {"aer_nofusion": aer(False), "aer_default": aer(True)}
        if n <= 20:  # same state from both: the circuits really are the same
            ours = dag.simulate()
            theirs = np.asarray(sims["aer_default"].run(qc).result().get_statevector())
            assert abs(np.vdot(ours, theirs)) > 1 - 1e-9, "states differ"
        sides = {k: lambda s=s, qc=qc: s.run(qc).result() for k, s in sims.items()}
        times, _ = interleaved_best({"ours": dag.simulate, **sides}, r)
        t_ours = times["ours"]
        rows.append((kind, n, t_ours, times["aer_nofusion"], times["aer_default"], report, floor))
        print(
            f"  {kind} n={n}: ours {t_ours:.4f}s, aer no fusion {times['aer_nofusion']:.4f}s, "
            f"aer default {times['aer_default']:.4f}s, sweeps {report['sweeps_done']}, "
            f"floor {floor:.4f}s",
            file=sys.stderr,
            flush=True,
        )
    return rows


def gate_pass_bandwidth(n):
    """One pass of a general single-qubit gate on every qubit, timed on the kernel alone."""
    report = run_native("ov_gate_pass", n, 5, *range(n))
    copy1, copyT, stream = COPY[n] if n in COPY else copy_bandwidth(n)
    out = [(int(q), gbs * 1e9) for q, gbs in report["pass"].items()]
    return out, copy1, copyT, stream


def sampling_and_expval(n=20, shots=1_000_000, terms=100):
    dag = layered_dag(n, 4, 7)
    qc = qiskit_circuit(n, dag.to_gate_records())
    qc_meas = qc.copy()
    qc_meas.measure_all()
    sim = aer(True)

    rng = np.random.default_rng(3)
    strings = [list(rng.integers(0, 4, n)) for _ in range(terms)]
    coefs = rng.normal(size=terms)
    ham = [([int(p) for p in s], float(c), 0.0) for s, c in zip(strings, coefs)]
    letters = "IXYZ"
    sparse = [
        ("".join(letters[p] for p in s if p), [q for q, p in enumerate(s) if p], c)
        for s, c in zip(strings, coefs)
    ]
    op = SparsePauliOp.from_sparse_list(sparse, num_qubits=n)
    qc_exp = qc.copy()
    qc_exp.save_expectation_value(op, list(range(n)))
    sv = dag.simulate()
    ours_value = ov.hamiltonian_expval(sv, ham)
    aer_value = sim.run(qc_exp).result().data()["expectation_value"]
    assert abs(ours_value - aer_value) < 1e-8, (ours_value, aer_value)
    qc_plain = qc.copy()
    qc_plain.save_statevector()
    t, _ = interleaved_best(
        {
            "ours sample": lambda: dag.simulate_and_sample(shots, 1),
            "aer sample": lambda: sim.run(qc_meas, shots=shots, seed_simulator=1).result(),
            "ours exp": lambda: ov.hamiltonian_expval(dag.simulate(), ham),
            "ours exp only": lambda: ov.hamiltonian_expval(sv, ham),
            "aer exp": lambda: sim.run(qc_exp).result(),
            "ours plain": dag.simulate,
            "aer plain": lambda: sim.run(qc_plain).result(),
        },
        3,
    )
    return {
        "sample": (t["ours sample"], t["aer sample"]),
        "exp": (t["ours exp"], t["aer exp"]),
        "exp_only": (t["ours exp only"], max(t["aer exp"] - t["aer plain"], 0.0)),
        "plain": (t["ours plain"], t["aer plain"]),
    }


def main():
    print(f"threads {T}, depth {args.depth}, sizes {args.sizes}", file=sys.stderr)
    rows = []
    if "a" in args.parts:
        rows += compare("QV", lambda n: qv_dag(n, args.depth, n))
    if "b" in args.parts:
        rows += compare("layered", lambda n: layered_dag(n, args.depth, n))
    bw_n = args.bandwidth_qubits or max(args.sizes)
    bw, copy1, copyT, stream = gate_pass_bandwidth(bw_n) if "c" in args.parts else ([], 1, 1, 1)
    se = sampling_and_expval() if "d" in args.parts else {}

    print(
        f"Threads: {T} for both sides; depth {args.depth}; best of 5/3/{args.repeat_large}, "
        "interleaved (n <= 20 / 22 / larger). Times in seconds; ratio = Aer time / our time "
        "(above 1: we are faster).\n"
    )
    print(
        "| circuit | qubits | ours | Aer no fusion | ratio | Aer default | ratio "
        "| entries | sweeps planned / done | floor | ours / floor |"
    )
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for kind, n, o, nf, df, rep_, fl in rows:
        print(
            f"| {kind} | {n} | {o:.4f} | {nf:.4f} | {nf / o:.2f} | {df:.4f} | {df / o:.2f} "
            f"| {rep_['entries']} | {rep_['sweeps_planned']} / {rep_['sweeps_done']} "
            f"| {fl:.4f} | {o / fl:.2f} |"
        )
    if rows:
        print("\nFloor parts (seconds): sweeps x one copy of the state, and the arithmetic:\n")
        print(
            "| circuit | qubits | memory | arithmetic | plan alone (native) | one pass per entry |"
        )
        print("|---|---|---|---|---|---|")
        for kind, n, o, nf, df, rep_, fl in rows:
            mem = fl - rep_["compute_seconds"]
            print(
                f"| {kind} | {n} | {mem:.4f} | {rep_['compute_seconds']:.4f} "
                f"| {rep_['seconds']:.4f} | {rep_['per_entry_seconds']:.4f} |"
            )
    if bw:
        n = bw_n
        print(f"\nOne single-qubit gate pass at {n} qubits (bytes read + written per second):\n")
        print("| qubit | GB/s | share of best copy | share of in-place pass |")
        print("|---|---|---|---|")
        best_copy = max(copy1, copyT)
        for q, b in bw:
            print(f"| {q} | {b / 1e9:.2f} | {b / best_copy:.0%} | {b / stream:.0%} |")
        print(
            f"\nCopy of the same buffer (NumPy): {copy1 / 1e9:.2f} GB/s on one thread, "
            f"{copyT / 1e9:.2f} GB/s on {T}; reading and writing it in place: "
            f"{stream / 1e9:.2f} GB/s on {T}.\n"
        )

    if se:
        print("| 20 qubits | ours | Aer | ratio |")
        print("|---|---|---|---|")
    labels = {
        "plain": "simulate (layered, depth 4)",
        "sample": "simulate + 1,000,000 shots",
        "exp": "simulate + 100-term Hamiltonian",
        "exp_only": "100-term Hamiltonian only",
    }
    for key, label in labels.items():
        if key not in se:
            continue
        o, a = se[key]
        ratio = f"{a / o:.2f}" if o > 0 and a > 0 else "n/a"
        print(f"| {label} | {o:.4f} | {a:.4f} | {ratio} |")

    if not rows:
        return
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        fig, axes = plt.subplots(1, 2, figsize=(11, 4.2))
        for ax, kind in zip(axes, ("QV", "layered")):
            sel = [r for r in rows if r[0] == kind]
            qs = [r[1] for r in sel]
            for idx, label in ((2, "ours"), (3, "Aer, no fusion"), (4, "Aer, defaults")):
                ax.semilogy(qs, [r[idx] for r in sel], marker="o", label=label)
            ax.semilogy(qs, [r[6] for r in sel], linestyle="--", label="estimated floor")
            ax.set_title(f"{kind} circuit, depth {args.depth}, {T} threads")
            ax.set_xlabel("qubits")
            ax.set_ylabel("seconds")
            ax.grid(True, which="both", alpha=0.3)
            ax.legend()
        fig.tight_layout()
        fig.savefig(args.png, dpi=110)
        print(f"\nPlot: {os.path.basename(args.png)}", file=sys.stderr)
    except ImportError:
        print("matplotlib not installed: no plot", file=sys.stderr)


if __name__ == "__main__":
    main()
