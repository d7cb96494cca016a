// Gate cancellation and rotation merging on the working DAG, through its editing primitives.
#include "ov/compiler/passes/cancellation.h"

#include <cmath>

#include "ov/common/interrupt.h"

namespace ov_compiler {
namespace {

using ov_ir::DagGraph;
using ov_ir::OpKind;
using ov_ir::QuantumDAG;
using ov_ir::QuantumOp;
using ov_ir::WireType;

// The target of the first edge in n's outgoing list labelled with qubit q.
std::uint32_t successor(const QuantumDAG& dag, std::uint32_t n, std::uint64_t q) {
  const DagGraph& g = dag.graph();
  std::uint32_t out = ov_ir::kNoIndex;
  g.for_each_out(n, [&](std::uint32_t e) {
    const auto& w = g.edge(e).weight;
    if (out == ov_ir::kNoIndex && w.kind() == WireType::Kind::Qubit && w.index() == q) {
      out = g.edge(e).target;
    }
  });
  return out;
}

// One cancellation, if the circuit has one; false when a full walk finds none.
bool cancel_once(QuantumDAG& dag) {
  const DagGraph& g = dag.graph();
  for (const auto n : dag.topological_order()) {
    const QuantumOp& op = g[n];
    const auto inverse = inverse_kind(op.op_type.kind());
    if (!inverse || !ov_ir::matches_arity(op)) continue;
    std::uint32_t match = ov_ir::kNoIndex;
    g.for_each_out(n, [&](std::uint32_t e) {
      const std::uint32_t m = g.edge(e).target;
      if (match != ov_ir::kNoIndex || dag.is_boundary_node(m)) return;
      const QuantumOp& other = g[m];
      if (!(other.qubits == op.qubits) || other.op_type.kind() != *inverse) return;
      if (op.qubits.size() >= 2) {
        for (auto q : op.qubits) {
          if (successor(dag, n, q) != m) return;
        }
      }
      match = m;
    });
    if (match == ov_ir::kNoIndex) continue;
    dag.remove_node(n);
    dag.remove_node(match);
    return true;
  }
  return false;
}

bool merge_once(QuantumDAG& dag) {
  constexpr double kPi = 3.141592653589793, kTwoPi = 6.283185307179586;
  const DagGraph& g = dag.graph();
  for (const auto n : dag.topological_order()) {
    const QuantumOp& op = g[n];
    const OpKind kind = op.op_type.kind();
    if ((kind != OpKind::Rx && kind != OpKind::Ry && kind != OpKind::Rz) || op.qubits.size() != 1) {
      continue;
    }
    const std::uint64_t q = op.qubits[0];
    const std::uint32_t m = successor(dag, n, q);
    if (m == ov_ir::kNoIndex || dag.is_boundary_node(m)) continue;
    const QuantumOp& next = g[m];
    if (next.qubits.size() != 1 || next.qubits[0] != q || next.op_type.kind() != kind) continue;
    const auto a = op.op_type.parameters()[0].try_evaluate();
    const auto b = next.op_type.parameters()[0].try_evaluate();
    if (!a || !b) continue;
    double r = std::fmod(*a + *b, kTwoPi);
    if (r > kPi) {
      r -= kTwoPi;
    } else if (r < -kPi) {
      r += kTwoPi;
    }
    if (std::abs(r) < 1e-12) {
      dag.remove_node(n);
      dag.remove_node(m);
      return true;
    }
    const ov_ir::Parameter angle[1] = {ov_ir::Parameter::constant(r)};
    ov_ir::OpType merged(kind, angle);
    if (merged == op.op_type) continue;  // the pair already carries the merged angle
    const std::uint64_t wire[1] = {q};
    dag.insert_before(n, QuantumOp(std::move(merged), wire));
    dag.remove_node(n);
    dag.remove_node(m);
    return true;
  }
  return false;
}

}  // namespace

std::optional<OpKind> inverse_kind(OpKind kind) {
  switch (kind) {
    case OpKind::H:
    case OpKind::X:
    case OpKind::Y:
    case OpKind::Z:
    case OpKind::CNOT:
    case OpKind::CZ:
    case OpKind::CY:
    case OpKind::SWAP:
      return kind;
    case OpKind::S:
      return OpKind::Sdg;
    case OpKind::Sdg:
      return OpKind::S;
    case OpKind::T:
      return OpKind::Tdg;
    case OpKind::Tdg:
      return OpKind::T;
    case OpKind::SX:
      return OpKind::SXdg;
    case OpKind::SXdg:
      return OpKind::SX;
    default:
      return std::nullopt;
  }
}

PassResult GateCancellationPass::run(QuantumDAG& dag) {
  while (cancel_once(dag)) ov::interrupt_point();
  return std::nullopt;
}

PassResult RotationMergingPass::run(QuantumDAG& dag) {
  while (merge_once(dag)) ov::interrupt_point();
  return std::nullopt;
}

}  // namespace ov_compiler
