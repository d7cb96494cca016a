"""A short tour of _ov_core: build circuits, inspect them and export their unitary.

Run with `make demo` (which builds the module first).
"""

import numpy as np

import _ov_core as ov


def section(title):
    print(f"\n== {title} ==")


section("The module")
print("version", ov.__version__)
print("exports", ", ".join(ov.__all__))

section("A Bell circuit as a DAG")
bell = ov.QuantumDAG(2, 2)
bell.add_gate("h", [0], [])
bell.add_gate("cx", [0, 1], [])
bell.add_measure(0, 0)
bell.add_measure(1, 1)
print(bell)
print("records:", bell.to_gate_records())
print("CNOT count:", bell.count_ops("CNOT"), " depth:", bell.depth())

section("Its unitary (LSB order: qubit 0 is bit 0 of the index)")
u = bell.to_unitary()
print(np.round(u, 3))
print("column 0 is the Bell state:", np.round(u[:, 0], 3))

section("Parameters: bind a copy or re-bind in place")
ansatz = ov.QuantumDAG(2, 0)
ansatz.add_gate("ry", [0], ["theta"])
ansatz.add_gate("rzz", [0, 1], ["phi"])
print(ansatz, ansatz.parameter_names())
bound = ansatz.bind({"theta": 0.5})
print("bound copy:", bound, "free:", bound.parameter_names())
for theta in (0.1, 0.2):
    ansatz.update_parameters({"theta": theta, "phi": 1.0})
    print(f"theta={theta}:", ansatz.to_gate_records())

section("Quantum Volume in one call")
rng = np.random.default_rng(0)
n, depth = 8, 8
perms = np.concatenate([rng.permutation(n) for _ in range(depth)]).astype(np.uint64)
angles = rng.uniform(0, 2 * np.pi, size=depth * 4 * (n // 2))
qv = ov.GateSequence.from_qv_circuit(n, 0, depth, perms, angles)
print(qv, "->", qv.to_dag())
qv_unitary = qv.to_dag().to_unitary()
print("unitary is unitary:", np.allclose(qv_unitary.conj().T @ qv_unitary, np.eye(1 << n)))

section("Errors are Python exceptions")
try:
    bell.add_gate("toffoli", [0, 1], [])
except ValueError as e:
    print("ValueError:", e)
try:
    bell.add_gate("h", [7], [])
except BaseException as e:  # an internal failure is not an Exception
    print(type(e).__name__ + ":", e)
