"""QEC decoders and samplers against PyMatching and stim; every side sees the same samples.

Part "chain": the two chain decoders on repetition codes of distance 5 to 25 under independent
bit flips, logical error rate and throughput against PyMatching.

Part "matching": the exact matching GraphDecoder (method='matching') on the same circuits:
decode_batch throughput against PyMatching's decode_batch at d = 5 to 25, p = 0.001 and 0.005,
and logical error rates with their standard errors at d = 5, 9, 13, p = 0.005.

Part "graph": the union-find GraphDecoder on stim's rotated surface-code memory circuits
(rounds = d, circuit noise p on every gate, reset, measurement and idle round): decode_batch
throughput against PyMatching's decode_batch at p = 0.001, logical error rates at p = 0.005,
MatchingGraph.sample against stim's samplers, logical_error_rate against stim sampling plus
PyMatching decoding, and the code-capacity threshold (plot: qec_threshold.png). The sides of a
row are timed together (bench/README, "How we time"; best of --repeat); --threads sets the
thread count for our side (PyMatching and stim use one thread).

Needs `pip install pymatching stim matplotlib`; not run by CI.

    PYTHONPATH=<build>/python python bench/qec.py [--parts chain,graph,matching] [--threads 1]
        [--samples 100000] [--out bench]
"""

import argparse
from pathlib import Path

from harness import interleaved_best, threads_from_argv

if __name__ == "__main__":  # the thread count must be in place before the module loads
    threads_from_argv(1)

import _ov_core as ov  # noqa: E402
import numpy as np  # noqa: E402
import pymatching  # noqa: E402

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


def batch_throughput(d, p, shots, seed, repeat):
    """Syndromes per second, everything in one batch call on both sides."""
    rng = np.random.default_rng(seed)
    _, syndromes = sample(d, p, shots, rng)
    sides = {}
    for name, cls, exact in OURS:
        sides[name] = cls.for_repetition(d, exact=exact).decode_batch
    sides["pymatching"] = repetition_matching(d).decode_batch
    t, _ = interleaved_best({name: lambda f=f: f(syndromes) for name, f in sides.items()}, repeat)
    return {name: shots / seconds for name, seconds in t.items()}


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

# ---- graph part: the union-find GraphDecoder and the native sampler ----

THROUGHPUT = {5: 200_000, 9: 60_000, 11: 40_000, 15: 15_000, 21: 6_000, 25: 4_000}
SAMPLER = {11: 100_000, 15: 40_000, 25: 10_000}


def memory_circuit(d, p, rounds=None):
    import stim

    return stim.Circuit.generated(
        "surface_code:rotated_memory_z",
        distance=d,
        rounds=d if rounds is None else rounds,
        after_clifford_depolarization=p,
        before_round_data_depolarization=p,
        before_measure_flip_probability=p,
        after_reset_flip_probability=p,
    )


def both_decoders(circuit):
    dem = circuit.detector_error_model(decompose_errors=True)
    graph = ov.MatchingGraph.from_dem(str(dem))
    return dem, graph, ov.GraphDecoder(graph), pymatching.Matching.from_detector_error_model(dem)


def misses(predicted, obs):
    return int(np.count_nonzero(np.any(predicted != obs, axis=1)))


def decode_rows(args):
    print(f"\nUnion-find decode_batch against PyMatching, p = 0.001, {args.threads} thread(s)\n")
    print("| d | detectors | events/shot | shots | ours shots/s | PyMatching shots/s | ratio |")
    print("|---|---|---|---|---|---|---|")
    for d, shots in THROUGHPUT.items():
        circuit = memory_circuit(d, 0.001)
        dem, _, ours, theirs = both_decoders(circuit)
        det, _ = circuit.compile_detector_sampler(seed=d).sample(
            shots, bit_packed=True, separate_observables=True
        )
        events = np.unpackbits(det, axis=1).sum() / shots
        t, _ = interleaved_best(
            {
                "ours": lambda: ours.decode_batch(det, bit_packed=True),
                "pm": lambda: theirs.decode_batch(det, bit_packed_shots=True),
            },
            args.repeat,
        )
        t_ours, t_pm = t["ours"], t["pm"]
        print(
            f"| {d} | {dem.num_detectors} | {events:.1f} | {shots} | {shots / t_ours:,.0f} | "
            f"{shots / t_pm:,.0f} | {t_pm / t_ours:.2f} |",
            flush=True,
        )


def accuracy_rows(args):
    print("\nLogical error rate on the same samples, p = 0.005\n")
    print("| d | shots | ours | PyMatching | ours / PyMatching |")
    print("|---|---|---|---|---|")
    for d, shots in ((5, 400_000), (9, 200_000)):
        circuit = memory_circuit(d, 0.005)
        _, _, ours, theirs = both_decoders(circuit)
        det, obs = circuit.compile_detector_sampler(seed=100 + d).sample(
            shots, bit_packed=True, separate_observables=True
        )
        truth = obs.astype(np.uint8)
        a = misses(ours.decode_batch(det, bit_packed=True), truth)
        b = misses(theirs.decode_batch(det, bit_packed_shots=True), truth)
        print(f"| {d} | {shots} | {a / shots:.5f} | {b / shots:.5f} | {a / b:.2f} |", flush=True)


