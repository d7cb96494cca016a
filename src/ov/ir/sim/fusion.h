// The fused operation list every dense engine applies: the circuit's unitary operations in
// topological order, with runs of single-qubit gates on one qubit multiplied into one matrix.
#pragma once

#include <cstdint>
#include <vector>

#include "ov/ir/circuit/dag.h"

namespace ov_ir {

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
// (internal failure) on unbound parameters and on matrices that do not fit their qubits,
// before building anything.
FusedList fuse_gates(const QuantumDAG& dag);

}  // namespace ov_ir
