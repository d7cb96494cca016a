"""Matrix-product-state sampling against Qiskit Aer's matrix_product_state method, same threads.

Circuits: brickwork layers (a "u" rotation with random angles on every qubit, then cx on the
pairs (0,1), (2,3), ... in even layers and cz on (1,2), (3,4), ... in odd layers) and a GHZ
circuit (h, then a cx chain; run at the smallest cap). The same gate list runs on both sides.

Speed: ours is QuantumDAG.sample_mps(cap, shots, seed, truncation=...) on a DAG built outside
the timing, the whole call (evolution and sampling, counts dict returned), once with each of our
two cuts: "qr" (the pivoted-QR rank cut) and "svd" (the largest singular values, with the norm
kept at the block being cut). Aer is
AerSimulator(method="matrix_product_state", matrix_product_state_max_bond_dimension=cap) on the
circuit with measure_all, transpiled once outside the timing (to the circuit's own gate names,
all native to Aer; its target refuses more than 63 qubits), run(...).result().get_counts().
Threads: OMP_NUM_THREADS for us (set before the module loads), max_parallel_threads for Aer.
The three are timed together (bench/README, "How we time"; best of --repeat), each call with
its own seed. Keys put circuit qubit 0 last on both sides; the GHZ keys must
be exactly the all-0 and all-1 strings on both.

Accuracy: at --fid-qubits qubits, brickwork circuits of each of --fid-depths layers; the exact
state from QuantumDAG.simulate, our MPS from evolve_mps(cap, truncation=...) contracted into a
full vector (sites mapped back to circuit qubits with perm()), and Aer's from save_statevector
under the MPS method with the same cap; each normalised, then the fidelity |<exact|approx>|^2.
Beside each fidelity, the time of sampling --shots shots of that circuit at that cap (as in
the speed table), and our truncation_error for the "svd" cut.

Before either part, a small brickwork circuit with an untruncated cap must reproduce the exact
single-qubit <Z> from our samples (within 5 standard errors) and as a contracted MPS.

Usage: PYTHONPATH=build/python python bench/mps.py [--threads 2] [--shots 1000] [--repeat 3]
       [--caps 16,64,128] [--fid-depths 10,12] [--fid-caps 2,4,8,16,32,64] [--png bench/mps.png]
Prints Markdown tables (ratio = Aer time / ours: above 1 means we are faster) and writes a plot.
"""

import argparse
import time

from harness import aer_options, dag_from_records, int_list, interleaved_best, plot_path
from harness import qiskit_circuit, set_threads


parser = argparse.ArgumentParser()
parser.add_argument("--threads", type=int, default=2)
parser.add_argument("--shots", type=int, default=1000)
parser.add_argument("--repeat", type=int, default=3, help="timed calls per side (best)")
parser.add_argument("--qubits", type=int_list, default=[50, 100], help="brickwork sizes")
parser.add_argument("--depths", type=int_list, default=[10, 20], help="brickwork layers")
parser.add_argument("--caps", type=int_list, default=[16, 64, 128], help="bond dimension caps")
parser.add_argument("--ghz", type=int, default=100, help="GHZ size (0 leaves it out)")
parser.add_argument("--fid-qubits", type=int, default=20)
parser.add_argument("--fid-depths", type=int_list, default=[10, 12])
parser.add_argument("--fid-caps", type=int_list, default=[2, 4, 8, 16, 32, 64])
parser.add_argument("--seed", type=int, default=1)
parser.add_argument("--png", default=plot_path("mps.png"))
args = parser.parse_args()

T = set_threads(args.threads)  # before the module and the peers load their pools

import numpy as np
import qiskit
import qiskit_aer
from qiskit import transpile
from qiskit_aer import AerSimulator


def brickwork_gates(n, depth, seed):
    rng = np.random.default_rng(seed)
    gates = []
    for layer in range(depth):
        for q in range(n):
            gates.append(("u", [q], rng.uniform(0, 2 * np.pi, 3).tolist()))
        two = "cx" if layer % 2 == 0 else "cz"
        for q in range(layer % 2, n - 1, 2):
            gates.append((two, [q, q + 1], []))
    return gates


def ghz_gates(n):
    return [("h", [0], [])] + [("cx", [q, q + 1], []) for q in range(n - 1)]


def aer_mps(cap):
    return AerSimulator(
        method="matrix_product_state",
        matrix_product_state_max_bond_dimension=cap,
        **aer_options(T),
    )


def aer_transpile(qc, sim):
    """Transpile once for Aer by gate names: its target stops at 63 qubits, its MPS method does not."""
    names = sorted(set(qc.count_ops()) - {"measure", "barrier"})
    assert set(names) <= set(sim.configuration().basis_gates), names
    return transpile(qc, basis_gates=names, optimization_level=0)


