"""Stabilizer tableau sampling against stim, in one process.

Circuits: GHZ (H on qubit 0, then a CX chain) and random Clifford circuits of 5n gates drawn
uniformly from H, S, SDG, X, Y, Z, SX, CX, CZ, CY, SWAP (two-qubit gates on a random pair of
distinct qubits), on n qubits; every qubit is measured at the end.

Ours: StabilizerTableau.from_gate_list(n, gates) (timed on its own), then sample(shots, seed),
which returns a dict from bit string (qubit 0 the first character) to count.

stim, two paths on the same circuit, both ending in the same dict:
  (a) shot by shot: a TableauSimulator holding the final state (prepared once, untimed), copied
      for every shot, measure_many over all qubits, the key string built and counted; this is
      what a procedure that measures a tableau once per shot costs. When the projected time of
      its calls (warm-up and --repeat timed) exceeds --loop-budget seconds, each call runs fewer
      shots and the time is scaled linearly to --shots (the table says how many ran);
  (b) compiled: circuit.compile_sampler().sample(shots) from the stim circuit (compilation
      counted, as it is where stim simulates the circuit once), plus the counts dict built
      from the returned bool array (counted too).

Before timing, a small case (GHZ and a random circuit on --check-qubits qubits) must give the
same set of keys on both sides; at every benchmark size the GHZ keys must be exactly the all-0
and all-1 strings, and on the random circuits the qubits that never vary must be the same
qubits, with the same values, on both sides. Every benchmark circuit is also sampled by the
native driver build/bench/ov_stabilizer_check, which compares our sampler with the procedure it
replaced (a clone of the tableau measured per shot) on --exact-shots shots: the counts must be
equal bit for bit. The driver also times finding the outcome forms (the part of our sampling
that runs once per call, before any shot).

Ours, (a), (b) and the parts of (b) are timed together (bench/README, "How we time"; best of
--repeat).

Usage: PYTHONPATH=build/python python bench/stabilizer.py [--sizes 100,500,1000]
       [--shots 10000] [--repeat 3] [--loop-budget 60]
Prints Markdown tables (ratio = stim time / ours: above 1 means we are faster) and writes a plot
(default bench/stabilizer.png).
"""

import argparse
import random
import tempfile
import time
from collections import Counter

import _ov_core as ov
import numpy as np
import stim
from harness import int_list, interleaved_best, plot_path, run_native

SIZES = (100, 500, 1000)
ONE_QUBIT = ("H", "S", "SDG", "X", "Y", "Z", "SX")
TWO_QUBIT = ("CX", "CZ", "CY", "SWAP")
STIM_NAME = {"SDG": "S_DAG", "SX": "SQRT_X"}


def ghz_gates(n):
    return [("H", [0])] + [("CX", [q, q + 1]) for q in range(n - 1)]


def random_clifford_gates(n, n_gates, seed):
    rng = random.Random(seed)
    names = ONE_QUBIT + TWO_QUBIT
    gates = []
    for _ in range(n_gates):
        name = rng.choice(names)
        if name in TWO_QUBIT:
            gates.append((name, rng.sample(range(n), 2)))
        else:
            gates.append((name, [rng.randrange(n)]))
    return gates


def stim_circuit(gates, n, measure):
    circuit = stim.Circuit()
    for name, qubits in gates:
        circuit.append(STIM_NAME.get(name, name), qubits)
    if measure:
        circuit.append("M", range(n))
    return circuit


def counts_from_bools(bits):
    """The counts dict of a (shots, n) bool array, keyed like ours (qubit 0 first)."""
    shots, n = bits.shape
    # One byte per bit, already the ASCII digit, so each row slices out as its key.
    text = (bits.view(np.uint8) + ord("0")).tobytes()
    rows = Counter(text[i * n : (i + 1) * n] for i in range(shots))
    return {key.decode("ascii"): count for key, count in rows.items()}


def stim_compiled(circuit, shots):
    return counts_from_bools(circuit.compile_sampler().sample(shots))


def stim_loop(sim, n, shots):
    counts = {}
    qubits = range(n)
    for _ in range(shots):
        bits = sim.copy().measure_many(*qubits)
        key = "".join(["1" if b else "0" for b in bits])
        counts[key] = counts.get(key, 0) + 1
    return counts


def fixed_bits(counts):
    """{qubit: value} for the qubits with the same value in every sampled key."""
    keys = list(counts)
    n = len(keys[0])
    rows = np.frombuffer("".join(keys).encode("ascii"), dtype=np.uint8).reshape(len(keys), n)
    same = (rows == rows[0]).all(axis=0)
    return {int(q): chr(rows[0, q]) for q in np.flatnonzero(same)}


