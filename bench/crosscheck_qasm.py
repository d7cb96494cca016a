"""Cross-check of the OpenQASM 3 export against an independent reader.

Random circuits with every kind the export can spell are written with QuantumDAG.to_qasm3, read
back with qiskit.qasm3.loads (needs `pip install qiskit-qasm3-import`), and the reader's operator
(qiskit.quantum_info.Operator) is compared with QuantumDAG.to_unitary up to a global phase. Both
sides use the same qubit order (qubit 0 is the least significant bit), and export writes DAG
qubit k as q[k], so no re-indexing is needed.

Usage: PYTHONPATH=build/python python bench/crosscheck_qasm.py [--circuits 500] [--seed 1]
"""

import argparse
import collections
import math
import random

import _ov_core as ov
import numpy as np
import qiskit.qasm3
from qiskit.quantum_info import Operator

# (add_gate name, arity, number of angles); barriers are spelled too and must not change U.
KINDS = [
    ("h", 1, 0),
    ("x", 1, 0),
    ("y", 1, 0),
    ("z", 1, 0),
    ("s", 1, 0),
    ("sdg", 1, 0),
    ("t", 1, 0),
    ("tdg", 1, 0),
    ("sx", 1, 0),
    ("sxdg", 1, 0),
    ("id", 1, 0),
    ("rx", 1, 1),
    ("ry", 1, 1),
    ("rz", 1, 1),
    ("r1", 1, 1),
    ("u", 1, 3),
    ("p", 1, 1),
    ("cx", 2, 0),
    ("cz", 2, 0),
    ("cy", 2, 0),
    ("swap", 2, 0),
    ("iswap", 2, 0),
    ("ecr", 2, 0),
    ("rzz", 2, 1),
    ("rxx", 2, 1),
    ("ryy", 2, 1),
    ("crx", 2, 1),
    ("crz", 2, 1),
    ("cp", 2, 1),
    ("ccx", 3, 0),
    ("cswap", 3, 0),
    ("barrier", 0, 0),
]


def random_dag(rng, used):
    n = rng.randint(3, 5)
    dag = ov.QuantumDAG(n, 0)
    for _ in range(rng.randint(1, 30)):
        name, arity, n_angles = rng.choice(KINDS)
        qubits = rng.sample(range(n), arity or rng.randint(1, n))
        # Angles of every size and sign, including ones whose shortest form is long.
        angles = [
            rng.choice(
                [
                    rng.uniform(-2 * math.pi, 2 * math.pi),
                    rng.uniform(-1e-6, 1e-6),
                    rng.uniform(-100, 100),
                ]
            )
            for _ in range(n_angles)
        ]
        dag.add_gate(name, qubits, angles)
        used[name] += 1
    return dag


def equal_up_to_phase(a, b, tol=1e-9):
    k = np.unravel_index(np.argmax(np.abs(a)), a.shape)
    if abs(b[k]) < 1e-12:
        return False
    phase = a[k] / b[k]
    return abs(abs(phase) - 1) < tol and np.allclose(a, phase * b, atol=tol)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--circuits", type=int, default=500)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    used = collections.Counter()
    passed, failures = 0, []
    for i in range(args.circuits):
        dag = random_dag(rng, used)
        text = dag.to_qasm3()
        try:
            theirs = Operator(qiskit.qasm3.loads(text)).data
        except qiskit.qasm3.QASM3ImporterError as exc:  # a refusal fails the export
            failures.append((i, f"{type(exc).__name__}: {exc}", text))
            continue
        if equal_up_to_phase(dag.to_unitary(), theirs):
            passed += 1
        else:
            failures.append((i, "operators differ", text))

    missing = [name for name, _, _ in KINDS if used[name] == 0]
    print(
        f"{passed}/{args.circuits} circuits agree ({100 * passed / args.circuits:.1f}%); "
        f"{sum(used.values())} gates over {len(KINDS) - len(missing)} kinds"
        + (f"; never drawn: {missing}" if missing else "")
    )
    for i, why, text in failures[:3]:
        print(f"\ncircuit {i}: {why}\n{text}")


if __name__ == "__main__":
    main()