def mps_vector(m):
    """Our MPS as a full state vector, bit v of the index = circuit qubit v."""
    psi = np.ones((1, 1), dtype=complex)
    for a in m.tensors():
        d_left = a.shape[0] // 2
        # Rows s * D_L + l: the new site's bit goes above the bits of the sites before it.
        psi = np.vstack([psi @ a[:d_left], psi @ a[d_left:]])
    psi = psi[:, 0]
    perm = m.perm()
    n = len(perm)
    index = np.arange(2**n)
    site_index = np.zeros_like(index)
    for v, site in enumerate(perm):
        site_index |= ((index >> v) & 1) << site
    return psi[site_index]


def fidelity(exact, approx):
    exact = exact / np.linalg.norm(exact)
    approx = approx / np.linalg.norm(approx)
    return abs(np.vdot(exact, approx)) ** 2


def z_from_counts(counts, n):
    """<Z_q> for every circuit qubit q, keys with qubit 0 as the last character."""
    shots = sum(counts.values())
    z = np.zeros(n)
    for key, count in counts.items():
        bits = np.frombuffer(key.encode("ascii"), dtype=np.uint8)[::-1] - ord("0")
        z += count * (1 - 2 * bits.astype(float))
    return z / shots


def z_exact(state, n):
    probs = np.abs(state) ** 2
    index = np.arange(len(state))
    return np.array([probs @ (1 - 2 * ((index >> q) & 1)) for q in range(n)])


def check_small(seed):
    n, depth, cap, shots = 10, 6, 64, 40_000
    gates = brickwork_gates(n, depth, seed)
    dag = dag_from_records(n, gates)
    exact = np.asarray(dag.simulate())
    for mode in ("qr", "svd"):
        assert fidelity(exact, mps_vector(dag.evolve_mps(cap, truncation=mode))) > 1 - 1e-10
    z_ref = z_exact(exact, n)
    z_ours = z_from_counts(dag.sample_mps(cap, shots, seed), n)
    err = np.abs(z_ours - z_ref) / np.sqrt(np.maximum(1 - z_ref**2, 1e-12) / shots)
    assert err.max() < 5, err
    print(
        f"check: {n} qubits, depth {depth}, cap {cap}: contracted MPS equals the exact state, "
        f"sampled <Z> within {err.max():.1f} standard errors of exact"
    )


def timed_sides(label, n, dag, tqc, sim, cap, seed):
    """Best seconds of ours ("qr", "svd") and Aer, each call with seed + its round."""

    def ours(mode):
        return lambda s: dag.sample_mps(cap, args.shots, s, truncation=mode)

    def aer(s):
        return sim.run(tqc, shots=args.shots, seed_simulator=s).result().get_counts()

    def check(side, counts):
        assert sum(counts.values()) == args.shots
        if label == "GHZ":
            assert set(counts) <= {"0" * n, "1" * n} and len(counts) == 2, side

    def seeded(fn):
        return (lambda k: seed + k, fn)

    sides = {"qr": seeded(ours("qr")), "svd": seeded(ours("svd")), "aer": seeded(aer)}
    return interleaved_best(sides, args.repeat, check=check)[0]


def speed_row(label, n, depth, cap, gates, seed):
    dag = dag_from_records(n, gates)
    qc = qiskit_circuit(n, gates)
    qc.measure_all()
    sim = aer_mps(cap)
    t = timed_sides(label, n, dag, aer_transpile(qc, sim), sim, cap, seed)
    print(
        f"  {label} n={n} depth={depth} cap={cap}: ours qr {t['qr']:.4f} s, "
        f"svd {t['svd']:.4f} s, Aer {t['aer']:.4f} s"
    )
    return t


def accuracy(seed):
    n = args.fid_qubits
    rows = {}
    for depth in args.fid_depths:
        gates = brickwork_gates(n, depth, seed)
        dag = dag_from_records(n, gates)
        exact = np.asarray(dag.simulate())
        qc = qiskit_circuit(n, gates)
        sampled = qiskit_circuit(n, gates)
        sampled.measure_all()
        for cap in args.fid_caps:
            qr = dag.evolve_mps(cap)
            svd = dag.evolve_mps(cap, truncation="svd")
            sim = aer_mps(cap)
            tqc = aer_transpile(qc, sim)
            tqc.save_statevector()
            state = sim.run(tqc).result().get_statevector()
            row = {
                "qr": fidelity(exact, mps_vector(qr)),
                "svd": fidelity(exact, mps_vector(svd)),
                "aer": fidelity(exact, np.asarray(state)),
                "svd_error": svd.truncation_error,
                "times": timed_sides("fid", n, dag, aer_transpile(sampled, sim), sim, cap, seed),
            }
            rows[(depth, cap)] = row
            print(
                f"  depth {depth} cap {cap}: ours qr {row['qr']:.6f}, svd {row['svd']:.6f}, "
                f"Aer {row['aer']:.6f}"
            )
    return rows


