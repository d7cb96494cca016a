"""Circuit construction against Qiskit's QuantumCircuit, in one process.

Rows: (a) a 100-qubit Quantum Volume circuit of depth 100 built gate by gate; (b) the same built
in one call; (c) Python heap per gate (tracemalloc) and resident memory per gate; (d) the unitary
of a 10-qubit random circuit of 200 gates against qiskit.quantum_info.Operator.

Usage: PYTHONPATH=build/python python bench/circuit_build.py [--repeat N]
Prints a Markdown table of times (bench/README, "How we time") and ratios (qiskit time / ours:
above 1 means we are faster).
"""

import argparse
import gc
import json
import subprocess
import sys
import tracemalloc

import numpy as np
from harness import interleaved_best

import _ov_core as ov

N, DEPTH = 100, 100


def qv_inputs(n=N, depth=DEPTH, seed=1):
    rng = np.random.default_rng(seed)
    perms = np.concatenate([rng.permutation(n) for _ in range(depth)]).astype(np.uint64)
    angles = rng.uniform(0, 2 * np.pi, size=depth * 4 * (n // 2))
    return perms, angles


def qv_gates(perms, angles, n=N, depth=DEPTH):
    """The block layout as Python tuples (built before timing, shared by both sides)."""
    gates, m = [], n // 2
    for d in range(depth):
        for j in range(m):
            a, b = int(perms[d * n + 2 * j]), int(perms[d * n + 2 * j + 1])
            k = d * 4 * m + 4 * j
            t = [float(x) for x in angles[k : k + 4]]
            gates += [("ry", a, t[0]), ("ry", b, t[1]), ("cx", a, b), ("ry", a, t[2]), ("ry", b, t[3])]
    return gates


def ours_per_gate(gates):
    dag = ov.QuantumDAG(N, 0)
    add = dag.add_gate
    for g in gates:
        if g[0] == "cx":
            add("cx", [g[1], g[2]], [])
        else:
            add("ry", [g[1]], [g[2]])
    return dag


def qiskit_per_gate(gates):
    from qiskit import QuantumCircuit

    qc = QuantumCircuit(N)
    for g in gates:
        if g[0] == "cx":
            qc.cx(g[1], g[2])
        else:
            qc.ry(g[2], g[1])
    return qc


def ours_bulk(perms, angles):
    return ov.GateSequence.from_qv_circuit(N, 0, DEPTH, perms, angles).to_dag()


def qiskit_bulk_candidates(gates):
    """Qiskit's bulk paths; the fastest is reported."""
    from qiskit import QuantumCircuit
    from qiskit.circuit import CircuitInstruction
    from qiskit.circuit.library import CXGate, RYGate

    def from_instructions():
        qc = QuantumCircuit(N)
        q = qc.qubits
        cx = CXGate()
        ops = [
            (cx, [q[g[1]], q[g[2]]]) if g[0] == "cx" else (RYGate(g[2]), [q[g[1]]]) for g in gates
        ]
        return QuantumCircuit.from_instructions(ops, qubits=q)

    def private_append():
        qc = QuantumCircuit(N)
        q = qc.qubits
        cx = CXGate()
        append = qc._append
        for g in gates:
            if g[0] == "cx":
                append(CircuitInstruction(cx, (q[g[1]], q[g[2]])))
            else:
                append(CircuitInstruction(RYGate(g[2]), (q[g[1]],)))
        return qc

    return {"QuantumCircuit.from_instructions": from_instructions, "QuantumCircuit._append": private_append}


def heap_per_gate(build, n_gates):
    """Python heap still held per gate by the built object, as tracemalloc sees it."""
    gc.collect()
    tracemalloc.start()
    obj = build()
    gc.collect()
    current, _ = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    del obj
    return current / n_gates


RSS_CHILD = r"""
import gc, json, sys, numpy as np
sys.path[:0] = {path!r}
import circuit_build as cb
def rss():
    with open('/proc/self/statm') as f:
        return int(f.read().split()[1]) * 4096
perms, angles = cb.qv_inputs(depth={depth})
cb.DEPTH = {depth}
gates = cb.qv_gates(perms, angles, depth={depth})
if {which!r} in ('qiskit', 'qiskit_dag'):
    from qiskit import QuantumCircuit
    from qiskit.converters import circuit_to_dag
    import qiskit.circuit.library
if {which!r} == 'qiskit_dag':
    qc = cb.qiskit_per_gate(gates)
gc.collect(); before = rss()
if {which!r} == 'dag':
    obj = cb.ours_per_gate(gates)
elif {which!r} == 'sequence':
    obj = ov_seq = __import__('_ov_core').GateSequence.from_qv_circuit(cb.N, 0, {depth}, perms, angles)
elif {which!r} == 'qiskit_dag':
    obj = circuit_to_dag(qc, copy_operations=False)
else:
    obj = cb.qiskit_per_gate(gates)
gc.collect(); after = rss()
print(json.dumps((after - before) / len(gates)))
"""


def rss_per_gate(which, depth=1000):
    """Resident memory per gate of a 10x larger circuit, measured in a fresh process."""
    code = RSS_CHILD.format(path=sys.path + [__file__.rsplit("/", 1)[0]], depth=depth, which=which)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def unitary_case(n=10, n_gates=200, seed=2):
    from qiskit import QuantumCircuit

    rng = np.random.default_rng(seed)
    dag, qc = ov.QuantumDAG(n, 0), QuantumCircuit(n)
    for _ in range(n_gates):
        kind = rng.integers(4)
        a, b = (int(x) for x in rng.choice(n, 2, replace=False))
        t = float(rng.uniform(0, 6))
        if kind == 0:
            dag.add_gate("h", [a], []); qc.h(a)
        elif kind == 1:
            dag.add_gate("rz", [a], [t]); qc.rz(t, a)
        elif kind == 2:
            dag.add_gate("cx", [a, b], []); qc.cx(a, b)
        else:
            dag.add_gate("ry", [a], [t]); qc.ry(t, a)
    return dag, qc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    from qiskit.quantum_info import Operator

    perms, angles = qv_inputs()
    gates = qv_gates(perms, angles)
    n_gates = len(gates)
    rows = []

    t, _ = interleaved_best(
        {"ours": lambda: ours_per_gate(gates), "theirs": lambda: qiskit_per_gate(gates)},
        args.repeat,
    )
    rows.append(
        ("(a) 25,000 gates by per-gate calls", t["ours"], t["theirs"], "QuantumCircuit.ry/.cx")
    )

    candidates = qiskit_bulk_candidates(gates)
    t, _ = interleaved_best(
        {
            "ours": lambda: ours_bulk(perms, angles),
            "sequence": lambda: ov.GateSequence.from_qv_circuit(N, 0, DEPTH, perms, angles),
            **candidates,
        },
        args.repeat,
    )
    best = min(candidates, key=t.get)
    rows.append(
        ("(b) same circuit in one call (from_qv_circuit + to_dag)", t["ours"], t[best], best)
    )
    rows.append(("(b') from_qv_circuit alone (flat store)", t["sequence"], t[best], best))

    dag, qc = unitary_case()
    np.testing.assert_allclose(dag.to_unitary(), Operator(qc).data, atol=1e-9)
    t, _ = interleaved_best({"ours": dag.to_unitary, "theirs": lambda: Operator(qc)}, args.repeat)
    rows.append(("(d) to_unitary, 10 qubits, 200 gates", t["ours"], t["theirs"], "Operator(qc)"))

    print("| row | ours (s) | Qiskit (s) | Qiskit / ours | Qiskit path |")
    print("|---|---|---|---|---|")
    for name, o, t, path in rows:
        print(f"| {name} | {o:.4f} | {t:.4f} | {t / o:.1f}x | {path} |")

    from qiskit import QuantumCircuit  # noqa: F401  (imported before measuring heaps)

    print()
    print("| (c) memory per gate | QuantumDAG via add_gate | GateSequence.from_qv_circuit | Qiskit QuantumCircuit | Qiskit DAGCircuit |")
    print("|---|---|---|---|---|")
    heap = (
        heap_per_gate(lambda: ours_per_gate(gates), n_gates),
        heap_per_gate(lambda: ov.GateSequence.from_qv_circuit(N, 0, DEPTH, perms, angles), n_gates),
        heap_per_gate(lambda: qiskit_per_gate(gates), n_gates),
        float("nan"),
    )
    print("| Python heap (tracemalloc), bytes | " + " | ".join(f"{h:.1f}" for h in heap) + " |")
    rss = tuple(rss_per_gate(w) for w in ("dag", "sequence", "qiskit", "qiskit_dag"))
    print("| resident memory (250,000 gates, fresh process), bytes | " + " | ".join(f"{r:.1f}" for r in rss) + " |")


if __name__ == "__main__":
    main()
