"""Noisy shot sampling against Qiskit Aer's noisy sampling and against our own ideal sampling.

The circuit: 14 qubits, 30 layers of RY on every qubit (random angles) followed by a chain of CX
(0-1, 1-2, ..., 12-13): 420 RY and 390 CX. Noise: a single-qubit depolarizing channel of
probability p, E(rho) = (1 - p) rho + p I/2, after every operation on each of its qubits (our
noise_ops follow every operation that touches their qubit, so the RY gates get it too; Aer's
NoiseModel gets depolarizing_error(p, 1) on ry and its tensor square on cx to match). 10,000
shots at p = 1e-4, 1e-3 and 1e-2.

Ours: QuantumDAG.simulate_and_sample_noisy; the number of distinct trajectories it simulated
comes from build/bench/ov_trajectories on the same circuit, seed and noise. Aer: AerSimulator with
the NoiseModel, its default (automatic) method, running a circuit transpiled once (optimization
level 0, checked to keep every gate). Aer simulates each shot on its own (about 40 ms a shot
here), so each of its calls runs --aer-shots shots (default 1,000), and its time for --shots is
that time scaled by shots / aer-shots; the table gives both. Ideal: our
simulate_and_sample on the same circuit. Our counts are checked against Aer's on the per-qubit
marginals (within 5 standard errors of the difference).

Ours, ideal and Aer are timed together (bench/README, "How we time"; best of --repeat).

Usage: PYTHONPATH=build/python python bench/noisy_sampling.py [--threads 2] [--repeat 3]
       [--ps 1e-4 1e-3 1e-2] [--shots 10000]
Prints a Markdown table (ratio = their time / ours: above 1 means we are faster).
"""

import argparse
import sys

from harness import aer_options, circuit_files, interleaved_best, qiskit_circuit
from harness import run_native, set_threads

parser = argparse.ArgumentParser()
parser.add_argument("--threads", type=int, default=2)
parser.add_argument("--qubits", type=int, default=14)
parser.add_argument("--layers", type=int, default=30)
parser.add_argument("--shots", type=int, default=10_000)
parser.add_argument("--ps", type=float, nargs="+", default=[1e-4, 1e-3, 1e-2])
parser.add_argument("--repeat", type=int, default=3)
parser.add_argument("--aer-shots", type=int, default=1000)
parser.add_argument("--seed", type=int, default=1)
args = parser.parse_args()

set_threads(args.threads)  # before the module and the peers load their pools

import _ov_core as ov
import numpy as np
import qiskit_aer
from noise_channels import depolarizing_kraus_flat
from qiskit import transpile
from qiskit_aer import AerSimulator
from qiskit_aer.noise import NoiseModel, depolarizing_error

def circuit(n, layers, seed):
    rng = np.random.default_rng(seed)
    dag = ov.QuantumDAG(n, 0)
    for _ in range(layers):
        for q in range(n):
            dag.add_gate("ry", [q], [float(rng.uniform(0, 2 * np.pi))])
        for q in range(n - 1):
            dag.add_gate("cx", [q, q + 1], [])
    return dag


def marginals(counts, n):
    m = np.zeros(n)
    total = sum(counts.values())
    for key, c in counts.items():
        key = key.replace(" ", "")
        for q in range(n):
            m[q] += c * (key[n - 1 - q] == "1")
    return m / total


def trajectories(dag, p):
    with circuit_files(dag) as (path,):
        return run_native("ov_trajectories", path, args.shots, args.seed, p)


def main():
    n = args.qubits
    dag = circuit(n, args.layers, args.seed)
    records = dag.to_gate_records()
    qc = qiskit_circuit(n, records, measure=True)
    ops = dict(qc.count_ops())
    rows = []
    for p in args.ps:
        noise = [(q, depolarizing_kraus_flat(p)) for q in range(n)]
        one = depolarizing_error(p, 1)
        model = NoiseModel()
        model.add_all_qubit_quantum_error(one, ["ry"])
        model.add_all_qubit_quantum_error(one.tensor(one), ["cx"])
        sim = AerSimulator(noise_model=model, **aer_options(args.threads))
        tqc = transpile(qc, sim, optimization_level=0)
        assert dict(tqc.count_ops()) == ops, (ops, tqc.count_ops())
        fns = {
            "ours": lambda: dag.simulate_and_sample_noisy(args.shots, args.seed, noise),
            "ideal": lambda: dag.simulate_and_sample(args.shots, args.seed),
            "aer_measured": lambda: sim.run(
                tqc, shots=args.aer_shots, seed_simulator=args.seed
            ).result(),
        }
        times, warm = interleaved_best(fns, args.repeat)
        aer_result = warm["aer_measured"]
        times["aer"] = times["aer_measured"] * args.shots / args.aer_shots
        method = aer_result.results[0].metadata.get("method", "?")
        ours_m = marginals(warm["ours"], n)
        aer_m = marginals(aer_result.get_counts(), n)
        var = np.maximum(ours_m * (1 - ours_m), 1e-4)
        se = np.sqrt(var * (1 / args.shots + 1 / args.aer_shots))
        worst = float(np.max(np.abs(ours_m - aer_m) / se))
        assert worst < 5, f"p = {p}: marginals differ by {worst:.1f} standard errors"
        report = trajectories(dag, p)
        rows.append((p, times, method, report, worst))
        print(
            f"  p={p:g}: ours {times['ours'] * 1e3:.1f} ms ({report['trajectories']} "
            f"trajectories), ideal {times['ideal'] * 1e3:.1f} ms, Aer ({method}) "
            f"{times['aer_measured'] * 1e3:.1f} ms for {args.aer_shots} shots",
            file=sys.stderr,
            flush=True,
        )
    print(
        f"Aer {qiskit_aer.__version__}, threads {args.threads}, {n} qubits, {ops.get('ry', 0)} RY "
        f"and {ops.get('cx', 0)} CX, depolarizing p after every operation on each of its qubits, "
        f"{args.shots} shots (best of {args.repeat}, interleaved, after one warm-up; Aer: calls of "
        f"{args.aer_shots} shots, scaled). Times in milliseconds.\n"
    )
    print(
        f"| p | ours (ms) | trajectories | Aer, {args.aer_shots} shots (ms) | Aer, scaled (ms) "
        "| Aer method | Aer / ours | ideal (ms) | ours / ideal | marginals (max std. err.) |"
    )
    print("|---|---|---|---|---|---|---|---|---|---|")
    for p, t, method, report, worst in rows:
        print(
            f"| {p:g} | {t['ours'] * 1e3:.1f} | {report['trajectories']} "
            f"| {t['aer_measured'] * 1e3:.1f} | {t['aer'] * 1e3:.1f} | {method} "
            f"| {t['aer'] / t['ours']:.1f}x | {t['ideal'] * 1e3:.1f} "
            f"| {t['ours'] / t['ideal']:.1f}x | {worst:.1f} |"
        )


if __name__ == "__main__":
    main()
