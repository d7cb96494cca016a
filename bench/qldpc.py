"""Quantum LDPC codes under code-capacity X noise: our BPOSDDecoder against the `ldpc` package's
BpOsdDecoder and BpDecoder (v2), every side decoding the same samples.

Codes: the [[144, 12, 12]] gross code (QECCode.bivariate_bicycle) and a hypergraph product of
a seeded random (3, 4)-regular classical code with itself. X errors of probability p on every
qubit; the Z checks' syndrome is decoded; a shot fails when the residual error flips a Z
logical. Both sides run min-sum with scaling 0.625, 50 iterations (parallel schedule) and
OSD-CS of order 7, or BP alone. Our side is `decode_batch` on --threads threads (1 by
default); ldpc's has no batch call for these decoders, so its side is a loop of `decode` over
the rows, which is how its users run it. Timing: bench/README, "How we time" (best of
--repeat, interleaved).

Needs `pip install ldpc matplotlib` (ldpc 2.4 was used); not run by CI.

    PYTHONPATH=build/python python bench/qldpc.py [--threads 1] [--shots 20000] [--repeat 3]
        [--dem-shots 5000] [--plot bench/qldpc.png]

A last row decodes a circuit-level detector error model (the rotated surface code's memory
experiment at d = 5) on both sides, to time the model path.
"""

import argparse
import math

from harness import interleaved_best, plot_path, table, threads_from_argv

if __name__ == "__main__":  # the thread count must be in place before the module loads
    threads_from_argv(1)

import _ov_core as ov  # noqa: E402
import numpy as np  # noqa: E402
from ldpc import BpDecoder, BpOsdDecoder  # noqa: E402

GROSS = ([(3, 0), (0, 1), (0, 2)], [(0, 3), (1, 0), (2, 0)])
SETTINGS = dict(max_iter=50, scaling=0.625, osd_order=7)


def regular_code(rows, cols, col_weight, seed):
    """A classical check matrix with col_weight ones per column, rows as even as chance allows."""
    rng = np.random.default_rng(seed)
    while True:
        h = np.zeros((rows, cols), dtype=np.uint8)
        for c in range(cols):
            load = h.sum(axis=1) + rng.random(rows)  # least loaded rows, ties at random
            h[np.argsort(load)[:col_weight], c] = 1
        if h.sum(axis=1).min() > 1:
            return h


def codes():
    hgp_seed = regular_code(12, 16, 3, seed=7)
    return [
        ("gross [[144,12,12]]", ov.QECCode.bivariate_bicycle(12, 6, *GROSS)),
        ("hypergraph product", ov.QECCode.hypergraph_product(hgp_seed, hgp_seed)),
    ]


def samples(code, p, shots, seed):
    h = code.check_matrix("Z")
    rng = np.random.default_rng(seed)
    errors = (rng.random((shots, code.n_data())) < p).astype(np.uint8)
    syndromes = (errors.astype(np.int64) @ h.T % 2).astype(np.uint8)
    return h, errors, syndromes


def failures(code, errors, estimates, syndromes, h, must_match=True):
    """Shots whose residual flips a Z logical; with must_match, every estimate must reproduce
    its syndrome."""
    if must_match:
        again = (estimates.astype(np.int64) @ h.T % 2).astype(np.uint8)
        if not np.array_equal(again, syndromes):
            raise AssertionError("an estimate does not reproduce its syndrome")
    residual = (errors ^ estimates).astype(np.int64)
    return int(np.count_nonzero((residual @ code.logicals("Z").T % 2).any(axis=1)))


def sides(h, p, osd):
    ours = ov.BPOSDDecoder(h, p, osd_method="osd_cs" if osd else "none", **SETTINGS)
    common = dict(
        error_rate=p,
        max_iter=SETTINGS["max_iter"],
        bp_method="minimum_sum",
        ms_scaling_factor=SETTINGS["scaling"],
        schedule="parallel",
    )
    if osd:
        peer = BpOsdDecoder(h, osd_method="osd_cs", osd_order=SETTINGS["osd_order"], **common)
    else:
        peer = BpDecoder(h, **common)
    return ours, peer


def compare(code, p, shots, repeat, osd, seed=1):
    """(ours, ldpc): each (failures, seconds of the best call)."""
    h, errors, syndromes = samples(code, p, shots, seed)
    ours, peer = sides(h, p, osd)
    best, warm = interleaved_best(
        {
            "ours": lambda: ours.decode_batch(syndromes),
            "ldpc": lambda: np.array([peer.decode(s) for s in syndromes], dtype=np.uint8),
        },
        repeat,
    )
    return {
        name: (failures(code, errors, warm[name], syndromes, h, must_match=osd), best[name])
        for name in ("ours", "ldpc")
    }


