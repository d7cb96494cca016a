// The statevector engine: single-qubit fusion, kernel dispatch and the simulate entry points.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov/common/memory.h"
#include "ov/ir/dag.h"

namespace ov_ir {

// From this many qubits on, every kernel runs on the worker pool (2^19 amplitudes, 8 MiB).
inline constexpr std::uint64_t kParallelQubits = 19;
// 2^60 amplitudes cannot be addressed in bytes; refused before any work.
inline constexpr std::uint64_t kMaxStatevectorQubits = 60;

// One entry of the fused operation list: the operation (for a fused run, its first member)
// and the matrix to apply, which lives in the list's pool or, for a large Unitary, in the op.
struct FusedGate {
  const QuantumOp* op = nullptr;
  std::uint64_t dim = 0;
  std::uint64_t offset = 0;           // into FusedList::pool when external is null
  const cdouble* external = nullptr;  // a Unitary's own matrix, not copied
};

struct FusedList {
  std::vector<FusedGate> gates;
  std::vector<cdouble> pool;
  const cdouble* matrix(const FusedGate& g) const {
    return g.external != nullptr ? g.external : pool.data() + g.offset;
  }
};

// Walks the DAG in its topological order, skips what is not unitary evolution, multiplies
// runs of single-qubit matrices per qubit and drops products equal to the identity. Fails
// (internal failure) on unbound parameters and on matrices that do not fit their qubits.
FusedList fuse_gates(const QuantumDAG& dag);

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

// The final state from |0...0>, LSB order (qubit q = bit q of the index), 64-byte aligned.
ov::AlignedBuffer<cdouble> simulate(const QuantumDAG& dag);
// The same state with the index bits reversed (qubit 0 the most significant bit).
ov::AlignedBuffer<cdouble> simulate_msb(const QuantumDAG& dag);
// "cpu" simulates; anything else is a RuntimeError (there is no GPU back end in this build).
ov::AlignedBuffer<cdouble> simulate_on(const QuantumDAG& dag, std::string_view device);

bool gpu_available();
std::string gpu_diagnose();

}  // namespace ov_ir
