// The fused operation list every dense engine applies: the circuit's unitary operations in
// topological order, with runs of single-qubit gates on one qubit multiplied into one matrix.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ov/ir/circuit/dag.h"

namespace ov_ir {

// One entry of the fused operation list: the kind that picks its kernel, the index bits it acts
// on and the matrix to apply, which lives in the list's pool or, for a large Unitary, in the op.
// `op` is the circuit operation behind it (for a fused run, its first member); entries that no
// single operation stands behind (a density matrix's superoperators) have none.
struct FusedGate {
  const QuantumOp* op = nullptr;
  OpKind kind = OpKind::Unitary;
  std::uint64_t dim = 0;
  std::uint64_t offset = 0;           // into FusedList::pool when external is null
  const cdouble* external = nullptr;  // a Unitary's own matrix, not copied
  std::uint32_t qubit_offset = 0, n_qubits = 0;  // into FusedList::qubit_pool
};

struct FusedList {
  std::vector<FusedGate> gates;
  std::vector<cdouble> pool;
  std::vector<std::uint64_t> qubit_pool;
  const cdouble* matrix(const FusedGate& g) const {
    return g.external != nullptr ? g.external : pool.data() + g.offset;
  }
  std::span<const std::uint64_t> qubits(const FusedGate& g) const {
    return {qubit_pool.data() + g.qubit_offset, g.n_qubits};
  }
  // Appends an entry on `qubits` whose matrix (dim x dim, copied unless `external`) is `m`; a
  // null `m` stores none (the kinds whose kernels ignore it).
  void push(const QuantumOp* op, OpKind kind, std::span<const std::uint64_t> qubits,
            const cdouble* m, std::uint64_t dim, bool external = false);
};

// Walks the DAG in its topological order, skips what is not unitary evolution, multiplies
// runs of single-qubit matrices per qubit and drops products equal to the identity. Fails
// (internal failure) on unbound parameters and on matrices that do not fit their qubits,
// before building anything.
FusedList fuse_gates(const QuantumDAG& dag);

}  // namespace ov_ir
