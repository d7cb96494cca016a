"""Logical error rate and throughput of the two chain decoders against PyMatching.

Repetition codes of distance 5 to 25 under independent bit flips; every decoder sees the same
samples. Needs `pip install pymatching matplotlib`; not run by CI.

    PYTHONPATH=<build>/python python bench/qec.py [--samples 100000] [--out bench]
"""

import argparse
import time
from pathlib import Path

import _ov_core as ov
import numpy as np
import pymatching

DISTANCES = list(range(5, 26, 2))
PROBABILITIES = [0.01, 0.02, 0.05, 0.1, 0.15, 0.2]


def sample(d, p, shots, rng):
    errors = (rng.random((shots, d)) < p).astype(np.uint8)
    syndromes = errors[:, :-1] ^ errors[:, 1:]
    return errors, syndromes


# Our rules: greedy pairing, union-find clusters, and the exact minimum-weight chain decoder.
OURS = [
    ("greedy", ov.MWPMDecoder, False),
    ("union-find", ov.UnionFindDecoder, False),
    ("exact", ov.MWPMDecoder, True),
]


def ours_logical_errors(decoder, errors, syndromes):
    """Corrections reproduce the syndrome, so each residual row is all zeros or all ones: a
    logical error exactly when qubit 0 (and with it every qubit) stays flipped."""
    residual = decoder.decode_batch(syndromes) ^ errors
    if np.any(residual[:, 0] != residual[:, -1]):
        raise AssertionError("a correction left a non-trivial syndrome")
    return int(np.count_nonzero(residual[:, 0]))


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
    table, disagreements = [], 0
    for d in DISTANCES:
        decoders = [cls.for_repetition(d, exact=exact) for _, cls, exact in OURS]
        matching = repetition_matching(d)
        for p in PROBABILITIES:
            errors, syndromes = sample(d, p, shots, rng)
            rates = [ours_logical_errors(dec, errors, syndromes) / shots for dec in decoders]
            predictions = matching.decode_batch(syndromes)
            pm = int(np.count_nonzero(predictions[:, 0] ^ errors[:, 0]))
            # The exact rule and minimum-weight matching differ only where two corrections of
            # equal weight exist (a tie), so their logical outcomes agree row by row elsewhere.
            exact_flips = decoders[2].decode_batch(syndromes)
            disagreements += int(np.count_nonzero(exact_flips[:, 0] != predictions[:, 0]))
            table.append((d, p, *rates, pm / shots))
            print(
                f"d={d:2} p={p:<5} "
                + " ".join(f"{name}={r:.5f}" for (name, _, _), r in zip(OURS, rates))
                + f" pymatching={pm / shots:.5f}",
                flush=True,
            )
    return table, disagreements


def batch_throughput(d, p, shots, seed):
    """Syndromes per second, everything in one batch call on both sides (best of three)."""
    rng = np.random.default_rng(seed)
    _, syndromes = sample(d, p, shots, rng)
    out = {}
    for name, cls, exact in OURS:
        decoder = cls.for_repetition(d, exact=exact)
        out[name] = shots / best_of(lambda decoder=decoder: decoder.decode_batch(syndromes))
    matching = repetition_matching(d)
    out["pymatching"] = shots / best_of(lambda: matching.decode_batch(syndromes))
    return out


def plot(table, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 4, figsize=(19, 4.5), sharey=True)
    titles = [
        "greedy pairing (MWPMDecoder)",
        "union-find (UnionFindDecoder)",
        "exact chain decoding (exact=True)",
        "PyMatching",
    ]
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

    table, disagreements = run(args.samples, args.seed)
    plot(table, args.out / "qec_logical_error.png")

    print(f"\nLogical error rate, {args.samples} samples per cell\n")
    print("| d | p | greedy | union-find | exact | PyMatching |")
    print("|---|---|---|---|---|---|")
    for d, p, g, u, e, pm in table:
        print(f"| {d} | {p} | {g:.5f} | {u:.5f} | {e:.5f} | {pm:.5f} |")
    cells = len(table) * args.samples
    print(
        f"\nexact vs PyMatching: {disagreements} of {cells} rows decide qubit 0 differently (ties)"
    )

    print("\nSyndromes per second, one decode_batch call on both sides\n")
    print("| d | p | greedy | union-find | exact | PyMatching | slowest ours / PyMatching |")
    print("|---|---|---|---|---|---|---|")
    for d, p in ((5, 0.05), (25, 0.05), (25, 0.2)):
        r = batch_throughput(d, p, args.samples, args.seed + 1)
        worst = min(r["greedy"], r["union-find"], r["exact"])
        print(
            f"| {d} | {p} | {r['greedy']:,.0f} | {r['union-find']:,.0f} | {r['exact']:,.0f} | "
            f"{r['pymatching']:,.0f} | {worst / r['pymatching']:.2f} |"
        )


if __name__ == "__main__":
    main()
