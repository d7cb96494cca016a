"""Optimisation level 3 against qiskit.transpile at levels 1 and 3, in one run.

The benchmark set of level3_circuits.py (31 circuits, 5 to 100 qubits) is compiled for two
devices, heavy-hex 127 (the ibm_eagle preset) and an 11 x 12 grid, into rz, sx, x, cx:
  ours:   Compiler(..., optimization_level=3, seed=7).compile
  Qiskit: transpile(optimization_level=1 and 3, seed_transpiler=7), same basis and edges.
Per row: two-qubit gates, single-qubit gates, depth, SWAPs inserted by routing (ours from the
compiler's log line, Qiskit's counted after its routing pass), and the time (bench/README,
"How we time"; best of --repeat, of one above 50 qubits, where Qiskit level 3 takes a minute).
Geometric means of ours / Qiskit over the rows for each metric; the plot shows the per-row
ratios against level 3.

Every compiled circuit of up to 12 qubits is checked against its input: equal up to the
returned placements (ours) and to Qiskit's layout (theirs is not checked, only counted).

With --scale 100,200,400,800: the rows at scale instead. Each size n routes four layers of
random CX (seeded permutations of n qubits, n/2 gates a layer) on CouplingMap.heavy_hex(5n/4)
(800 qubits on a 1,000-qubit device), timed once each: the listed router (Router.route_detailed,
seed 7; levels 0-2 route through it), ours at level 3, and Qiskit at levels 1 and 3; two-qubit
gates after compiling (SWAPs for the router). --scale-plot draws time against gates x qubits.

With --approximation A (default 0, exact): ours compiles with Compiler.compile_detailed(...,
approximation=A), leaving out diagonal two-qubit gates near the identity within a norm budget
of A; the small rows are then checked to lie within A of their input.

Usage: PYTHONPATH=build/python python bench/compile_level3.py [--repeat 3] [--approximation A]
       [--plot bench/compile_level3.png] [--only QFT] [--devices eagle,grid]
       [--scale 100,200,400,800 [--scale-plot bench/compile_scale.png]]
"""

import argparse
import logging
import math
import re

import _ov_core as ov
import numpy as np
from harness import dag_from_records, interleaved_best, qiskit_circuit
from level3_circuits import benchmark_set
from qiskit import transpile
from qiskit.transpiler import CouplingMap

NATIVE = ["rz", "sx", "x", "cx"]


class SwapLog(logging.Handler):
    def __init__(self):
        super().__init__(logging.INFO)
        self.swaps = None

    def emit(self, record):
        m = re.match(r"Routing inserted (\d+) SWAPs", record.getMessage())
        if m:
            self.swaps = int(m.group(1))


def ours_counts(dag):
    records = dag.to_gate_records()
    two = sum(1 for r in records if len(r[1]) == 2)
    one = sum(1 for r in records if len(r[1]) == 1)
    return two, one, dag.depth()


def theirs_counts(qc):
    two = sum(1 for inst in qc.data if inst.operation.num_qubits == 2)
    one = sum(1 for inst in qc.data if inst.operation.num_qubits == 1)
    return two, one, qc.depth()


def qiskit_swaps(qc, cm, level):
    """SWAPs of Qiskit's routing stage: counted in the DAG right after the routing pass."""
    found = {}

    def callback(pass_, dag, **_):
        name = type(pass_).__name__
        if name in ("SabreSwap", "SabreLayout") or "Routing" in name:
            found["swaps"] = dag.count_ops().get("swap", 0)

    transpile(qc, coupling_map=cm, basis_gates=NATIVE, optimization_level=level,
              seed_transpiler=7, callback=callback)
    return found.get("swaps", 0)


def placement(layout, n):
    p = np.zeros((1 << n, 1 << n))
    for x in range(1 << n):
        p[sum(((x >> q) & 1) << layout[q] for q in range(n)), x] = 1
    return p


