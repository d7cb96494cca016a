// Commutative cancellation: one forward scan collects cancelling pairs, all are removed, and the
// scan starts over until it finds none.
#include "ov/compiler/passes/commutative_cancellation.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "ov/common/interrupt.h"
#include "ov/compiler/passes/cancellation.h"
#include "ov/ir/circuit/commutation.h"

namespace ov_compiler {
namespace {

using ov_ir::OpKind;
using ov_ir::QuantumOp;

bool skipped(OpKind k) {
  return k == OpKind::Barrier || k == OpKind::Measure || k == OpKind::MeasureAll ||
         k == OpKind::Input || k == OpKind::Output;
}

bool shares_qubit(const QuantumOp& a, const QuantumOp& b) {
  return std::any_of(a.qubits.begin(), a.qubits.end(), [&](std::uint64_t q) {
    return std::find(b.qubits.begin(), b.qubits.end(), q) != b.qubits.end();
  });
}

// m cancels n: inverse kinds, or two Rx or two Rz whose constant angles sum to a multiple of
// 2 pi. Operations whose qubit count is not their kind's arity never cancel.
bool cancels(const QuantumOp& n, const QuantumOp& m) {
  const OpKind kn = n.op_type.kind(), km = m.op_type.kind();
  if (!ov_ir::matches_arity(n)) return false;
  if (const auto inverse = inverse_kind(kn); inverse && *inverse == km) return true;
  if (kn == km && (kn == OpKind::Rx || kn == OpKind::Rz)) {
    const auto a = n.op_type.parameters()[0].try_evaluate();
    const auto b = m.op_type.parameters()[0].try_evaluate();
    return a && b && std::abs(std::fmod(*a + *b, 6.283185307179586)) < 1e-10;
  }
  return false;
}

}  // namespace

PassResult CommutativeCancellationPass::run(ov_ir::QuantumDAG& dag) {
  while (true) {
    ov::interrupt_point();
    const auto order = dag.topological_order();
    const auto& g = dag.graph();
    std::unordered_set<std::uint32_t> removal;
    std::vector<std::uint32_t> removal_order;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::uint32_t n = order[i];
      if (removal.count(n) || !g.contains(n) || skipped(g[n].op_type.kind())) continue;
      const QuantumOp& a = g[n];
      for (std::size_t j = i + 1; j < order.size(); ++j) {
        const std::uint32_t m = order[j];
        if (removal.count(m)) continue;
        const QuantumOp& b = g[m];
        if (!shares_qubit(a, b)) continue;
        if (b.qubits == a.qubits && cancels(a, b)) {
          removal.insert(n);
          removal.insert(m);
          removal_order.push_back(n);
          removal_order.push_back(m);
          break;
        }
        if (!ov_ir::commutes(a.op_type, a.qubits, b.op_type, b.qubits)) break;
      }
    }
    if (removal_order.empty()) return std::nullopt;
    for (const auto w : removal_order) dag.remove_node(w);
  }
}

}  // namespace ov_compiler
