// The density-matrix engine: rho of 2^n x 2^n entries stored as 4^n numbers, element (i, j) at
// i + j*2^n (row index in the low n bits), evolved in place by gates (rho -> U rho U^dagger) and
// single-qubit Kraus channels (rho -> sum_k K_k rho K_k^dagger).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "ov/common/memory.h"
#include "ov/ir/circuit/dag.h"

namespace ov_ir {

// 2^30 x 2^30 entries cannot be sized; refused before any work.
inline constexpr std::uint64_t kMaxDensityQubits = 30;
// From this many qubits on (4^8 entries, 1 MiB) every pass runs on the worker pool.
inline constexpr std::uint64_t kDensityParallelQubits = 8;

// One noise entry as the caller gives it: a qubit and Kraus matrices, 8 numbers each
// (re00, im00, re01, im01, re10, im10, re11, im11).
struct NoiseEntry {
  std::uint64_t qubit = 0;
  std::vector<double> kraus_flat;
};

using Matrix2 = std::array<cdouble, 4>;  // row-major

// What one pass over rho does: a gate on one or two circuit qubits (its matrix, row-major, the
// first qubit the high bit), then the channels that follow it, each on one of its qubits.
struct DensityStep {
  QubitList qubits;
  std::vector<cdouble> matrix;  // 4 or 16 entries
  std::vector<std::pair<std::uint64_t, std::vector<Matrix2>>> channels;
};

// The passes of a circuit, every check made: more than kMaxDensityQubits qubits, an operation on
// zero or more than two qubits, a matrix that does not fit, unbound parameters (internal
// failures); noise entries that are empty, not whole matrices or on a qubit the circuit lacks
// (ValueError naming the entry). Barriers and MeasureAll are skipped with no noise after them;
// measurements and resets act as the identity.
std::vector<DensityStep> density_steps(const QuantumDAG& dag, std::span<const NoiseEntry> noise);

// Applies one step in place: for each group of 4 (one qubit) or 16 (two qubits) entries, the
// gate on the row bits, its conjugate on the column bits, then each channel, in registers. Every
// entry gets the arithmetic of the separate out-of-place passes, for any thread count.
void apply_density_step(cdouble* rho, unsigned n, const DensityStep& step, bool parallel);

ov::AlignedBuffer<cdouble> simulate_dm(const QuantumDAG& dag);
ov::AlignedBuffer<cdouble> simulate_dm_noisy(const QuantumDAG& dag,
                                             std::span<const NoiseEntry> noise);

}  // namespace ov_ir
