// The density-matrix engine: rho of 2^n x 2^n entries stored as 4^n numbers, element (i, j) at
// i + j*2^n (row index in the low n bits), read as a state of 2n qubits in which bit q is the row
// copy of circuit qubit q and bit q + n its column copy. A gate U acts as U on the row bits and
// conj(U) on the column bits; a single-qubit channel with Kraus operators K_k acts on the bit
// pair (q, q + n) as the superoperator sum_k K_k (x) conj(K_k). The resulting entry list runs on
// the dense engine's sweep plan and kernels.
#pragma once

#include <cstdint>
#include <span>

#include "ov/common/memory.h"
#include "ov/ir/circuit/dag.h"
#include "ov/ir/sim/fusion.h"
#include "ov/ir/sim/noise.h"

namespace ov_ir {

// 2^30 x 2^30 entries cannot be sized; refused before any work.
inline constexpr std::uint64_t kMaxDensityQubits = 30;
// From this many qubits on (4^8 entries, 1 MiB) every pass runs on the worker pool.
inline constexpr std::uint64_t kDensityParallelQubits = 8;

// The entries on the 2n index bits. A run of single-qubit gates on one qubit is multiplied into
// one 2x2 matrix (applied as U on the row bit and conj(U) on the column bit) until a channel
// follows one of them; from there the run, its channels and the gates and channels after them
// on that qubit are multiplied into one 4x4 superoperator on (q, q + n), until an operation on
// several qubits touches the qubit. Operations on several qubits stay two entries, U on the row
// bits and conj(U) on the column bits, with their kinds (CNOT, CCX, CSWAP move entries only).
FusedList density_list(const NoisyCircuit& circuit, unsigned n);

ov::AlignedBuffer<cdouble> simulate_dm(const QuantumDAG& dag);
ov::AlignedBuffer<cdouble> simulate_dm_noisy(const QuantumDAG& dag,
                                             std::span<const NoiseEntry> noise);

}  // namespace ov_ir
