"""Circuit-level threshold of the rotated surface code: ours against stim + PyMatching.

Ours: the memory experiment our generator writes (`MatchingGraph.from_code_circuit`, Z basis,
rounds = d, the four noise parameters all set to p) decoded by the exact matcher through
`GraphDecoder.logical_error_rate`. Theirs: stim's generated `surface_code:rotated_memory_z` with
the same four parameters, sampled by stim and decoded by PyMatching. The two circuits schedule
their gates differently, so their thresholds need not agree to the last digit; the crossing of
each pair of neighbouring distances is found by linear interpolation between grid points.

Needs `pip install stim pymatching matplotlib`; not run by CI.

    PYTHONPATH=build/python python bench/qec_circuit_threshold.py [--shots 20000]
"""

import argparse
import math

from harness import plot_path, table, threads_from_argv

if __name__ == "__main__":
    threads_from_argv(1)

import _ov_core as ov  # noqa: E402
import numpy as np  # noqa: E402
import pymatching  # noqa: E402
from qec import memory_circuit  # noqa: E402


def ours(d, p, shots, seed):
    graph = ov.MatchingGraph.from_code_circuit(ov.QECCode.surface(d), "Z", d, p, p, p, p)
    errors, done = ov.GraphDecoder(graph, "matching").logical_error_rate(shots, seed=seed)
    return errors / done


def theirs(d, p, shots, seed):
    circuit = memory_circuit(d, p)  # stim's, rounds = d, the four parameters p
    matching = pymatching.Matching.from_detector_error_model(
        circuit.detector_error_model(decompose_errors=True)
    )
    det, obs = circuit.compile_detector_sampler(seed=seed).sample(shots, separate_observables=True)
    predicted = matching.decode_batch(det)
    return float(np.mean(np.any(predicted != obs, axis=1)))


def crossings(ps, rates, distances):
    """p where the curves of neighbouring distances cross (None if they do not in the grid)."""
    out = []
    for a, b in zip(distances, distances[1:]):
        diff = [rates[b][k] - rates[a][k] for k in range(len(ps))]
        found = None
        for k in range(len(ps) - 1):
            if diff[k] <= 0 < diff[k + 1] or diff[k] < 0 <= diff[k + 1]:
                t = -diff[k] / (diff[k + 1] - diff[k])
                found = ps[k] + t * (ps[k + 1] - ps[k])
                break
        out.append(((a, b), found))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--shots", type=int, default=20_000)
    ap.add_argument("--distances", type=int, nargs="+", default=[3, 5, 7])
    ap.add_argument(
        "--ps", type=float, nargs="+", default=[0.005, 0.006, 0.007, 0.008, 0.009, 0.010]
    )
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--png", default=plot_path("qec_circuit_threshold.png"))
    args = ap.parse_args()

    sides = {"ours": ours, "stim + PyMatching": theirs}
    rates = {name: {d: [] for d in args.distances} for name in sides}
    rows = []
    for d in args.distances:
        for p in args.ps:
            row = [d, p]
            for name, run in sides.items():
                rate = run(d, p, args.shots, args.seed)
                rates[name][d].append(rate)
                se = math.sqrt(rate * (1 - rate) / args.shots)
                row.append(f"{rate:.4f} ± {se:.4f}")
            rows.append(row)
            print(row, flush=True)
    print(f"\n{args.shots:,} shots per cell, rounds = d, all four noise parameters = p\n")
    print(table(["d", "p", "ours (exact matching)", "stim + PyMatching"], rows))
    print()
    for name in sides:
        found = crossings(args.ps, rates[name], args.distances)
        text = ", ".join(
            f"d={a}/{b}: {'none' if x is None else f'{100 * x:.3f}%'}" for (a, b), x in found
        )
        print(f"crossings, {name}: {text}")
    if args.png:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        fig, ax = plt.subplots(figsize=(7, 4.5))
        for name, style in zip(sides, ("-o", "--s")):
            for d in args.distances:
                ax.plot(args.ps, rates[name][d], style, label=f"{name}, d = {d}")
        ax.set_xlabel("p (all four noise parameters)")
        ax.set_ylabel("logical error rate (rounds = d)")
        ax.set_yscale("log")
        ax.legend(fontsize=7)
        ax.set_title("Rotated surface code, circuit-level noise")
        fig.tight_layout()
        fig.savefig(args.png, dpi=110)
        print(f"\nPlot: {args.png}")


if __name__ == "__main__":
    main()
