// Fusion of single-qubit runs: per qubit, consecutive 2x2 matrices are multiplied until an
// operation on several qubits touches the qubit; products equal to the identity are dropped.
#include "ov/ir/sim/fusion.h"

#include <algorithm>
#include <array>

#include "ov/ir/sim/operation_matrix.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;

// A fused product this close to the identity (sum of entry distances) is dropped.
constexpr double kIdentityTol = 1e-10;

}  // namespace

bool kind_ignores_matrix(OpKind kind) {
  return kind == OpKind::CNOT || kind == OpKind::CCX || kind == OpKind::CSWAP;
}

// Sums the distances of all four entries from the identity's, so a product such as H·H, which
// rounding leaves within 1e-10 of the identity, is dropped.
bool is_identity_2x2(const cdouble* m) {
  return std::abs(m[0] - 1.0) + std::abs(m[1]) + std::abs(m[2]) + std::abs(m[3] - 1.0) <
         kIdentityTol;
}

// Records where the entry's matrix and qubits start in the shared pools before appending them, so
// FusedList::matrix and qubits can find them later.
void FusedList::push(const QuantumOp* op, OpKind kind, std::span<const u64> qs, const cdouble* m,
                     u64 dim, bool external) {
  FusedGate g;
  g.op = op;
  g.kind = kind;
  g.dim = dim;
  g.offset = pool.size();
  // An external matrix is only pointed to, so it must outlive the list; matrix() reads it in
  // preference to the pool offset.
  if (external) {
    g.external = m;
  } else if (m != nullptr) {
    pool.insert(pool.end(), m, m + dim * dim);
  }
  g.qubit_offset = static_cast<std::uint32_t>(qubit_pool.size());
  g.n_qubits = static_cast<std::uint32_t>(qs.size());
  qubit_pool.insert(qubit_pool.end(), qs.begin(), qs.end());
  gates.push_back(g);
}

SingleQubitFuser::SingleQubitFuser(u64 n_qubits) : pending_(n_qubits) {}

void SingleQubitFuser::add_single(const QuantumOp* op, u64 qubit, const cdouble* m) {
  Pending& p = pending_[qubit];
  if (!p.active) {
    p.active = true;
    p.op = op;
    std::copy(m, m + 4, p.m);
    return;
  }
  // The old product is copied first because p.m is overwritten entry by entry while it is still
  // being read.
  cdouble old[4];
  std::copy(p.m, p.m + 4, old);
  // Computes m·old: the later gate multiplies from the left, so X then S yields S·X.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) p.m[r * 2 + c] = m[r * 2] * old[c] + m[r * 2 + 1] * old[2 + c];
}

void SingleQubitFuser::add_multi(const QuantumOp& op, const cdouble* m, u64 dim, bool external) {
  // Pending runs on this entry's qubits are emitted first so they come before it in the list; runs
  // on other qubits keep accumulating.
  for (u64 q : op.qubits) flush(q);
  const OpKind kind = op.op_type.kind();
  list_.push(&op, kind, op.qubits.span(), kind_ignores_matrix(kind) ? nullptr : m, dim, external);
}

void SingleQubitFuser::flush(u64 q) {
  Pending& p = pending_[q];
  if (!p.active) return;
  if (!is_identity_2x2(p.m)) {
    const u64 qubit[1] = {q};
    list_.push(p.op, p.op != nullptr ? p.op->op_type.kind() : OpKind::Unitary, qubit, p.m, 2);
  }
  // Clears the run even when its identity product was dropped, so the next gate on the qubit
  // starts a fresh run.
  p.active = false;
}

FusedList SingleQubitFuser::finish() {
  for (u64 q = 0; q < pending_.size(); ++q) flush(q);
  return std::move(list_);
}

FusedList fuse_gates(const QuantumDAG& dag) {
  require_matrices_fit(dag, {OpKind::MeasureAll});  // not unitary evolution: skipped below
  SingleQubitFuser fuser(dag.n_qubits());
  // scratch is reused for every operation, so a matrix written there must be copied; add_multi
  // copies unless operation_matrix returned a pointer elsewhere.
  cdouble scratch[64];
  for (auto node : dag.topological_order()) {
    const QuantumOp& op = dag.graph()[node];
    if (op.op_type.kind() == OpKind::MeasureAll) continue;  // not unitary evolution
    const cdouble* m = nullptr;
    u64 dim = 0;
    // Operations without a matrix are skipped without flushing any run, so H, measure, H still
    // fuses to the identity.
    if (!operation_matrix(op, scratch, &m, &dim)) continue;
    if (op.qubits.size() == 1) {
      fuser.add_single(&op, op.qubits[0], m);
    } else {
      fuser.add_multi(op, m, dim, m != scratch);
    }
  }
  return fuser.finish();
}

}  // namespace ov_ir