def check_small(compiled, n, gates, approximation=0.0):
    """Ours against the input, as states from |0…0⟩: the compiled circuit on the device qubits
    it touches, read through the final placement, equals the input's state (with an
    approximation, lies within that norm distance of it up to a phase)."""
    out, initial, final = compiled
    records = out.to_gate_records()
    touched = sorted(set(initial[:n]) | set(final[:n]) | {q for r in records for q in r[1]})
    index = {p: i for i, p in enumerate(touched)}
    small = ov.QuantumDAG(len(touched), 0)
    for name, qubits, params in records:
        small.add_gate(name, [index[q] for q in qubits], params)
    state = small.simulate()
    logical = dag_from_records(n, gates).simulate()
    expected = np.zeros_like(state)
    for x in range(1 << n):
        expected[sum(((x >> q) & 1) << index[final[q]] for q in range(n))] = logical[x]
    if approximation > 0:
        overlap = np.vdot(expected, state)
        distance = np.linalg.norm(state - overlap / abs(overlap) * expected)
        assert distance <= approximation + 1e-9, f"compiled is {distance} from input"
        return
    k = np.argmax(np.abs(expected))
    assert np.allclose(state, state[k] / expected[k] * expected, atol=1e-7), "compiled != input"


def geomean(xs):
    xs = [x for x in xs if x > 0 and math.isfinite(x)]
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else float("nan")


def cx_layers(n, layers, seed):
    rng = np.random.default_rng(seed)
    gates = []
    for _ in range(layers):
        p = rng.permutation(n)
        gates.extend(("cx", [int(p[i]), int(p[i + 1])], []) for i in range(0, n - 1, 2))
    return gates


