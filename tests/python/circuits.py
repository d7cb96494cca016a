"""Random circuits of every gate kind, as (name or matrix, qubits, params) lists that both the
NumPy reference and the module can take, and the builder that feeds them to a QuantumDAG."""

import numpy as np

import _ov_core as ov
import oracle

ARITY = {"ccx": 3, "cswap": 3}
TWO = {"cx", "cz", "cy", "swap", "iswap", "ecr", "rzz", "rxx", "ryy", "crx", "crz", "cp"}
PARAMS = {"rx": 1, "ry": 1, "rz": 1, "r1": 1, "p": 1, "u": 3, "rzz": 1, "rxx": 1, "ryy": 1,
          "crx": 1, "crz": 1, "cp": 1}
KINDS = sorted(oracle.GATES) + ["unitary", "measure", "barrier", "reset"]


def arity(name):
    return ARITY.get(name, 2 if name in TWO else 1)


# Every gate add_gate knows by its record name: name -> (qubits, angles).
NAMED_GATES = {name: (arity(name), PARAMS.get(name, 0)) for name in sorted(oracle.GATES)}


def random_ops(n, count, rng, max_unitary=4):
    """Every gate kind on random qubits in random order, with opaque unitaries up to
    `max_unitary` qubits and non-unitary markers mixed in."""
    ops = []
    for _ in range(count):
        kind = KINDS[rng.integers(len(KINDS))]
        k = int(rng.integers(1, min(max_unitary, n) + 1)) if kind == "unitary" else arity(kind)
        if kind in ("measure", "reset", "barrier"):
            k = 1
        if k > n:
            continue
        qubits = [int(q) for q in rng.permutation(n)[:k]]
        if kind == "unitary":
            ops.append((oracle.random_unitary(1 << k, rng), qubits, []))
        else:
            ops.append((kind, qubits, list(rng.uniform(-7, 7, PARAMS.get(kind, 0)))))
    return ops


def build(n, ops):
    dag = ov.QuantumDAG(n, n)
    for name, qubits, params in ops:
        if isinstance(name, str):
            if name == "measure":
                dag.add_measure(qubits[0], qubits[0])
            else:
                dag.add_gate(name, qubits, params)
        else:
            dag.add_unitary(qubits, name)
    return dag
