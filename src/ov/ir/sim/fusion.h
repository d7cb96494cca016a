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
  std::uint64_t offset = 0;                      // into FusedList::pool when external is null
  const cdouble* external = nullptr;             // a Unitary's own matrix, not copied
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

// The kinds whose kernels move amplitudes without reading a matrix (CNOT, CCX, CSWAP).
bool kind_ignores_matrix(OpKind kind);
// Whether a fused 2x2 product is close enough to the identity to be dropped.
bool is_identity_2x2(const cdouble* m);

// The fusion of single-qubit runs, step by step, for engines that walk a circuit of their own:
// single-qubit matrices on a qubit are multiplied until an entry on several qubits touches it or
// the caller flushes it (to place something between two gates of a run).
class SingleQubitFuser {
 public:
  explicit SingleQubitFuser(std::uint64_t n_qubits);
  // `op` is recorded as the run's first operation (it may be null); the new matrix multiplies
  // from the left, so that the earlier gate acts first.
  void add_single(const QuantumOp* op, std::uint64_t qubit, const cdouble* m);
  // Flushes the entry's qubits, then appends it; `external` matrices are not copied.
  void add_multi(const QuantumOp& op, const cdouble* m, std::uint64_t dim, bool external);
  // Emits the qubit's run unless it is empty or the identity.
  void flush(std::uint64_t qubit);
  std::size_t size() const { return list_.gates.size(); }
  FusedList finish();  // flushes every qubit in order

 private:
  struct Pending {
    const QuantumOp* op = nullptr;
    bool active = false;
    cdouble m[4]{};
  };
  std::vector<Pending> pending_;
  FusedList list_;
};

// Walks the DAG in its topological order, skips what is not unitary evolution, multiplies
// runs of single-qubit matrices per qubit and drops products equal to the identity. Fails
// (internal failure) on unbound parameters and on matrices that do not fit their qubits,
// before building anything.
FusedList fuse_gates(const QuantumDAG& dag);

}  // namespace ov_ir
