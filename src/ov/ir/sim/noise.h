// A circuit with Kraus noise as every noisy engine reads it: the operations that act, each with
// its matrix and the channels that follow it, checked once before any state is allocated.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ov/ir/circuit/dag.h"
#include "ov/ir/circuit/matrix2.h"

namespace ov_ir {

// One noise entry as the caller gives it: a qubit and Kraus matrices, 8 numbers each
// (re00, im00, re01, im01, re10, im10, re11, im11).
struct NoiseEntry {
  std::uint64_t qubit = 0;
  std::vector<double> kraus_flat;
};

struct KrausChannel {
  std::uint64_t qubit = 0;
  std::vector<Matrix2> ops;
};

// An operation that acts: its kind (which picks a kernel), qubits, matrix (row-major, the first
// qubit the most significant bit of its index) and the channels that follow it, by index into
// NoisyCircuit::channels in the order of the caller's list.
struct NoisyStep {
  const QuantumOp* op = nullptr;
  OpKind kind = OpKind::Unitary;
  std::vector<cdouble> matrix;
  std::vector<std::uint32_t> channels;
  std::span<const std::uint64_t> qubits() const { return op->qubits.span(); }
  std::uint64_t dim() const { return std::uint64_t{1} << op->qubits.size(); }
};

struct NoisyCircuit {
  std::vector<NoisyStep> steps;
  std::vector<KrausChannel> channels;  // one per noise entry
};

// The steps of a circuit in topological order, every check made: a matrix that does not fit its
// qubits or an unbound parameter (internal failures); noise entries that are empty, not whole
// matrices or on a qubit the circuit lacks (ValueError naming the entry). Barriers, MeasureAll
// and operations on no qubits are skipped with no noise after them; measurements and resets act
// as the identity and are followed by their qubit's noise.
NoisyCircuit noisy_circuit(const QuantumDAG& dag, std::span<const NoiseEntry> noise);

}  // namespace ov_ir
