// The cleanup of the quality pipeline, each step one pass over the list (a worklist of wire
// ends, never a restart from a fresh order), repeated to a fixed point.
#pragma once

#include "ov/compiler/level3/circuit.h"

namespace ov_compiler::level3 {

// One sweep: one-qubit matrices fused, identities dropped, CNOT pairs cancelled, phase gates
// merged across CNOT controls and X rotations across targets, free Rz angles absorbing the phase
// gates next to them. A removal exposes the operations before it to the next one, so nested
// pairs cancel in the same sweep. Returns whether anything changed.
bool peephole(Circuit& c);

// Blocks of gates on one pair of qubits with two or more CNOTs, resynthesised when fewer CNOTs
// do; returns whether any was.
bool consolidate_blocks(Circuit& c);

// What the cleanup and the choice between routings minimise, in this order: CNOTs, depth,
// operations.
struct Score {
  std::uint64_t cnots = 0, depth = 0, size = 0;
  friend auto operator<=>(const Score&, const Score&) = default;
};
Score score(const Circuit& c);

// Both, repeated until the CNOT count and the size stop falling; the circuit left is the best
// (by `score`) of those the rounds passed through, not necessarily the last.
void optimize(Circuit& c);

}  // namespace ov_compiler::level3