def compare_dem(text, shots, repeat, seed=1):
    """A detector error model read by BPOSDDecoder.from_dem (each error one column, its '^'
    parts together); ldpc gets the same columns and priors. Errors drawn column by column with
    NumPy; a shot fails when the predicted observable flips differ from the drawn ones."""
    ours = ov.BPOSDDecoder.from_dem(text, osd_method="osd_cs", **SETTINGS)
    h, obs, priors = ours.check_matrix(), ours.observable_matrix(), np.array(ours.priors())
    rng = np.random.default_rng(seed)
    errors = (rng.random((shots, h.shape[1])) < priors).astype(np.int64)
    syndromes = (errors @ h.T % 2).astype(np.uint8)
    flips = errors @ obs.T % 2
    peer = BpOsdDecoder(
        h,
        channel_probs=priors,
        max_iter=SETTINGS["max_iter"],
        bp_method="minimum_sum",
        ms_scaling_factor=SETTINGS["scaling"],
        schedule="parallel",
        osd_method="osd_cs",
        osd_order=SETTINGS["osd_order"],
    )
    best, warm = interleaved_best(
        {
            "ours": lambda: ours.decode_batch(syndromes),
            "ldpc": lambda: np.array([peer.decode(s) for s in syndromes], dtype=np.uint8),
        },
        repeat,
    )
    out = {}
    for name in ("ours", "ldpc"):
        est = warm[name].astype(np.int64)
        if not np.array_equal((est @ h.T % 2).astype(np.uint8), syndromes):
            raise AssertionError("an estimate does not reproduce its syndrome")
        out[name] = (int(np.count_nonzero(((est @ obs.T % 2) != flips).any(axis=1))), best[name])
    return h.shape, out


def stderr(fails, shots):
    p = fails / shots
    return math.sqrt(p * (1 - p) / shots)


def table_row(name, p, label, r, n):
    """A table row from both sides' (failures, seconds) over the same n shots."""
    (fo, to), (fl, tl) = r["ours"], r["ldpc"]
    se = math.hypot(stderr(fo, n), stderr(fl, n))
    return [
        name,
        p,
        label,
        f"{fo / n:.4f} ± {stderr(fo, n):.4f}",
        f"{fl / n:.4f} ± {stderr(fl, n):.4f}",
        f"{abs(fo - fl) / n / se:.2f}" if se > 0 else "0",
        f"{n / to:,.0f}",
        f"{n / tl:,.0f}",
        f"{tl / to:.1f}x",
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--shots", type=int, default=20000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dem-shots", type=int, default=5000)
    parser.add_argument("--plot", default=plot_path("qldpc.png"))
    args = parser.parse_args()

    rows = []
    for name, code in codes():
        print(f"{name}: n = {code.n_data()}, k = {code.n_logical()}", flush=True)
        for p in [0.05] if name.startswith("gross") else [0.02, 0.04]:
            for osd in (True, False):
                r = compare(code, p, args.shots, args.repeat, osd)
                label = "BP+OSD-CS(7)" if osd else "BP alone"
                rows.append(table_row(name, p, label, r, args.shots))
                print(rows[-1], flush=True)
    # Circuit-level noise: the rotated surface code's memory experiment, whose model has errors
    # of up to four detectors once the '^' parts are put together.
    for d, p in [(5, 0.004)]:
        circuit = ov.QECCode.surface(d).memory_circuit("Z", d, p, p, p, p)
        text = ov.MatchingGraph.circuit_to_dem(circuit)
        n = args.dem_shots
        shape, r = compare_dem(text, n, args.repeat)
        name = f"surface d={d} circuit model ({shape[0]} x {shape[1]})"
        rows.append(table_row(name, p, "BP+OSD-CS(7)", r, n))
        print(rows[-1], flush=True)
    header = [
        "code",
        "p",
        "decoder",
        "LER ours",
        "LER ldpc",
        "|diff| / SE",
        "ours shots/s",
        "ldpc shots/s",
        "speed-up",
    ]
    print(
        f"\n{args.shots} shots ({args.dem_shots} for the circuit model), {args.threads} "
        f"thread(s) on our side; best of {args.repeat}"
    )
    print(table(header, rows))
    if args.plot:
        plot(args.plot, max(args.shots // 2, 1000))


def plot(path, shots):
    """Logical error rate of the gross code against p, both sides, same samples."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    code = codes()[0][1]
    ps = [0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08]
    curves = {"ours": [], "ldpc": []}
    for p in ps:
        r = compare(code, p, shots, 0, True, seed=2)
        for name in curves:
            curves[name].append(r[name][0] / shots)
    fig, ax = plt.subplots(figsize=(5.5, 4))
    for name, marker in [("ours", "o"), ("ldpc", "x")]:
        rates = np.array(curves[name])
        err = np.sqrt(rates * (1 - rates) / shots)
        label = "BPOSDDecoder (ours)" if name == "ours" else "ldpc BpOsdDecoder"
        ax.errorbar(ps, rates, yerr=err, marker=marker, capsize=3, label=label)
    ax.set_yscale("log")
    ax.set_xlabel("physical X error rate p (code capacity)")
    ax.set_ylabel("logical error rate")
    ax.set_title(
        f"gross code [[144,12,12]]: min-sum 0.625, 50 iterations,\nOSD-CS order 7, {shots} shots a point",
        fontsize=10,
    )
    ax.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    print(f"plot: {path}")


if __name__ == "__main__":
    main()