def print_tables(speed, fid):
    print(
        f"\nSampling {args.shots:,} shots, {T} threads each side, best of {args.repeat} "
        "(seconds; ratio = Aer / ours, above 1 means we are faster)\n"
    )
    print("| circuit | qubits | depth | cap | ours qr | ours svd | Aer | Aer / qr | Aer / svd |")
    print("|---|---|---|---|---|---|---|---|---|")
    for (label, n, depth, cap), t in speed.items():
        depth_cell = str(depth) if depth else "-"
        print(
            f"| {label} | {n} | {depth_cell} | {cap} | {t['qr']:.4f} | {t['svd']:.4f} | "
            f"{t['aer']:.4f} | {t['aer'] / t['qr']:.2f} | {t['aer'] / t['svd']:.2f} |"
        )
    print(
        f"\nFidelity |<exact|MPS>|^2 at {args.fid_qubits} qubits, brickwork, both states "
        f"normalised; seconds for sampling {args.shots:,} shots at the same cap\n"
    )
    print(
        "| depth | cap | ours qr | ours svd | Aer | svd - Aer | svd truncation_error | "
        "t qr | t svd | t Aer | Aer / svd |"
    )
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for (depth, cap), f in fid.items():
        t = f["times"]
        print(
            f"| {depth} | {cap} | {f['qr']:.6f} | {f['svd']:.6f} | {f['aer']:.6f} | "
            f"{f['svd'] - f['aer']:+.2e} | {f['svd_error']:.2e} | {t['qr']:.4f} | "
            f"{t['svd']:.4f} | {t['aer']:.4f} | {t['aer'] / t['svd']:.2f} |"
        )


def plot(speed, fid, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(12, 4.8))
    rows = [key for key in speed if key[0] == "brickwork"]
    configs = sorted({(n, depth) for _, n, depth, _ in rows})
    for i, (n, depth) in enumerate(configs):
        caps = sorted(cap for _, m, d, cap in rows if (m, d) == (n, depth))
        label = f"{n} qubits, depth {depth}"
        for side, style in (("qr", "-o"), ("svd", "-^"), ("aer", "--s")):
            times = [speed[("brickwork", n, depth, cap)][side] for cap in caps]
            name = {"qr": "ours qr", "svd": "ours svd", "aer": "Aer"}[side]
            ax1.plot(caps, times, style, color=f"C{i}", label=f"{name}, {label}")
    ax1.set_xscale("log", base=2)
    ax1.set_yscale("log")
    ax1.set_xlabel("bond dimension cap")
    ax1.set_ylabel(f"seconds for {args.shots:,} shots")
    ax1.set_title(f"Brickwork, evolution + sampling, {T} threads")
    ax1.grid(True, which="both", alpha=0.3)
    ax1.legend(fontsize=6, ncol=2)

    # Linear: the untruncated caps reach a fidelity of 1 to rounding, which a log of the
    # infidelity cannot show.
    for i, depth in enumerate(args.fid_depths):
        caps = sorted(cap for d, cap in fid if d == depth)
        for side, style in (("qr", "-o"), ("svd", "-^"), ("aer", "--s")):
            name = {"qr": "ours qr", "svd": "ours svd", "aer": "Aer"}[side]
            ax2.plot(
                caps,
                [fid[(depth, c)][side] for c in caps],
                style,
                color=f"C{i}",
                label=f"{name}, depth {depth}",
            )
    ax2.set_xscale("log", base=2)
    ax2.set_ylim(0, 1.05)
    ax2.set_xlabel("bond dimension cap")
    ax2.set_ylabel("fidelity |<exact|MPS>|^2")
    ax2.set_title(f"{args.fid_qubits} qubits, brickwork")
    ax2.grid(True, which="both", alpha=0.3)
    ax2.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=120)


def main():
    check_small(args.seed)
    started = time.perf_counter()
    speed = {}
    for n in args.qubits:
        for depth in args.depths:
            gates = brickwork_gates(n, depth, args.seed + 1000 * n + depth)
            for cap in args.caps:
                key = ("brickwork", n, depth, cap)
                speed[key] = speed_row(*key, gates, args.seed)
    if args.ghz:
        cap = min(args.caps)
        speed[("GHZ", args.ghz, 0, cap)] = speed_row(
            "GHZ", args.ghz, 0, cap, ghz_gates(args.ghz), args.seed
        )
    fid = accuracy(args.seed)
    elapsed = time.perf_counter() - started
    print(f"\nQiskit {qiskit.__version__}, Aer {qiskit_aer.__version__}; whole run {elapsed:.0f} s")
    print_tables(speed, fid)
    if args.png:
        plot(speed, fid, args.png)
        print(f"\nPlot: {args.png}")


if __name__ == "__main__":
    main()
