"""Cross-check of the OpenQASM 2 import against Qiskit's writer.

Random circuits are built in Qiskit over one to three quantum registers (qiskit's
random_circuit on up to 4-operand gates, plus gates Qiskit can only write through `gate`
definitions, plus custom gates that nest other custom gates), written with qiskit.qasm2.dumps,
read back with QuantumDAG.from_qasm2, and QuantumDAG.to_unitary is compared with the circuit's
Operator up to a global phase.

Qubit order: Qiskit's qubit i (registers in declaration order) is flat index i of the file,
which the importer makes DAG qubit N-1-i; so the Operator is compared with its qubits reversed.

Usage: PYTHONPATH=build/python python bench/crosscheck_qasm2.py [--circuits 1000] [--seed 1]
"""

import argparse
import collections
import random
import re

import _ov_core as ov
import numpy as np
import qiskit.circuit.library as lib
from crosscheck_qasm import equal_up_to_phase
from qiskit import QuantumCircuit, QuantumRegister, qasm2
from qiskit.circuit.random import random_circuit
from qiskit.quantum_info import Operator


def angle(rng):
    return rng.uniform(-2 * np.pi, 2 * np.pi)


# Gates the random generator may not draw, among them every qelib1.inc name Qiskit writes and
# several it can only write as definitions: (arity, factory).
EXTRA = [
    (1, lambda r: lib.U2Gate(angle(r), angle(r))),
    (1, lambda r: lib.U1Gate(angle(r))),
    (1, lambda r: lib.U3Gate(angle(r), angle(r), angle(r))),
    (1, lambda r: lib.RGate(angle(r), angle(r))),
    (1, lambda r: lib.SXdgGate()),
    (2, lambda r: lib.CU1Gate(angle(r))),
    (2, lambda r: lib.CU3Gate(angle(r), angle(r), angle(r))),
    (2, lambda r: lib.CUGate(angle(r), angle(r), angle(r), angle(r))),
    (2, lambda r: lib.CSXGate()),
    (2, lambda r: lib.CHGate()),
    (2, lambda r: lib.CRYGate(angle(r))),
    (2, lambda r: lib.RYYGate(angle(r))),
    (2, lambda r: lib.ECRGate()),
    (2, lambda r: lib.iSwapGate()),
    (2, lambda r: lib.RZXGate(angle(r))),
    (2, lambda r: lib.XXPlusYYGate(angle(r), angle(r))),
    (2, lambda r: lib.DCXGate()),
    (3, lambda r: lib.RCCXGate()),
    (3, lambda r: lib.CCZGate()),
    (3, lambda r: lib.MCPhaseGate(angle(r), 2)),
    (4, lambda r: lib.RC3XGate()),
    (4, lambda r: lib.C3SXGate()),
    (4, lambda r: lib.C3XGate()),
    (5, lambda r: lib.C4XGate()),
]


def custom_gate(rng, depth=0):
    """A two- or three-qubit gate defined by a small circuit that may call another custom gate."""
    k = rng.randint(2, 3)
    body = QuantumCircuit(k, name=f"g{rng.randrange(1000)}")
    for _ in range(rng.randint(1, 4)):
        q = rng.sample(range(k), 2)
        choice = rng.randrange(4)
        if choice == 0:
            body.crx(angle(rng), *q)
        elif choice == 1:
            body.u(angle(rng), angle(rng), angle(rng), q[0])
        elif choice == 2:
            body.cx(*q)
        elif depth < 2:
            inner = custom_gate(rng, depth + 1)
            if inner.num_qubits <= k:
                body.append(inner, rng.sample(range(k), inner.num_qubits))
    return body.to_gate()


def random_case(rng, seed):
    n = rng.randint(2, 5)
    sizes = []
    left = n
    while left:
        sizes.append(rng.randint(1, left))
        left -= sizes[-1]
    regs = [QuantumRegister(size, f"r{i}") for i, size in enumerate(sizes[:3])]
    if sum(sizes[:3]) < n:
        regs.append(QuantumRegister(n - sum(sizes[:3]), "rest"))
    qc = QuantumCircuit(*regs)
    qc.compose(
        random_circuit(n, rng.randint(1, 6), max_operands=min(4, n), seed=seed), inplace=True
    )
    for _ in range(rng.randint(0, 6)):
        if rng.random() < 0.3:
            gate = custom_gate(rng)
            if gate.num_qubits > n:
                continue
        else:
            arity, make = rng.choice(EXTRA)
            if arity > n:
                continue
            gate = make(rng)
        qc.append(gate, rng.sample(range(n), gate.num_qubits))
    if rng.random() < 0.2:
        qc.barrier()
    return qc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--circuits", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    names = collections.Counter()
    passed, failures, with_definitions, statements = 0, [], 0, 0
    for i in range(args.circuits):
        qc = random_case(rng, args.seed * 100_003 + i)
        text = qasm2.dumps(qc)
        with_definitions += "\ngate " in text
        defined = set(re.findall(r"^gate ([A-Za-z_0-9]+)", text, re.MULTILINE))
        body = text.split("\nqreg", 1)[1]
        statements += body.count(";")
        for name in re.findall(r"^([A-Za-z_0-9]+)[ (]", body, re.MULTILINE):
            if name != "qreg":
                names["(defined in the file)" if name in defined else name] += 1
        try:
            ours = ov.QuantumDAG.from_qasm2(text).to_unitary()
        except ValueError as exc:  # a refusal fails the import
            failures.append((i, f"ValueError: {exc}", text))
            continue
        theirs = Operator(qc).reverse_qargs().data
        if equal_up_to_phase(ours, theirs):
            passed += 1
        else:
            failures.append((i, "operators differ", text))

    print(
        f"{passed}/{args.circuits} circuits agree ({100 * passed / args.circuits:.1f}%); "
        f"{statements} statements, {with_definitions} files with gate definitions"
    )
    print("statement names:", ", ".join(f"{k} {v}" for k, v in sorted(names.items())))
    for i, why, text in failures[:3]:
        print(f"\ncircuit {i}: {why}\n{text}")


if __name__ == "__main__":
    main()