def sampler_rows(args):
    print(f"\nSampling detection events, bit-packed, p = 0.001, {args.threads} thread(s)\n")
    print("| d | shots | ours shots/s | stim circuit sampler | stim DEM sampler | ratios |")
    print("|---|---|---|---|---|---|")
    for d, shots in SAMPLER.items():
        circuit = memory_circuit(d, 0.001)
        dem, graph, _, _ = both_decoders(circuit)
        csampler = circuit.compile_detector_sampler(seed=1)
        dsampler = dem.compile_sampler(seed=1)
        t, _ = interleaved_best(
            {
                "ours": lambda: graph.sample(shots, seed=1, bit_packed=True),
                "circuit": lambda: csampler.sample(
                    shots, bit_packed=True, separate_observables=True
                ),
                "dem": lambda: dsampler.sample(shots, bit_packed=True),
            },
            args.repeat,
        )
        t_ours, t_c, t_d = t["ours"], t["circuit"], t["dem"]
        print(
            f"| {d} | {shots} | {shots / t_ours:,.0f} | {shots / t_c:,.0f} | {shots / t_d:,.0f} | "
            f"{t_c / t_ours:.2f}x, {t_d / t_ours:.2f}x |",
            flush=True,
        )


def rate_rows(args):
    print(f"\nlogical_error_rate against stim sampling + PyMatching, {args.threads} thread(s)\n")
    print("| d | p | shots | ours: errors, shots/s | stim + PyMatching: errors, shots/s | ratio |")
    print("|---|---|---|---|---|---|")
    for d, p, shots in ((11, 0.001, 40_000), (11, 0.003, 40_000)):
        circuit = memory_circuit(d, p)
        _, _, ours, theirs = both_decoders(circuit)
        sampler = circuit.compile_detector_sampler(seed=3)

        def peer():
            det, obs = sampler.sample(shots, bit_packed=True, separate_observables=True)
            return misses(theirs.decode_batch(det, bit_packed_shots=True), obs.astype(np.uint8))

        t, out = interleaved_best(
            {"ours": lambda: ours.logical_error_rate(shots, seed=3), "peer": peer}, args.repeat
        )
        t_ours, t_peer = t["ours"], t["peer"]
        a, b = out["ours"][0], peer()
        print(
            f"| {d} | {p} | {shots} | {a}, {shots / t_ours:,.0f} | {b}, {shots / t_peer:,.0f} | "
            f"{t_peer / t_ours:.2f} |",
            flush=True,
        )


def crossing(ps, low, high):
    """Where the larger distance's curve drops below the smaller one's (linear in between)."""
    diff = np.asarray(high) - np.asarray(low)
    for k in range(len(ps) - 1):
        if diff[k] < 0 <= diff[k + 1]:
            return ps[k] + (ps[k + 1] - ps[k]) * (-diff[k]) / (diff[k + 1] - diff[k])
    return float("nan")


def threshold_rows(args):
    distances = [5, 9, 13, 17]
    ps = [0.08, 0.085, 0.09, 0.095, 0.1, 0.105, 0.11]
    shots, peer_shots = 100_000, 20_000
    ours, peer = {}, {}
    for d in distances:
        code = ov.QECCode.surface(d)
        h = code.check_matrix("X")
        faults = code.logicals("X")
        ours[d], peer[d] = [], []
        for p in ps:
            graph = ov.MatchingGraph.from_code(code, "X", p)
            errors, run = ov.GraphDecoder(graph).logical_error_rate(shots, seed=int(p * 1e4) + d)
            ours[d].append(errors / run)
            w = np.log((1 - p) / p)
            m = pymatching.Matching.from_check_matrix(
                h, weights=w, faults_matrix=faults, merge_strategy="independent"
            )
            det, obs = graph.sample(peer_shots, seed=7)
            peer[d].append(misses(m.decode_batch(det), obs) / peer_shots)
    print(f"\nCode capacity, surface code X basis, {shots} shots (PyMatching {peer_shots})\n")
    print("| p | " + " | ".join(f"d={d} ours / PyMatching" for d in distances) + " |")
    print("|---|" + "---|" * len(distances))
    for k, p in enumerate(ps):
        cells = " | ".join(f"{ours[d][k]:.4f} / {peer[d][k]:.4f}" for d in distances)
        print(f"| {p} | {cells} |")
    pairs = list(zip(distances, distances[1:]))
    for name, table in (("ours", ours), ("PyMatching", peer)):
        xs = [crossing(ps, table[a], table[b]) for a, b in pairs]
        cells = ", ".join(f"d={a}/{b}: {x:.4f}" for (a, b), x in zip(pairs, xs))
        print(f"crossings {name}: {cells}")
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(7, 5))
    for d in distances:
        line = ax.plot(ps, ours[d], marker="o", label=f"union-find d={d}")[0]
        ax.plot(ps, peer[d], ls="--", color=line.get_color(), alpha=0.6, label=f"PyMatching d={d}")
    ax.set_xlabel("physical error probability p (independent Z errors)")
    ax.set_ylabel("logical error rate")
    ax.set_title("Rotated surface code, code capacity")
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize=7, ncol=2)
    fig.tight_layout()
    fig.savefig(args.out / "qec_threshold.png", dpi=110)


