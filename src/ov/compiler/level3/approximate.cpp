// Distances from the identity are bounded, not computed exactly: for U = D + F with D its
// diagonal and F the rest, ||U - e^{i phi} I|| <= max_k |D_kk - e^{i phi}| + ||F||_Frobenius
// for any phi, and phi is taken at the middle of the shortest arc holding D's phases, which is
// the best phase when F = 0 and the arc is short (the only case worth dropping).
#include "ov/compiler/level3/approximate.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "ov/common/interrupt.h"

namespace ov_compiler::level3 {

using ov_ir::OpKind;

namespace {
constexpr double kOffDiagonal = 1e-9;
}  // namespace

std::optional<double> identity_distance(const ov_ir::QuantumOp& op) {
  const OpKind kind = op.op_type.kind();
  if (op.qubits.size() != 2 || !op.classical_bits.empty() || op.is_rebound() ||
      kind == OpKind::Barrier || kind == OpKind::Custom || kind == OpKind::Measure ||
      kind == OpKind::Reset) {
    return std::nullopt;
  }
  if (kind != OpKind::Unitary) {
    if (ov_ir::kind_arity(kind) != 2) return std::nullopt;
    for (const auto& p : op.op_type.parameters()) {
      if (!p.try_evaluate()) return std::nullopt;
    }
  }
  const auto m = op.op_type.to_unitary_matrix();
  if (!m || m->dim != 4) return std::nullopt;
  double off = 0.0;
  for (std::uint64_t r = 0; r < 4; ++r) {
    for (std::uint64_t c = 0; c < 4; ++c) {
      if (r != c) off += std::norm((*m)(r, c));
    }
  }
  // Phases of the diagonal relative to the first entry, in (-pi, pi].
  const ov_ir::cdouble d0 = (*m)(0, 0);
  if (std::abs(d0) == 0.0) return std::nullopt;
  double lo = 0.0, hi = 0.0;
  for (std::uint64_t k = 1; k < 4; ++k) {
    const double rel = std::arg((*m)(k, k) / d0);
    lo = std::min(lo, rel);
    hi = std::max(hi, rel);
  }
  const ov_ir::cdouble phase = std::polar(1.0, std::arg(d0) + 0.5 * (lo + hi));
  double diag = 0.0;
  for (std::uint64_t k = 0; k < 4; ++k) diag = std::max(diag, std::abs((*m)(k, k) - phase));
  // Only diagonal gates are candidates; the tolerance admits a caller's matrix whose zeros
  // carry rounding, and the bound counts what it admits.
  if (off > kOffDiagonal * kOffDiagonal) return std::nullopt;
  const double bound = diag + std::sqrt(off);
  if (!std::isfinite(bound)) return std::nullopt;
  return bound;
}

Dropped drop_near_identity(ov_ir::QuantumDAG& dag, double budget) {
  struct Candidate {
    double distance;
    std::uint32_t position, node;
  };
  std::vector<Candidate> candidates;
  const auto order = dag.topological_order();
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    if ((i & 4095) == 4095) ov::interrupt_point();
    const auto d = identity_distance(dag.graph()[order[i]]);
    if (d && *d <= budget) candidates.push_back({*d, i, order[i]});
  }
  // Ties go to the earlier gate, so the choice does not depend on the sort.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.position < b.position;
  });
  Dropped out;
  for (const auto& c : candidates) {
    if (out.bound + c.distance > budget) break;
    out.bound += c.distance;
    ++out.gates;
    dag.remove_node(c.node);
  }
  return out;
}

}  // namespace ov_compiler::level3