def scale(sizes, plot):
    import time

    print("| qubits (device) | gates | router s / SWAPs | ours L3 s / 2q | Qiskit L1 s / 2q "
          "| Qiskit L3 s / 2q |")
    print("|---|---|---|---|---|---|")
    rows = []
    for n in sizes:
        device = ov.CouplingMap.heavy_hex(n * 5 // 4)
        edges = device.edges()
        cm = CouplingMap([list(e) for e in edges] + [[b, a] for a, b in edges])
        gates = cx_layers(n, 4, 1)
        dag = dag_from_records(n, gates)
        qc = qiskit_circuit(n, gates)

        def timed(f):
            t = time.perf_counter()
            out = f()
            return time.perf_counter() - t, out

        t_r, routed = timed(lambda: ov.Router(device).route_detailed(dag, 7))
        compiler = ov.Compiler("scale", NATIVE, device.n_qubits(), edges, 3, seed=7)
        t_3, ours = timed(lambda: compiler.compile(dag))
        theirs = {}
        for level in (1, 3):
            t, out = timed(lambda: transpile(qc, coupling_map=cm, basis_gates=NATIVE,
                                             optimization_level=level, seed_transpiler=7))
            theirs[level] = (t, theirs_counts(out)[0])
        row = (n, device.n_qubits(), len(gates), t_r, routed[3], t_3, ours_counts(ours)[0],
               theirs[1], theirs[3])
        rows.append(row)
        print(f"| {n} ({device.n_qubits()}) | {len(gates)} | {t_r:.2f} / {routed[3]} | "
              f"{t_3:.2f} / {row[6]} | {theirs[1][0]:.2f} / {theirs[1][1]} | "
              f"{theirs[3][0]:.2f} / {theirs[3][1]} |", flush=True)
    if plot:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        x = [r[2] * r[0] for r in rows]
        fig, ax = plt.subplots(figsize=(6, 4.2))
        for i, label in ((3, "listed router (levels 0-2)"), (5, "ours level 3")):
            ax.loglog(x, [r[i] for r in rows], "o-", label=label)
        ax.loglog(x, [r[7][0] for r in rows], "s--", label="Qiskit level 1")
        ax.loglog(x, [r[8][0] for r in rows], "s--", label="Qiskit level 3")
        ax.loglog(x, [rows[0][3] * v / x[0] for v in x], "k:", lw=0.8, label="linear")
        ax.set_xlabel("gates x qubits")
        ax.set_ylabel("time (s)")
        ax.set_title("Routing four layers of random CX on heavy hex")
        ax.legend(fontsize=7)
        fig.tight_layout()
        fig.savefig(plot, dpi=120)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--plot", default=None)
    ap.add_argument("--only", default=None)
    ap.add_argument("--devices", default="eagle,grid")
    ap.add_argument("--scale", default=None)
    ap.add_argument("--scale-plot", default=None)
    ap.add_argument("--approximation", type=float, default=0.0)
    args = ap.parse_args()
    if args.scale:
        scale([int(x) for x in args.scale.split(",")], args.scale_plot)
        return
    devices = {
        "eagle": ("heavy-hex 127", ov.CouplingMap.ibm_eagle()),
        "grid": ("grid 11x12", ov.CouplingMap.grid(11, 12)),
    }
    log = logging.getLogger("ov_compiler")
    log.setLevel(logging.INFO)
    handler = SwapLog()
    log.addHandler(handler)
    log.propagate = False

    rows = []
    header = (
        "| device | circuit | 2q ours / L1 / L3 | 1q ours / L1 / L3 | depth ours / L1 / L3 | "
        "SWAPs ours / L1 / L3 | time ours / L1 / L3 (s) |"
    )
    print(header)
    print("|---|---|---|---|---|---|---|")
    for key in args.devices.split(","):
        dev_name, device = devices[key]
        edges = device.edges()
        cm = CouplingMap([list(e) for e in edges] + [[b, a] for a, b in edges])
        compiler = ov.Compiler("bench", NATIVE, device.n_qubits(), edges, 3, seed=7)
        for name, n, gates in benchmark_set():
            if args.only and args.only not in name:
                continue
            dag = dag_from_records(n, gates)
            qc = qiskit_circuit(n, gates)

            def transpiled(level):
                return lambda: transpile(
                    qc, coupling_map=cm, basis_gates=NATIVE, optimization_level=level,
                    seed_transpiler=7,
                )  # fmt: skip

            ours = lambda: compiler.compile_detailed(  # noqa: E731
                dag, approximation=args.approximation
            )
            t, out = interleaved_best(
                {"ours": ours, 1: transpiled(1), 3: transpiled(3)}, args.repeat if n <= 50 else 1
            )
            t_ours, compiled = t["ours"], out["ours"]
            swaps = handler.swaps  # seeded: every call of ours logs the same count
            if n <= 12:
                check_small(compiled, n, gates, args.approximation)
            c_ours = ours_counts(compiled[0])
            theirs = {}
            for level in (1, 3):
                theirs[level] = (t[level], theirs_counts(out[level]), qiskit_swaps(qc, cm, level))
            row = {
                "device": dev_name, "circuit": name,
                "ours": (t_ours, c_ours, swaps), "L1": theirs[1], "L3": theirs[3],
            }  # fmt: skip
            rows.append(row)
            (t1, c1, s1), (t3, c3, s3) = theirs[1], theirs[3]
            print(
                f"| {dev_name} | {name} | {c_ours[0]} / {c1[0]} / {c3[0]} | "
                f"{c_ours[1]} / {c1[1]} / {c3[1]} | {c_ours[2]} / {c1[2]} / {c3[2]} | "
                f"{swaps} / {s1} / {s3} | {t_ours:.3f} / {t1:.3f} / {t3:.3f} |",
                flush=True,
            )

    def ratio(metric, level):
        if metric == "time":
            return [r["ours"][0] / r[level][0] for r in rows]
        i = {"2q": 0, "1q": 1, "depth": 2}[metric]
        return [r["ours"][1][i] / r[level][1][i] for r in rows if r[level][1][i] > 0]

    print()
    print("Geometric means of ours / Qiskit over the rows:")
    print()
    print("| metric | against level 1 | against level 3 |")
    print("|---|---|---|")
    for metric in ("2q", "1q", "depth", "time"):
        print(f"| {metric} | {geomean(ratio(metric, 'L1')):.3f} | {geomean(ratio(metric, 'L3')):.3f} |")
    slower = [r["circuit"] + " on " + r["device"] for r in rows if r["ours"][0] > r["L1"][0]]
    print()
    print(f"Rows where ours took longer than Qiskit level 1: {len(slower)} {slower}")

    if args.plot:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        fig, ax = plt.subplots(figsize=(13, 4.8))
        x = np.arange(len(rows))
        width = 0.27
        for k, (metric, color) in enumerate((("2q", "C0"), ("depth", "C1"), ("time", "C2"))):
            ax.bar(x + (k - 1) * width, ratio(metric, "L3"), width, color=color,
                   label=f"{metric} ours / Qiskit L3")
        ax.axhline(1.0, color="k", lw=0.8)
        ax.set_yscale("log")
        labels = [f"{r['device'].split()[0]} {r['circuit']}" for r in rows]
        ax.set_xticks(x, labels, rotation=90, fontsize=6)
        ax.set_ylabel("ours / Qiskit level 3 (below 1: ours better)")
        ax.legend(fontsize=7)
        ax.set_title("Level 3 against qiskit.transpile(optimization_level=3)")
        fig.tight_layout()
        fig.savefig(args.plot, dpi=120)


if __name__ == "__main__":
    main()
