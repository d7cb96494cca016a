// Every operation of a circuit written exactly as one-qubit matrices, free-angle Rz rotations
// and CNOTs, the first step of the quality pipeline.
#pragma once

#include <vector>

#include "ov/compiler/level3/circuit.h"
#include "ov/ir/circuit/dag.h"

namespace ov_compiler::level3 {

// The circuit on wires 0 … n−1, wire q starting as qubit q. With `relabel_swaps` a SWAP emits
// nothing: the wires of the two qubits are exchanged for every later operation, and wire_of[q]
// ends as the wire holding qubit q (the caller reads its layout through it); otherwise wire_of
// stays the identity. A Custom operation, an opaque one (its qubit count is not its kind's) and
// a Unitary on three or more qubits have no definition in gates: RuntimeError naming the
// operation and its position in the circuit's order.
Circuit unroll(const ov_ir::QuantumDAG& dag, bool relabel_swaps,
               std::vector<std::uint32_t>& wire_of);

// Appends the gates of a synthesised two-qubit sequence (U, Ry, Rz and CNOT operations).
void append_sequence(Circuit& c, const std::vector<ov_ir::QuantumOp>& seq);

}  // namespace ov_compiler::level3
