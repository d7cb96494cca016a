"""Each compiler pass alone against the closest Qiskit pass, on the same random circuit.

Rows: gate cancellation vs InverseCancellation, commutative cancellation vs
CommutativeCancellation, basis translation to rz/sx/x/cx vs BasisTranslator, fusion vs
Optimize1qGatesDecomposition(basis=["u"]), rotation merging vs Optimize1qGatesDecomposition with
an rz/rx/ry basis. Ours runs through build/bench/ov_run_pass (time of the pass alone, the DAG
already built, timed inside the driver); Qiskit's pass runs on a DAGCircuit built beforehand.
Both sides through the shared timer (bench/README, "How we time").

Usage: PYTHONPATH=build/python python bench/passes.py [--gates 10000] [--qubits 20] [--repeat 5]
"""

import argparse

import _ov_core as ov
import numpy as np
from harness import Measured, interleaved_best, run_pass, table
from qiskit import QuantumCircuit
from qiskit.circuit.equivalence_library import SessionEquivalenceLibrary
from qiskit.circuit.library import (
    CXGate,
    CZGate,
    HGate,
    SdgGate,
    SGate,
    SwapGate,
    SXdgGate,
    SXGate,
    TdgGate,
    TGate,
    XGate,
    YGate,
    ZGate,
)
from qiskit.converters import circuit_to_dag
from qiskit.transpiler.passes import (
    BasisTranslator,
    CommutativeCancellation,
    InverseCancellation,
    Optimize1qGatesDecomposition,
)

ONE = ["h", "x", "y", "z", "s", "sdg", "t", "tdg", "sx", "rx", "ry", "rz"]
TWO = ["cx", "cz", "swap"]
INVERSE = {"s": "sdg", "sdg": "s", "t": "tdg", "tdg": "t"}


def random_circuit(n, gates, rng):
    """A mix with many directly repeated or inverted gates, so cancellation has work."""
    dag, qc = ov.QuantumDAG(n, 0), QuantumCircuit(n)
    last = None
    for _ in range(gates):
        if last is not None and rng.random() < 0.25:
            name, qubits, params = last
            name = INVERSE.get(name, name)
            params = [-p for p in params]
        elif rng.random() < 0.2:
            name = TWO[rng.integers(len(TWO))]
            qubits = [int(q) for q in rng.choice(n, 2, replace=False)]
            params = []
        else:
            name = ONE[rng.integers(len(ONE))]
            qubits = [int(rng.integers(n))]
            params = [float(rng.uniform(-3, 3))] if name[0] == "r" else []
        dag.add_gate(name, qubits, params)
        getattr(qc, name)(*params, *qubits)
        last = (name, qubits, params)
    return dag, qc


ROWS = [
    (
        "GateCancellationPass",
        "InverseCancellation",
        lambda: InverseCancellation(
            [CXGate(), CZGate(), SwapGate(), HGate(), XGate(), YGate(), ZGate()]
        ),
    ),
    ("CommutativeCancellationPass", "CommutativeCancellation", lambda: CommutativeCancellation()),
    (
        "BasisTranslationPass:rz,sx,x,cx",
        "BasisTranslator",
        lambda: BasisTranslator(SessionEquivalenceLibrary, ["rz", "sx", "x", "cx"]),
    ),
    (
        "GateFusion",
        "Optimize1qGatesDecomposition(u)",
        lambda: Optimize1qGatesDecomposition(basis=["u"]),
    ),
    (
        "RotationMergingPass",
        "Optimize1qGatesDecomposition(rz,ry,rx)",
        lambda: Optimize1qGatesDecomposition(basis=["rz", "ry", "rx"]),
    ),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gates", type=int, default=10000)
    ap.add_argument("--qubits", type=int, default=20)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    dag, qc = random_circuit(args.qubits, args.gates, np.random.default_rng(13))
    print(f"{args.gates} gates on {args.qubits} qubits, best of {args.repeat}")
    rows = []
    for ours_name, their_name, make in ROWS:

        def ours(name=ours_name):
            seconds, before, after, _ = run_pass(name, dag)
            return Measured(seconds, (before, after))

        def theirs_setup(k, make=make):
            return circuit_to_dag(qc), make()

        t, out = interleaved_best(
            {"ours": ours, "theirs": (theirs_setup, lambda dp: dp[1].run(dp[0]))}, args.repeat
        )
        before, after = out["ours"]
        rows.append(
            (
                ours_name.split(":")[0],
                their_name,
                f"{t['ours'] / before * 1e9:.0f}",
                f"{t['theirs'] / before * 1e9:.0f}",
                f"{t['theirs'] / t['ours']:.2f}x",
                f"{after} / {out['theirs'].size()}",
            )
        )
    header = ["our pass", "Qiskit pass", "ours (ns/gate)", "Qiskit (ns/gate)", "Qiskit / ours"]
    print(table(header + ["gates left (ours / Qiskit)"], rows))

if __name__ == "__main__":
    main()
