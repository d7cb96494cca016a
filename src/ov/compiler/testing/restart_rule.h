// Test support: gate cancellation and rotation merging as their rules are written, one rewrite
// at a time, each followed by a fresh topological order and a walk from its start. Quadratic;
// the passes must give exactly what these give.
#pragma once

#include <cmath>

#include "ov/compiler/passes/cancellation.h"
#include "ov/ir/circuit/dag.h"

namespace ov_compiler::testing {

namespace restart_detail {

// Returns the target of `n`'s first outgoing edge on qubit `q`'s wire, or kNoIndex if it has none.
// An output boundary node is returned like any other node, so callers must test `is_boundary_node`
// before reading it as an operation.
inline std::uint32_t successor(const ov_ir::QuantumDAG& dag, std::uint32_t n, std::uint64_t q) {
  const ov_ir::DagGraph& g = dag.graph();
  std::uint32_t out = ov_ir::kNoIndex;
  g.for_each_out(n, [&](std::uint32_t e) {
    const auto& w = g.edge(e).weight;
    if (out == ov_ir::kNoIndex && w.kind() == ov_ir::WireType::Kind::Qubit && w.index() == q) {
      out = g.edge(e).target;
    }
  });
  return out;
}

// Walks a freshly computed topological order and removes only the first pair it finds. Returns
// true after that single rewrite so the caller recomputes the order, as the restart rule requires.
inline bool cancel_once(ov_ir::QuantumDAG& dag) {
  const ov_ir::DagGraph& g = dag.graph();
  for (const auto n : dag.topological_order()) {
    const ov_ir::QuantumOp& op = g[n];
    const auto inverse = inverse_kind(op.op_type.kind());
    // Operations for which `matches_arity` fails are never cancelled.
    if (!inverse || !ov_ir::matches_arity(op)) continue;
    std::uint32_t match = ov_ir::kNoIndex;
    g.for_each_out(n, [&](std::uint32_t e) {
      const std::uint32_t m = g.edge(e).target;
      // The first matching edge wins. Output boundaries are skipped before being read as
      // operations.
      if (match != ov_ir::kNoIndex || dag.is_boundary_node(m)) return;
      const ov_ir::QuantumOp& other = g[m];
      // Qubit lists are compared in order, so CNOT on (0,1) does not cancel CNOT on (1,0).
      if (!(other.qubits == op.qubits) || other.op_type.kind() != *inverse) return;
      // For a multi-qubit gate, `m` must be the next node on every one of its wires; a gate
      // between them on any single wire blocks the pair. A one-qubit gate's edge is already on its
      // only wire.
      if (op.qubits.size() >= 2) {
        for (auto q : op.qubits) {
          if (successor(dag, n, q) != m) return;
        }
      }
      match = m;
    });
    if (match == ov_ir::kNoIndex) continue;
    // This removal order determines which slots the free lists hold next, and the passes are
    // compared against it slot for slot.
    dag.remove_node(n);
    dag.remove_node(match);
    return true;
  }
  return false;
}

// The first one-qubit Rx/Ry/Rz whose next node on its wire is the same kind on that same single
// qubit is merged. `fmod` keeps the sign, giving a value in (−2π, 2π), which is then folded into
// [−π, π]. For example, 3 + 1 = 4 becomes 4 − 2π ≈ −2.283.
inline bool merge_once(ov_ir::QuantumDAG& dag) {
  using ov_ir::OpKind;
  constexpr double kPi = 3.141592653589793, kTwoPi = 6.283185307179586;
  const ov_ir::DagGraph& g = dag.graph();
  for (const auto n : dag.topological_order()) {
    const ov_ir::QuantumOp& op = g[n];
    const OpKind kind = op.op_type.kind();
    if ((kind != OpKind::Rx && kind != OpKind::Ry && kind != OpKind::Rz) || op.qubits.size() != 1) {
      continue;
    }
    const std::uint64_t q = op.qubits[0];
    const std::uint32_t m = successor(dag, n, q);
    if (m == ov_ir::kNoIndex || dag.is_boundary_node(m)) continue;
    const ov_ir::QuantumOp& next = g[m];
    if (next.qubits.size() != 1 || next.qubits[0] != q || next.op_type.kind() != kind) continue;
    const auto a = op.op_type.parameters()[0].try_evaluate();
    const auto b = next.op_type.parameters()[0].try_evaluate();
    // Angles that do not evaluate to numbers, such as variables, are never merged.
    if (!a || !b) continue;
    double r = std::fmod(*a + *b, kTwoPi);
    if (r > kPi) {
      r -= kTwoPi;
    } else if (r < -kPi) {
      r += kTwoPi;
    }
    // A sum that reduces to zero removes both gates. Examples are 0.5 + (−0.5), and π + π, whose
    // `fmod` by 2π is 0.
    if (std::abs(r) < 1e-12) {
      dag.remove_node(n);
      dag.remove_node(m);
      return true;
    }
    const ov_ir::Parameter angle[1] = {ov_ir::Parameter::constant(r)};
    ov_ir::OpType merged(kind, angle);
    // When the reduced angle reproduces `n`'s own type exactly, the pair is left alone and the
    // walk moves on.
    if (merged == op.op_type) continue;
    const std::uint64_t wire[1] = {q};
    // The merged gate takes a new slot on the wire before `n`; only then are `n` and `m` freed, in
    // that order.
    dag.insert_before(n, ov_ir::QuantumOp(std::move(merged), wire));
    dag.remove_node(n);
    dag.remove_node(m);
    return true;
  }
  return false;
}

}  // namespace restart_detail

// Restarts from a fresh order after every rewrite until none applies, which is quadratic in the
// gate count.
inline void cancel_by_restarts(ov_ir::QuantumDAG& dag) {
  while (restart_detail::cancel_once(dag)) {
  }
}

inline void merge_by_restarts(ov_ir::QuantumDAG& dag) {
  while (restart_detail::merge_once(dag)) {
  }
}

}  // namespace ov_compiler::testing
