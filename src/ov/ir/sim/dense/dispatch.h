// Applying one operation to a statevector in place, by the kernel its kind and matrix call for.
#pragma once

#include <cstdint>
#include <span>

#include "ov/ir/sim/fusion.h"

namespace ov_ir {

// Applies one entry in place by the kernel its kind and matrix call for.
void apply_gate_inplace(cdouble* amps, unsigned nbits, const FusedList& list, const FusedGate& gate,
                        bool parallel);
// The same on the given qubits instead of the operation's own (a tile's local positions).
// `ranks`, when given, are the qubits the positions stand for: the kernels' sums keep the order
// those would give, so that a relabelled state gets the bits of the original.
void apply_gate_on(cdouble* amps, unsigned nbits, OpKind kind,
                   std::span<const std::uint64_t> qubits, const cdouble* matrix, bool parallel,
                   std::span<const std::uint64_t> ranks = {});

}  // namespace ov_ir
