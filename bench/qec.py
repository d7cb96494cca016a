"""Logical error rate and throughput of the two chain decoders against PyMatching.

Repetition codes of distance 5 to 25 under independent bit flips; every decoder sees the same
samples. Needs `pip install pymatching matplotlib`; not run by CI.

    PYTHONPATH=<build>/python python bench/qec.py [--samples 100000] [--out bench]
"""

import argparse
import time
from pathlib import Path

import numpy as np
import pymatching

import _ov_core as ov

DISTANCES = list(range(5, 26, 2))
PROBABILITIES = [0.01, 0.02, 0.05, 0.1, 0.15, 0.2]


def sample(d, p, shots, rng):
    errors = (rng.random((shots, d)) < p).astype(np.uint8)
    syndromes = errors[:, :-1] ^ errors[:, 1:]
    return errors, syndromes


def ours_logical_errors(decoder, errors, rows):
    """Corrections reproduce the syndrome, so the residual is all zeros or all ones: a
    logical error exactly when qubit 0 (and with it every qubit) stays flipped."""
    last = errors.shape[1] - 1
    failures = 0
    for err, row in zip(errors, rows):
        flips0 = int(err[0])
        flips_last = int(err[last])
        for q, _ in decoder.decode(row):
            if q == 0:
                flips0 ^= 1
            elif q == last:
                flips_last ^= 1
        if flips0 != flips_last:
            raise AssertionError("a correction left a non-trivial syndrome")
        failures += flips0
    return failures


def repetition_matching(d):
    h = np.zeros((d - 1, d), dtype=np.uint8)
    for s in range(d - 1):
        h[s, s] = h[s, s + 1] = 1
    return pymatching.Matching.from_check_matrix(h)


def timed(f):
    start = time.perf_counter()
    result = f()
    return result, time.perf_counter() - start


def best_of(f, repeats=3):
    # The machine is shared: the fastest of a few runs is the least disturbed one.
    return min(timed(f)[1] for _ in range(repeats))


def run(shots, seed):
    rng = np.random.default_rng(seed)
    table, speed = [], []
    for d in DISTANCES:
        greedy = ov.MWPMDecoder.for_repetition(d)
        union_find = ov.UnionFindDecoder.for_repetition(d)
        matching = repetition_matching(d)
        for p in PROBABILITIES:
            errors, syndromes = sample(d, p, shots, rng)
            rows = [r.tobytes() for r in syndromes]
            g, t_g = timed(lambda: ours_logical_errors(greedy, errors, rows))
            u, t_u = timed(lambda: ours_logical_errors(union_find, errors, rows))
            predictions, t_pm = timed(lambda: matching.decode_batch(syndromes))
            pm = int(np.count_nonzero(predictions[:, 0] ^ errors[:, 0]))
            table.append((d, p, g / shots, u / shots, pm / shots))
            speed.append((d, p, t_g / shots, t_u / shots, t_pm / shots))
            print(f"d={d:2} p={p:<5} greedy={g / shots:.5f} uf={u / shots:.5f} "
                  f"pymatching={pm / shots:.5f}", flush=True)
    return table, speed


def per_call_throughput(d, p, shots, seed):
    """Syndromes per second when each one crosses from Python on its own (best of three)."""
    rng = np.random.default_rng(seed)
    _, syndromes = sample(d, p, shots, rng)
    rows = [r.tobytes() for r in syndromes]
    out = {}
    for name, decoder in (("greedy", ov.MWPMDecoder.for_repetition(d)),
                          ("union-find", ov.UnionFindDecoder.for_repetition(d))):
        out[name] = shots / best_of(lambda: [decoder.decode(r) for r in rows])
    matching = repetition_matching(d)
    out["pymatching decode"] = shots / best_of(lambda: [matching.decode(s) for s in syndromes])
    out["pymatching decode_batch"] = shots / best_of(lambda: matching.decode_batch(syndromes))
    return out


def plot(table, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 3, figsize=(15, 4.5), sharey=True)
    titles = ["greedy pairing (MWPMDecoder)", "union-find (UnionFindDecoder)", "PyMatching"]
    for column, (ax, title) in enumerate(zip(axes, titles)):
        for d in DISTANCES:
            pts = [(p, row[2 + column]) for row in table for p in [row[1]] if row[0] == d]
            xs = [p for p, r in pts if r > 0]
            ys = [r for p, r in pts if r > 0]
            ax.loglog(xs, ys, marker="o", label=f"d={d}")
        ax.set_title(title)
        ax.set_xlabel("physical bit-flip probability p")
        ax.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel("logical error rate")
    axes[-1].legend(fontsize=7, ncol=2)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=int, default=100_000)
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--out", type=Path, default=Path(__file__).parent)
    args = parser.parse_args()

    table, speed = run(args.samples, args.seed)
    plot(table, args.out / "qec_logical_error.png")

    print(f"\nLogical error rate, {args.samples} samples per cell\n")
    print("| d | p | greedy | union-find | PyMatching |")
    print("|---|---|---|---|---|")
    for d, p, g, u, pm in table:
        print(f"| {d} | {p} | {g:.5f} | {u:.5f} | {pm:.5f} |")

    totals = np.array([row[2:] for row in speed]).mean(axis=0) * 1e6
    print("\nMean time per syndrome over the whole sweep, microseconds "
          "(ours: one Python call per syndrome, plus the residual check; PyMatching: decode_batch)")
    print(f"greedy {totals[0]:.2f} | union-find {totals[1]:.2f} | PyMatching batch {totals[2]:.3f}")

    print("\nSyndromes per second, one call per syndrome unless batched\n")
    print("| d | p | greedy | union-find | PyMatching decode | PyMatching decode_batch |")
    print("|---|---|---|---|---|---|")
    for d, p in ((5, 0.05), (25, 0.05), (25, 0.2)):
        r = per_call_throughput(d, p, args.samples, args.seed + 1)
        print(f"| {d} | {p} | {r['greedy']:,.0f} | {r['union-find']:,.0f} | "
              f"{r['pymatching decode']:,.0f} | {r['pymatching decode_batch']:,.0f} |")


if __name__ == "__main__":
    main()
