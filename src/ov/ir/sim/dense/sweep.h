// Applying a whole fused list to a statevector in place with tiled sweeps (one entry at a time:
// dispatch.h, included here for the callers that use both).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ov/ir/sim/dense/dispatch.h"
#include "ov/ir/sim/dense/plan.h"
#include "ov/ir/sim/fusion.h"

namespace ov_ir {

// Amplitudes per tile: 2^16 (1 MiB) stays in a core's 2 MiB second-level cache while a run's
// entries pass over it. On the benchmark machine 16 beat 14, 17 and 18 (bench/README.md).
inline constexpr unsigned kTileBits = 16;

// Passes over the whole state: how many the plan called for, how many were made.
struct SweepCount {
  std::size_t planned = 0, done = 0;
};

// Applies the whole list to a state of nbits qubits by the sweep plan (plan.h): runs of entries
// tile by tile, each entry by its own kernel, so that every amplitude sees the arithmetic of one
// pass per entry, in list order. A state that fits one tile gets one pass per entry. A call
// stopped at an interrupt point leaves the amplitudes in an unspecified order.
void apply_fused_list(cdouble* amps, unsigned nbits, const FusedList& list, bool parallel,
                      StartState start = StartState::Any, unsigned tile_bits = kTileBits,
                      SweepCount* count = nullptr);
// The same for the entries [begin, end) of the list alone. `ranks`, when given, maps each qubit
// label of the list to the qubit it stands for (a list relabelled onto a slice of a larger
// state): the kernels then sum in the order the original qubits would give (dispatch.h).
void apply_fused_range(cdouble* amps, unsigned nbits, const FusedList& list, std::size_t begin,
                       std::size_t end, bool parallel, StartState start = StartState::Any,
                       unsigned tile_bits = kTileBits, SweepCount* count = nullptr,
                       std::span<const std::uint64_t> ranks = {});

}  // namespace ov_ir