# ---- matching part: exact minimum-weight matching against PyMatching ----

MATCHING_SHOTS = {
    0.001: {5: 100_000, 9: 30_000, 13: 10_000, 17: 4_000, 21: 2_000, 25: 1_000},
    0.005: {5: 30_000, 9: 6_000, 13: 2_000, 17: 800, 21: 400, 25: 200},
}


def matching_decode_rows(args):
    print(f"\nExact matching decode_batch against PyMatching, {args.threads} thread(s)\n")
    print("| d | p | events/shot | shots | ours shots/s | PyMatching shots/s | ratio | disagree |")
    print("|---|---|---|---|---|---|---|---|")
    for p, table in MATCHING_SHOTS.items():
        for d, shots in table.items():
            circuit = memory_circuit(d, p)
            dem = circuit.detector_error_model(decompose_errors=True)
            ours = ov.GraphDecoder(ov.MatchingGraph.from_dem(str(dem)), "matching")
            theirs = pymatching.Matching.from_detector_error_model(dem)
            det, _ = circuit.compile_detector_sampler(seed=d).sample(
                shots, bit_packed=True, separate_observables=True
            )
            events = np.unpackbits(det, axis=1).sum() / shots
            t, out = interleaved_best(
                {
                    "ours": lambda: ours.decode_batch(det, bit_packed=True),
                    "pm": lambda: theirs.decode_batch(det, bit_packed_shots=True),
                },
                args.repeat,
            )
            # Equal-weight corrections may flip the observable differently (ties).
            disagree = int(np.count_nonzero(np.any(out["ours"] != out["pm"], axis=1)))
            print(
                f"| {d} | {p} | {events:.1f} | {shots} | {shots / t['ours']:,.0f} | "
                f"{shots / t['pm']:,.0f} | {t['pm'] / t['ours']:.2f} | {disagree} |",
                flush=True,
            )


def matching_accuracy_rows(args):
    print("\nLogical error rate of exact matching on the same samples, p = 0.005\n")
    print("| d | shots | ours | PyMatching | difference / standard error |")
    print("|---|---|---|---|---|")
    for d, shots in ((5, 200_000), (9, 60_000), (13, 20_000)):
        circuit = memory_circuit(d, 0.005)
        dem = circuit.detector_error_model(decompose_errors=True)
        ours = ov.GraphDecoder(ov.MatchingGraph.from_dem(str(dem)), "matching")
        theirs = pymatching.Matching.from_detector_error_model(dem)
        det, obs = circuit.compile_detector_sampler(seed=200 + d).sample(
            shots, bit_packed=True, separate_observables=True
        )
        truth = obs.astype(np.uint8)
        a = misses(ours.decode_batch(det, bit_packed=True), truth) / shots
        b = misses(theirs.decode_batch(det, bit_packed_shots=True), truth) / shots
        se = np.sqrt((a * (1 - a) + b * (1 - b)) / shots)
        print(
            f"| {d} | {shots} | {a:.5f} ± {np.sqrt(a * (1 - a) / shots):.5f} | "
            f"{b:.5f} ± {np.sqrt(b * (1 - b) / shots):.5f} | {(a - b) / se:+.2f} |",
            flush=True,
        )


def matching_part(args):
    matching_decode_rows(args)
    matching_accuracy_rows(args)


def graph_part(args):
    decode_rows(args)
    accuracy_rows(args)
    sampler_rows(args)
    rate_rows(args)
    threshold_rows(args)



def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--parts", default="chain,graph,matching")
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--samples", type=int, default=100_000)
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--out", type=Path, default=Path(__file__).parent)
    args = parser.parse_args()
    parts = args.parts.split(",")
    if "chain" in parts:
        chain_part(args)
    if "graph" in parts:
        graph_part(args)
    if "matching" in parts:
        matching_part(args)


def chain_part(args):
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
        r = batch_throughput(d, p, args.samples, args.seed + 1, args.repeat)
        worst = min(r["greedy"], r["union-find"], r["exact"])
        print(
            f"| {d} | {p} | {r['greedy']:,.0f} | {r['union-find']:,.0f} | {r['exact']:,.0f} | "
            f"{r['pymatching']:,.0f} | {worst / r['pymatching']:.2f} |"
        )


if __name__ == "__main__":
    main()
