// The decomposition passes, on the DAG's replace_node primitive.
#include "ov/compiler/passes/decompose.h"

#include "ov/common/interrupt.h"
#include "ov/compiler/passes/gates.h"

namespace ov_compiler {
namespace {

using ov_ir::OpKind;
using ov_ir::QuantumOp;
using namespace gates;

// Kinds SuperconductingDecomposePass never rewrites: the target gates X, SX, Rz and CNOT, plus Id
// and the non-gate operations.
bool untouched(OpKind k) {
  switch (k) {
    case OpKind::X:
    case OpKind::SX:
    case OpKind::Id:
    case OpKind::Rz:
    case OpKind::CNOT:
    case OpKind::Measure:
    case OpKind::Barrier:
    case OpKind::Reset:
    case OpKind::Input:
    case OpKind::Output:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Anything with no rule returns as the one-element list {op}: a mismatched arity, an Rx or Ry with
// a free angle, or a kind outside the switch.
std::vector<QuantumOp> superconducting_sequence(const QuantumOp& op) {
  const OpKind kind = op.op_type.kind();
  // Checked first so the CZ and ECR cases can read qubits[1] safely.
  if (!ov_ir::matches_arity(op)) return {op};
  const std::uint64_t q = op.qubits.empty() ? 0 : op.qubits[0];
  // Evaluated lazily, only in the Rx and Ry cases, because the other kinds need not carry a
  // parameter.
  const auto value = [&]() { return op.op_type.parameters()[0].try_evaluate(); };
  switch (kind) {
    case OpKind::H:
      // H equals Rz(π/2) SX Rz(π/2) up to a global phase.
      return {one(OpKind::Rz, q, kHalfPi), one(OpKind::SX, q), one(OpKind::Rz, q, kHalfPi)};
    case OpKind::Y:
      return {one(OpKind::Rz, q, kPi), one(OpKind::X, q)};
    case OpKind::Z:
    case OpKind::S:
    case OpKind::Sdg:
    case OpKind::T:
    case OpKind::Tdg:
    case OpKind::R1:
    case OpKind::P:
      // as_rz has a value for every kind listed here. For R1 and P it copies the parameter, so a
      // free angle still becomes an Rz.
      return {*as_rz(op)};
    case OpKind::SXdg:
      return {one(OpKind::Rz, q, kPi), one(OpKind::SX, q), one(OpKind::Rz, q, kPi)};
    case OpKind::Rx:
      if (const auto theta = value()) {
        return rx_over_sx(*theta, q);
      }
      return {op};
    case OpKind::Ry:
      if (const auto theta = value()) {
        return ry_over_sx(*theta, q);
      }
      return {op};
    case OpKind::CZ: {
      const std::uint64_t c = op.qubits[0], t = op.qubits[1];
      // CZ is CNOT conjugated by H on the target, with each H written as the three-gate sequence
      // used above.
      return {one(OpKind::Rz, t, kHalfPi), one(OpKind::SX, t),          one(OpKind::Rz, t, kHalfPi),
              two(OpKind::CNOT, c, t),     one(OpKind::Rz, t, kHalfPi), one(OpKind::SX, t),
              one(OpKind::Rz, t, kHalfPi)};
    }
    case OpKind::ECR: {
      const std::uint64_t c = op.qubits[0], t = op.qubits[1];
      return {two(OpKind::CNOT, c, t), one(OpKind::X, c), one(OpKind::Rz, c, -kHalfPi),
              one(OpKind::SX, t)};
    }
    default:
      return {op};
  }
}

PassResult BasicDecomposePass::run(ov_ir::QuantumDAG& dag) {
  // Targets are collected before any replacement, so rewriting never runs during the walk over the
  // topological order.
  std::vector<std::uint32_t> found;
  for (const auto n : dag.topological_order()) {
    const OpKind k = dag.graph()[n].op_type.kind();
    if (k == OpKind::SWAP || k == OpKind::CCX) found.push_back(n);
  }
  for (const auto n : found) {
    ov::interrupt_point();
    const QuantumOp& op = dag.graph()[n];
    // The whole pass fails here, and any SWAP earlier in the collected order has already been
    // replaced.
    if (op.op_type.kind() == OpKind::CCX) return CompilerError::unsupported_gate("CCX/Toffoli");
    if (!ov_ir::matches_arity(op)) continue;
    const std::uint64_t a = op.qubits[0], b = op.qubits[1];
    // SWAP(a, b) as CNOT(a,b) CNOT(b,a) CNOT(a,b).
    dag.replace_node(n,
                     {two(OpKind::CNOT, a, b), two(OpKind::CNOT, b, a), two(OpKind::CNOT, a, b)});
  }
  return std::nullopt;
}

PassResult SuperconductingDecomposePass::run(ov_ir::QuantumDAG& dag) {
  // Everything outside untouched is handed to superconducting_sequence.
  rewrite_each(
      dag, [](const QuantumOp& op) { return !untouched(op.op_type.kind()); },
      [](const QuantumOp& op) { return superconducting_sequence(op); });
  return std::nullopt;
}

}  // namespace ov_compiler
