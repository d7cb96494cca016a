"""Two-qubit synthesis and single-qubit fusion against Qiskit, in one run.

Rows: (a) KAK synthesis of N Haar-random two-qubit unitaries (our KakSynthesis pass, each
unitary a run of its own) against qiskit.synthesis.TwoQubitBasisDecomposer(CXGate()) called once
per unitary: time per unitary, worst error (max entry distance up to global phase, each side
against its own input), CNOT counts. (b) single-qubit fusion (our GateFusion pass) against
qiskit's Optimize1qGatesDecomposition(basis=["u"]) on the same random circuit: time per gate and
gates left; the error is measured on a 6-qubit circuit of the same mix.

Both sides through the shared timer (bench/README, "How we time"); ours is timed inside
build/bench/ov_run_pass.

Usage: PYTHONPATH=build/python python bench/kak.py [--unitaries 10000] [--gates 100000]
       [--repeat 3]
"""

import argparse
import json
from collections import Counter

import _ov_core as ov
import numpy as np
from harness import Measured, interleaved_best, run_pass
from qiskit import QuantumCircuit
from qiskit.circuit.library import CXGate
from qiskit.converters import circuit_to_dag
from qiskit.quantum_info import Operator
from qiskit.synthesis import TwoQubitBasisDecomposer
from qiskit.transpiler.passes import Optimize1qGatesDecomposition


def haar(rng):
    z = (rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4))) / np.sqrt(2)
    q, r = np.linalg.qr(z)
    return q * (np.diag(r) / np.abs(np.diag(r)))


def phase_error(a, b):
    k = np.argmax(np.abs(b))
    phase = a.flat[k] / b.flat[k]
    return float(np.max(np.abs(a - phase / abs(phase) * b)))


# Gate matrices written out here, qubit 0 the more significant bit of a two-qubit index.
def u_matrix(t, p, lam):
    c, s = np.cos(t / 2), np.sin(t / 2)
    return np.array([[c, -np.exp(1j * lam) * s], [np.exp(1j * p) * s, np.exp(1j * (p + lam)) * c]])


ONE = {
    "u": lambda a: u_matrix(*a),
    "rz": lambda a: np.diag([np.exp(-0.5j * a[0]), np.exp(0.5j * a[0])]),
    "ry": lambda a: np.array(
        [[np.cos(a[0] / 2), -np.sin(a[0] / 2)], [np.sin(a[0] / 2), np.cos(a[0] / 2)]]
    ),
}
NAMES = {"U": "u", "Rz": "rz", "Ry": "ry", "CNOT": "cx"}
CX01 = np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]], dtype=complex)
SWAP = np.eye(4)[[0, 2, 1, 3]]


def segment_unitary(records):
    m = np.eye(4, dtype=complex)
    for name, qubits, params in records:
        if name == "cx":
            g = CX01 if qubits == [0, 1] else SWAP @ CX01 @ SWAP
        else:
            one = ONE[name](params)
            g = np.kron(one, np.eye(2)) if qubits == [0] else np.kron(np.eye(2), one)
        m = g @ m
    return m


def kak_rows(count, rng, repeat):
    unitaries = [haar(rng) for _ in range(count)]
    dag = ov.QuantumDAG(2, 0)
    for u in unitaries:
        dag.add_unitary([0, 1], u)
        dag.add_unitary([0, 1], np.eye(4, dtype=complex))  # a run needs two two-qubit gates
        dag.add_gate("barrier", [0, 1], [])  # ends the run and orders the segments
    decomposer = TwoQubitBasisDecomposer(CXGate())

    def ours():
        seconds, _, _, out = run_pass("KakSynthesis", dag)
        return Measured(seconds, out)

    t, results = interleaved_best(
        {"ours": ours, "theirs": lambda: [decomposer(u) for u in unitaries]}, repeat
    )
    out, circuits = results["ours"], results["theirs"]
    segments, current = [], []
    for op in json.loads(out.to_json())["instructions"]:
        if op["op_type"] == "Barrier":
            segments.append(current)
            current = []
        else:
            current.append((NAMES[op["op_type"]], op["qubits"], op["params"]))
    ours_err = max(phase_error(segment_unitary(s), u) for s, u in zip(segments, unitaries))
    ours_cx = Counter(sum(r[0] == "cx" for r in s) for s in segments)

    their_err = max(phase_error(Operator(c).data, u) for c, u in zip(circuits, unitaries))
    their_cx = Counter(c.count_ops().get("cx", 0) for c in circuits)
    return t["ours"] / count, t["theirs"] / count, ours_err, their_err, ours_cx, their_cx


MIX = ["h", "x", "y", "z", "s", "t", "sx", "rx", "ry", "rz", "u"]


def random_circuit(n, gates, rng):
    dag, qc = ov.QuantumDAG(n, 0), QuantumCircuit(n)
    for _ in range(gates):
        if rng.random() < 0.1:
            a, b = (int(x) for x in rng.choice(n, 2, replace=False))
            dag.add_gate("cx", [a, b], [])
            qc.cx(a, b)
            continue
        name, q = MIX[rng.integers(len(MIX))], int(rng.integers(n))
        params = list(rng.uniform(-3, 3, 3 if name == "u" else 1 if name[0] == "r" else 0))
        dag.add_gate(name, [q], params)
        getattr(qc, name)(*params, q)
    return dag, qc


def fusion_rows(gates, rng, repeat):
    dag, qc = random_circuit(20, gates, rng)
    their_pass = Optimize1qGatesDecomposition(basis=["u"])

    def ours():
        seconds, before, after, _ = run_pass("GateFusion", dag)
        return Measured(seconds, (before, after))

    t, out = interleaved_best(
        {"ours": ours, "theirs": (lambda k: circuit_to_dag(qc), their_pass.run)}, repeat
    )
    (before, after), their_after = out["ours"], out["theirs"].size()
    # Errors on a small circuit of the same mix.
    small, small_qc = random_circuit(6, 600, rng)
    _, _, _, fused = run_pass("GateFusion", small, repeat=1)
    ours_err = phase_error(fused.to_unitary(), small.to_unitary())
    from qiskit.converters import dag_to_circuit

    their_small = dag_to_circuit(their_pass.run(circuit_to_dag(small_qc)))
    their_err = phase_error(Operator(their_small).data, Operator(small_qc).data)
    return t["ours"] / before, t["theirs"] / before, after, their_after, before, ours_err, their_err


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--unitaries", type=int, default=10000)
    ap.add_argument("--gates", type=int, default=100000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    rng = np.random.default_rng(2026)
    ours, theirs, oe, te, ocx, tcx = kak_rows(args.unitaries, rng, args.repeat)
    print("| row | ours | Qiskit | Qiskit / ours |")
    print("|---|---|---|---|")
    print(
        f"| (a) KAK, µs per unitary | {ours * 1e6:.1f} | {theirs * 1e6:.1f} | {theirs / ours:.1f}x |"
    )
    print(f"| (a) worst error | {oe:.2e} | {te:.2e} | |")
    print(f"| (a) CNOT counts | {dict(ocx)} | {dict(tcx)} | |")
    o1, t1, oa, ta, before, oe1, te1 = fusion_rows(args.gates, rng, args.repeat)
    print(
        f"| (b) fusion, ns per gate ({before} gates) | {o1 * 1e9:.0f} | {t1 * 1e9:.0f} | {t1 / o1:.1f}x |"
    )
    print(f"| (b) gates left | {oa} | {ta} | |")
    print(f"| (b) error (6 qubits, 600 gates) | {oe1:.2e} | {te1:.2e} | |")


if __name__ == "__main__":
    main()