def check_small(n, shots, seed):
    """Same set of keys from ours and stim's compiled sampler on small circuits."""
    for label, gates in (
        ("GHZ", ghz_gates(n)),
        ("random", random_clifford_gates(n, 5 * n, seed)),
    ):
        ours = ov.StabilizerTableau.from_gate_list(n, gates).sample(shots, seed)
        theirs = stim_compiled(stim_circuit(gates, n, measure=True), shots)
        assert set(ours) == set(theirs), (label, sorted(ours), sorted(theirs))
        assert sum(ours.values()) == shots == sum(theirs.values())
        print(f"check {label}, {n} qubits, {shots} shots: {len(ours)} keys on both sides, same set")


def exact_against_cloning(gates, n, shots, seed):
    """The native driver's comparison of our sampler with the clone-per-shot procedure."""
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
        f.write(f"{n}\n" + "".join(f"{name} {' '.join(map(str, q))}\n" for name, q in gates))
        f.flush()
        report = run_native("ov_stabilizer_check", f.name, shots, seed)
    assert report["equal"], report
    return report


def measure(label, gates, n, shots, repeat, loop_budget, seed, exact_shots):
    circuit = stim_circuit(gates, n, measure=True)
    sim = stim.TableauSimulator()
    sim.do_circuit(stim_circuit(gates, n, measure=False))

    # Inputs of the timed parts, built once untimed: each part is timed on its own below.
    tableau = ov.StabilizerTableau.from_gate_list(n, gates)
    sampler = circuit.compile_sampler()
    bits = sampler.sample(shots)

    pilot = min(shots, 100)
    start = time.perf_counter()
    stim_loop(sim, n, pilot)
    per_shot = (time.perf_counter() - start) / pilot
    calls = repeat + 1  # the warm-up runs the loop too
    loop_shots = (
        shots
        if per_shot * shots * calls <= loop_budget
        else max(pilot, int(loop_budget / (per_shot * calls)))
    )
    t, out = interleaved_best(
        {
            "build": lambda: ov.StabilizerTableau.from_gate_list(n, gates),
            "sample": (lambda k: seed + k + 1, lambda s: tableau.sample(shots, s)),
            "compiled": lambda: stim_compiled(circuit, shots),
            "compile": circuit.compile_sampler,
            "stim_sample": lambda: sampler.sample(shots),
            "dict": lambda: counts_from_bools(bits),
            "loop": lambda: stim_loop(sim, n, loop_shots),
        },
        repeat,
    )
    ours, theirs, looped = out["sample"], out["compiled"], out["loop"]
    t["loop"] *= shots / loop_shots

    exact = exact_against_cloning(gates, n, exact_shots, seed)

    for counts, total in ((ours, shots), (theirs, shots), (looped, loop_shots)):
        assert sum(counts.values()) == total
    if label == "GHZ":
        expected = {"0" * n, "1" * n}
        assert set(ours) == set(theirs) == set(looped) == expected
    else:
        assert fixed_bits(ours) == fixed_bits(theirs), "deterministic qubits differ"
    return {
        **{k: t[k] for k in ("build", "sample", "loop", "compiled", "compile", "stim_sample")},
        "loop_shots": loop_shots,
        "dict": t["dict"],
        "keys_ours": len(ours),
        "keys_stim": len(theirs),
        "fixed": len(fixed_bits(ours)),
        "forms": exact["forms_seconds"],
        "exact_shots": exact["shots"],
    }


