// The kernel dispatch for one entry: which kernel an operation's kind, width and matrix call for.
#include "ov/ir/sim/dense/dispatch.h"

#include "ov/ir/sim/dense/kernels.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;

// Below this magnitude a matrix entry counts as zero (or, as a distance, as one) for dispatch.
constexpr double kZeroTol = 1e-14;

}  // namespace

void apply_gate_inplace(cdouble* a, unsigned nbits, const FusedList& list, const FusedGate& g,
                        bool parallel) {
  apply_gate_on(a, nbits, g.kind, list.qubits(g), list.matrix(g), parallel);
}

void apply_gate_on(cdouble* a, unsigned nbits, OpKind kind, std::span<const u64> q,
                   const cdouble* m, bool parallel, std::span<const u64> ranks) {
  switch (q.size()) {
    case 0:
      return;
    case 1:
      // Single-qubit entries go by their matrix alone: a fused run has no single kind.
      if (std::abs(m[1]) < kZeroTol && std::abs(m[2]) < kZeroTol) {
        kernels::apply_1q_diagonal(a, nbits, q[0], m[0], m[3], parallel);
      } else if (std::abs(m[0]) < kZeroTol && std::abs(m[3]) < kZeroTol &&
                 std::abs(m[1] - 1.0) < kZeroTol && std::abs(m[2] - 1.0) < kZeroTol) {
        kernels::apply_1q_swap(a, nbits, q[0], parallel);
      } else {
        kernels::apply_1q(a, nbits, q[0], m, parallel);
      }
      return;
    case 2:
      if (kind == OpKind::CNOT) {
        kernels::apply_cnot(a, nbits, q[0], q[1], parallel);
      } else if (kind == OpKind::CZ || kind == OpKind::Rzz) {
        const cdouble d[4] = {m[0], m[5], m[10], m[15]};
        kernels::apply_2q_diagonal(a, nbits, q[0], q[1], d, parallel);
      } else {
        const std::span<const u64> r = ranks.empty() ? q : ranks;
        kernels::apply_2q(a, nbits, q[0], q[1], m, parallel, r[0] > r[1]);
      }
      return;
    case 3:
      if (kind == OpKind::CCX) {
        kernels::apply_ccx(a, nbits, q[0], q[1], q[2], parallel);
        return;
      }
      if (kind == OpKind::CSWAP) {
        kernels::apply_cswap(a, nbits, q[0], q[1], q[2], parallel);
        return;
      }
      [[fallthrough]];
    default:
      kernels::apply_kq(a, nbits, q, m, parallel);
  }
}

}  // namespace ov_ir
