"""A short tour of _ov_core: build circuits, simulate and sample them, read and write them as
text, and use the device, error-correction and pulse classes; every class and function appears.

Run with `make demo` (which builds the module first). examples/sweep.py spreads a parameter
sweep over a process pool and a Dask cluster.
"""

import copy
import pickle
import types

import _ov_core as ov
import numpy as np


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

section("Statevector simulation, sampling and expectation values")
ghz = ov.QuantumDAG(3, 3)
ghz.add_gate("h", [0], [])
ghz.add_gate("cx", [0, 1], [])
ghz.add_gate("cx", [1, 2], [])
state = ghz.simulate()
print("amplitudes:", np.round(state, 3))
print("counts (qubit 0 rightmost):", ghz.simulate_and_sample(1000, 7))
zz = [3, 3, 0]  # Z on qubits 0 and 1 (one byte per qubit: 0=I, 1=X, 2=Y, 3=Z)
xxx = [1, 1, 1]
print("<Z0 Z1>, <X0 X1 X2>:", ghz.simulate_pauli_expval_batch([zz, xxx]))

section("Density matrices with noise, matrix-product states, stabilizer tableaus")
p = 0.1  # bit flip on qubit 0 after every operation that touches it
flip = [np.sqrt(1 - p) * np.eye(2), np.sqrt(p) * np.array([[0, 1], [1, 0]])]
kraus_flat = [x for k in flip for z in k.astype(complex).ravel() for x in (z.real, z.imag)]
rho = ghz.simulate_dm_noisy([(0, kraus_flat)]).reshape(8, 8, order="F")  # (i, j) at i + 8 j
print("noisy GHZ populations:", np.round(np.diag(rho).real, 3))
mps = ghz.evolve_mps(2)
print(mps, "bonds:", [t.shape for t in mps.tensors()], "norm:", ghz.mps_norm_sq(2))
print("MPS counts:", ghz.sample_mps(2, 1000, 7))
tableau = ov.StabilizerTableau.from_gate_list(
    50, [("H", [0])] + [("CX", [q, q + 1]) for q in range(49)]
)
print(
    tableau,
    "counts (qubit 0 first):",
    {k[:8] + "...": v for k, v in tableau.sample(1000, 7).items()},
)
print("H = 0.5 Z0Z1 + 0.25 XXX:", ov.hamiltonian_expval(state, [(zz, 0.5, 0.0), (xxx, 0.25, 0.0)]))

section("State handles and gradients")
handle = ghz.simulate_to_state()  # also "density_matrix", "mps", "stabilizer"
print(handle, "P(000), P(111):", np.round(handle.probabilities()[[0, 7]], 3))
print("<Z0 Z1> =", handle.expectation([(zz, 1.0, 0.0)]), " purity", handle.purity())
print("reduced to qubit 0:", handle.partial_trace([0]))
ansatz.update_parameters({"theta": 0.3, "phi": 1.0})
print(
    "d<Z0 Z1>/d(theta, phi):", ansatz.adjoint_grad([([3, 3], 1.0, 0.0)], {"theta": 0.3, "phi": 1.0})
)
print("GPU:", ov.gpu_available(), "-", ov.gpu_diagnose())

section("OpenQASM in, OpenQASM 3 and JSON out")
qasm2 = """OPENQASM 2.0;
include "qelib1.inc";
qreg q[2];
creg c[2];
h q[0];
cx q[0], q[1];
rz(-pi/4+pi/2) q[1];
measure q[1] -> c[1];
"""
parsed = ov.QuantumDAG.from_qasm2(qasm2)
# The reader maps q[i] of an n-qubit register to DAG qubit n-1-i (the package's MSB layout);
# the writer does not, so an imported circuit comes back with mirrored indices.
print(parsed)
print(parsed.to_qasm3())
again = ov.QuantumDAG.from_json(parsed.to_json())
print("JSON round trip keeps the gates:", again.to_gate_records() == parsed.to_gate_records())

section("Compiling for a device: routing, synthesis, twirling")
line = ov.CouplingMap.linear(4)
ghz = ov.QuantumDAG(4, 4)
ghz.add_gate("h", [0], [])
for q in range(1, 4):
    ghz.add_gate("cx", [0, q], [])  # qubit 0 talks to everyone: the line needs SWAPs
routed, start, end, swaps = ov.Router(line).route_detailed(ghz, seed=1)
print(f"routed with {swaps} SWAPs; placements {start} -> {end}")
compiler = ov.Compiler("line4", ["rz", "sx", "x", "cx"], 4, line.edges())
print(compiler)
compiled = compiler.compile(ghz)
print("compiled gate kinds:", sorted({r[0] for r in compiled.to_gate_records()}))
print("twirled:", ov.pauli_twirl([("h", [0]), ("cx", [0, 1])], seed=0))
# The toolkit's circuits are read through their gate records' attributes.
circuit = types.SimpleNamespace(_gates=[types.SimpleNamespace(name="cz", qubits=[0, 1], params=[])])
print("twirled circuit:", ov.pauli_twirl_circuit(circuit, seed=0))

section("Devices, error correction and pulses")
device = ov.CouplingMap.heavy_hex(3)
print(device, "distance 0 -> last:", device.distance(0, device.n_qubits() - 1))
code = ov.QECCode.surface(3)
print(code, "data", code.n_data(), "ancillas", code.n_ancilla())
decoder = ov.UnionFindDecoder.for_repetition(5)
syndrome = [0, 1, 1, 0]  # one flipped data qubit between checks 1 and 2
print("syndrome", syndrome, "-> correction", decoder.decode(syndrome))
matching = ov.MWPMDecoder.for_repetition(5)
print("matching decoder agrees:", matching.decode(syndrome) == decoder.decode(syndrome))
# The surface code's X checks over 5 noisy rounds, decoded by weighted union-find.
graph = ov.MatchingGraph.from_code(ov.QECCode.surface(5), "X", p_data=0.01, p_meas=0.01, rounds=5)
events, flips = graph.sample(10_000, seed=1)
graph_decoder = ov.GraphDecoder(graph)
missed = (graph_decoder.decode_batch(events) != flips).any(axis=1).mean()
print(graph, "logical error rate", missed, graph_decoder.logical_error_rate(10_000, seed=1))
dem = ov.MatchingGraph.from_dem("error(0.01) D0 D1\nerror(0.02) D1 L0\nerror(0.01) D0")
print(dem, "correction edges for D0:", ov.GraphDecoder(dem).decode_to_edges([1, 0]).tolist())
schedule = ov.PulseSchedule("x90")
schedule.play_gaussian(0, 160, 40.0, 0.5)
schedule.play_drag(1, 160, 40.0, 0.5, 0.1)
schedule.barrier()
schedule.play_square(0, 320, 0.2)
print(schedule, "duration", schedule.duration(), "channels", schedule.channels())

section("Pickling and copies (what process pools and Dask use)")
restored = pickle.loads(pickle.dumps(ansatz))
print(restored, "keeps its free parameters in order:", restored.parameter_names())
print("same circuit:", restored.to_gate_records() == ansatz.to_gate_records())
print(copy.deepcopy(compiler), copy.copy(schedule), pickle.loads(pickle.dumps(code)))
print(pickle.loads(pickle.dumps(graph_decoder)), copy.copy(graph))

section("Errors are Python exceptions")
try:
    bell.add_gate("toffoli", [0, 1], [])
except ValueError as e:
    print("ValueError:", e)
try:
    bell.add_gate("h", [7], [])
except BaseException as e:  # an internal failure is not an Exception
    print(type(e).__name__ + ":", e)