def print_tables(results, shots):
    print(
        f"\nTimes in seconds for {shots:,} shots; ratio = stim / ours (above 1: we are faster). "
        "Loop ratio against our sampling alone (both start from the final state); compiled "
        "ratios against our sampling alone and against build + sampling (stim's compiled time "
        "includes its own pass over the circuit).\n"
    )
    header = [
        "circuit",
        "n",
        "gates",
        "ours build",
        "ours sample",
        "stim shot-by-shot",
        "stim compiled+dict",
        "loop / ours sample",
        "compiled / ours sample",
        "compiled / ours build+sample",
    ]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    notes = []
    for (label, n, n_gates), r in results.items():
        loop = f"{r['loop']:.3f}"
        if r["loop_shots"] != shots:
            loop += " *"
            notes.append(f"{label} n={n}: {r['loop_shots']:,} shots")
        cells = [
            label,
            f"{n:,}",
            f"{n_gates:,}",
            f"{r['build']:.4f}",
            f"{r['sample']:.4f}",
            loop,
            f"{r['compiled']:.4f}",
            f"{r['loop'] / r['sample']:.1f}x",
            f"{r['compiled'] / r['sample']:.2f}x",
            f"{r['compiled'] / (r['build'] + r['sample']):.2f}x",
        ]
        print("| " + " | ".join(cells) + " |")
    if notes:
        print(
            "\n* shot-by-shot time measured on fewer shots and scaled linearly to "
            f"{shots:,}: " + "; ".join(notes)
        )

    print(
        "\nWhere the time goes (seconds; best of separate calls). stim: its compiled path "
        "split; ours: finding the outcome forms (native driver, best of 3), which our sampling "
        "time includes. Bit-exact: our counts equal the clone-per-shot procedure's on that many "
        "shots.\n"
    )
    header = [
        "circuit",
        "n",
        "stim compile_sampler",
        "stim sample",
        "stim counts dict",
        "ours forms",
        "distinct keys ours/stim",
        "bit-exact shots",
    ]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for (label, n, _), r in results.items():
        cells = [
            label,
            f"{n:,}",
            f"{r['compile']:.4f}",
            f"{r['stim_sample']:.4f}",
            f"{r['dict']:.4f}",
            f"{r['forms']:.4f}",
            f"{r['keys_ours']:,} / {r['keys_stim']:,}",
            f"{r['exact_shots']:,}",
        ]
        print("| " + " | ".join(cells) + " |")


def plot(results, path, title):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    series = (
        ("ours sample", lambda r: r["sample"], "C0", "-o"),
        ("ours build + sample", lambda r: r["build"] + r["sample"], "C0", "--o"),
        ("stim shot-by-shot", lambda r: r["loop"], "C1", "-s"),
        ("stim compiled + dict", lambda r: r["compiled"], "C2", "-s"),
    )
    labels = sorted({key[0] for key in results}, key=lambda s: s != "GHZ")
    fig, axes = plt.subplots(1, len(labels), figsize=(5.5 * len(labels), 4.5), squeeze=False)
    for ax, label in zip(axes[0], labels):
        keys = sorted((k for k in results if k[0] == label), key=lambda k: k[1])
        ns = [k[1] for k in keys]
        for name, get, colour, style in series:
            ax.plot(ns, [get(results[k]) for k in keys], style, color=colour, label=name)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xticks(ns, [str(n) for n in ns])
        ax.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        ax.set_xlabel("qubits n")
        ax.set_ylabel("seconds")
        ax.set_title(label)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=8)
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(path, dpi=120)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument(
        "--sizes",
        type=int_list,
        default=list(SIZES),
        help="comma-separated qubit counts",
    )
    parser.add_argument("--shots", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=3, help="timed calls (best)")
    parser.add_argument("--gates-per-qubit", type=int, default=5, help="random circuit length / n")
    parser.add_argument(
        "--loop-budget",
        type=float,
        default=60.0,
        help="seconds allowed to stim's shot-by-shot calls per row before they are scaled",
    )
    parser.add_argument("--check-qubits", type=int, default=8)
    parser.add_argument("--check-shots", type=int, default=20_000)
    parser.add_argument(
        "--exact-shots", type=int, default=300, help="shots compared with the clone-per-shot run"
    )
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument(
        "--plot", default=plot_path("stabilizer.png")
    )
    args = parser.parse_args()

    check_small(args.check_qubits, args.check_shots, args.seed)

    started = time.perf_counter()
    results = {}
    for n in sorted(args.sizes):
        circuits = (
            ("GHZ", ghz_gates(n)),
            ("random", random_clifford_gates(n, args.gates_per_qubit * n, args.seed + n)),
        )
        for label, gates in circuits:
            results[(label, n, len(gates))] = measure(
                label, gates, n, args.shots, args.repeat, args.loop_budget, args.seed,
                args.exact_shots,
            )
    elapsed = time.perf_counter() - started

    print(
        f"\nstim {stim.__version__}; {args.shots:,} shots; random circuits of "
        f"{args.gates_per_qubit}n gates; best of {args.repeat}, interleaved, after one "
        f"warm-up; whole sweep {elapsed:.0f} s"
    )
    print_tables(results, args.shots)
    if args.plot:
        plot(results, args.plot, f"Sampling {args.shots:,} shots of a stabilizer circuit")
        print(f"\nPlot: {args.plot}")


if __name__ == "__main__":
    main()
