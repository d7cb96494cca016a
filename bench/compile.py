"""Routing and whole compilation against Qiskit, in one run.

Rows, per device (heavy-hex 127, the ibm_eagle preset, and an 11x12 grid) and circuit
(Quantum Volume, QFT and random circuits of 20 to 127 qubits, each first written in u and cx so
both sides start from the same gate list):
  routing: Router.route_detailed (5 trials, seeded) against Qiskit's SabreLayout with
           layout_trials=5 and swap_trials=5 (layout and routing, as ours does both);
  compile: Compiler(..., ["rz", "sx", "x", "cx"], optimization_level=1).compile against
           qiskit.transpile(optimization_level=1, basis_gates=["rz", "sx", "x", "cx"]).
Reported: time (bench/README, "How we time"), SWAPs inserted (routing) or two-qubit gates and depth (compile).
Both sides use the machine's threads (OpenMP for our trials, Qiskit's Rust pool for its own).

Usage: PYTHONPATH=build/python python bench/compile.py [--repeat 3] [--plot bench/compile.png]
"""

import argparse

import _ov_core as ov
from harness import dag_from_qiskit, interleaved_best
from qiskit import QuantumCircuit, transpile
from qiskit.circuit.library import QFT, QuantumVolume
from qiskit.circuit.random import random_circuit
from qiskit.transpiler import CouplingMap, PassManager
from qiskit.transpiler.passes import SabreLayout

NATIVE = ["rz", "sx", "x", "cx"]


def circuits():
    out = []
    for name, qc in [
        ("QV 20", QuantumVolume(20, 20, seed=1)),
        ("QV 40", QuantumVolume(40, 10, seed=2)),
        ("QFT 50", QFT(50)),
        ("QFT 100", QFT(100)),
        ("random 60", random_circuit(60, 20, max_operands=2, seed=3)),
        ("random 127", random_circuit(127, 20, max_operands=2, seed=4)),
    ]:
        flat = transpile(qc, basis_gates=["u", "cx"], optimization_level=0)
        out.append((name, flat))
    return out


def two_qubit(qc):
    return sum(1 for inst in qc.data if inst.operation.num_qubits == 2)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--plot", default=None)
    args = ap.parse_args()
    devices = [
        ("heavy-hex 127", ov.CouplingMap.ibm_eagle()),
        ("grid 11x12", ov.CouplingMap.grid(11, 12)),
    ]
    rows = []
    print(
        "| device | circuit | step | ours (s) | Qiskit (s) | Qiskit / ours | SWAPs or 2q gates (ours / Qiskit) | depth (ours / Qiskit) |"
    )
    print("|---|---|---|---|---|---|---|---|")
    for dev_name, device in devices:
        edges = device.edges()
        cm = CouplingMap([list(e) for e in edges] + [[b, a] for a, b in edges])
        router = ov.Router(device)
        compiler = ov.Compiler("bench", NATIVE, device.n_qubits(), edges, 1)
        for name, qc in circuits():
            dag = dag_from_qiskit(qc)
            pm = PassManager([SabreLayout(cm, seed=7, layout_trials=5, swap_trials=5)])
            t, out = interleaved_best(
                {"ours": lambda: router.route_detailed(dag, 7), "theirs": lambda: pm.run(qc)},
                args.repeat,
            )
            t_ours, t_theirs = t["ours"], t["theirs"]
            routed, their_routed = out["ours"], out["theirs"]
            their_swaps = their_routed.count_ops().get("swap", 0)
            rows.append((dev_name, name, "routing", t_ours, t_theirs))
            print(
                f"| {dev_name} | {name} | routing | {t_ours:.3f} | {t_theirs:.3f} | "
                f"{t_theirs / t_ours:.1f}x | {routed[3]} / {their_swaps} | "
                f"{routed[0].depth()} / {their_routed.depth()} |"
            )
            t, out = interleaved_best(
                {
                    "ours": lambda: compiler.compile(dag),
                    "theirs": lambda: transpile(
                        qc, coupling_map=cm, basis_gates=NATIVE, optimization_level=1,
                        seed_transpiler=7,
                    ),
                },
                args.repeat,
            )  # fmt: skip
            t_ours, t_theirs = t["ours"], t["theirs"]
            compiled, theirs = out["ours"], out["theirs"]
            ours_2q = sum(1 for r in compiled.to_gate_records() if len(r[1]) == 2)
            rows.append((dev_name, name, "compile", t_ours, t_theirs))
            print(
                f"| {dev_name} | {name} | compile | {t_ours:.3f} | {t_theirs:.3f} | "
                f"{t_theirs / t_ours:.1f}x | {ours_2q} / {two_qubit(theirs)} | "
                f"{compiled.depth()} / {theirs.depth()} |",
                flush=True,
            )
    if args.plot:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        fig, ax = plt.subplots(figsize=(10, 4.5))
        labels = [f"{d.split()[0]}\n{c}\n{s}" for d, c, s, _, _ in rows]
        ratios = [t / o for _, _, _, o, t in rows]
        ax.bar(range(len(rows)), ratios, color=["C0" if r[2] == "routing" else "C1" for r in rows])
        ax.axhline(1.0, color="k", lw=0.8)
        ax.set_yscale("log")
        ax.set_xticks(range(len(rows)), labels, fontsize=6)
        ax.set_ylabel("Qiskit time / our time")
        ax.set_title("Routing (blue) and compilation (orange) against Qiskit")
        fig.tight_layout()
        fig.savefig(args.plot, dpi=120)


if __name__ == "__main__":
    main()
