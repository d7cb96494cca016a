// Applying operations to a statevector in place: one entry by the kernel its kind and matrix
// call for, or a whole fused list with tiled sweeps.
#pragma once

#include <cstdint>
#include <span>

#include "ov/ir/sim/fusion.h"

namespace ov_ir {

// Applies one entry in place by the kernel its kind and matrix call for.
void apply_gate_inplace(cdouble* amps, unsigned nbits, const FusedGate& gate, const cdouble* matrix,
                        bool parallel);
// The same on the given qubits instead of the operation's own (a tile's local positions).
void apply_gate_on(cdouble* amps, unsigned nbits, OpKind kind,
                   std::span<const std::uint64_t> qubits, const cdouble* matrix, bool parallel);

// Applies the whole list to a state of nbits qubits. Consecutive entries that together touch
// few qubits are applied in one sweep over cache-sized tiles of the state, each entry by its
// own kernel, so that every amplitude sees the arithmetic of one pass per entry.
void apply_fused_list(cdouble* amps, unsigned nbits, const FusedList& list, bool parallel);

}  // namespace ov_ir
