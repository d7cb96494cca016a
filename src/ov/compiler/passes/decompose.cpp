// The decomposition passes, on the DAG's replace_node primitive.
#include "ov/compiler/passes/decompose.h"

#include "ov/common/interrupt.h"

namespace ov_compiler {
namespace {

using ov_ir::OpKind;
using ov_ir::OpType;
using ov_ir::Parameter;
using ov_ir::QuantumOp;

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.7853981633974483;

QuantumOp gate(OpKind kind, std::uint64_t q) {
  const std::uint64_t w[1] = {q};
  return QuantumOp(OpType(kind), w);
}
QuantumOp rz(Parameter angle, std::uint64_t q) {
  const std::uint64_t w[1] = {q};
  const Parameter p[1] = {std::move(angle)};
  return QuantumOp(OpType(OpKind::Rz, p), w);
}
QuantumOp rz(double angle, std::uint64_t q) { return rz(Parameter::constant(angle), q); }
QuantumOp cnot(std::uint64_t c, std::uint64_t t) {
  const std::uint64_t w[2] = {c, t};
  return QuantumOp(OpType(OpKind::CNOT), w);
}

// An operation whose qubit count is not its kind's arity is opaque to every rewrite.
bool regular(const QuantumOp& op) {
  return op.qubits.size() == ov_ir::kind_arity(op.op_type.kind());
}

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

std::vector<QuantumOp> superconducting_sequence(const QuantumOp& op) {
  const OpKind kind = op.op_type.kind();
  if (!regular(op)) return {op};
  const std::uint64_t q = op.qubits.empty() ? 0 : op.qubits[0];
  const auto value = [&]() { return op.op_type.parameters()[0].try_evaluate(); };
  switch (kind) {
    case OpKind::H:
      return {rz(kHalfPi, q), gate(OpKind::SX, q), rz(kHalfPi, q)};
    case OpKind::Y:
      return {rz(kPi, q), gate(OpKind::X, q)};
    case OpKind::Z:
      return {rz(kPi, q)};
    case OpKind::S:
      return {rz(kHalfPi, q)};
    case OpKind::Sdg:
      return {rz(-kHalfPi, q)};
    case OpKind::T:
      return {rz(kQuarterPi, q)};
    case OpKind::Tdg:
      return {rz(-kQuarterPi, q)};
    case OpKind::R1:
    case OpKind::P:
      return {rz(op.op_type.parameters()[0], q)};
    case OpKind::SXdg:
      return {rz(kPi, q), gate(OpKind::SX, q), rz(kPi, q)};
    case OpKind::Rx:
      if (const auto theta = value()) {
        return {rz(-kHalfPi, q), gate(OpKind::SX, q), rz(kPi - *theta, q), gate(OpKind::SX, q),
                rz(-kHalfPi, q)};
      }
      return {op};
    case OpKind::Ry:
      // Ry = Rz(pi/2) Rx Rz(-pi/2); the outer rotations fold into the Rx sequence's own.
      if (const auto theta = value()) {
        return {rz(-kPi, q), gate(OpKind::SX, q), rz(kPi - *theta, q), gate(OpKind::SX, q)};
      }
      return {op};
    case OpKind::CZ: {
      const std::uint64_t c = op.qubits[0], t = op.qubits[1];
      return {rz(kHalfPi, t), gate(OpKind::SX, t), rz(kHalfPi, t), cnot(c, t),
              rz(kHalfPi, t), gate(OpKind::SX, t), rz(kHalfPi, t)};
    }
    case OpKind::ECR: {
      const std::uint64_t c = op.qubits[0], t = op.qubits[1];
      return {cnot(c, t), gate(OpKind::X, c), rz(-kHalfPi, c), gate(OpKind::SX, t)};
    }
    default:
      return {op};
  }
}

PassResult BasicDecomposePass::run(ov_ir::QuantumDAG& dag) {
  std::vector<std::uint32_t> found;
  for (const auto n : dag.topological_order()) {
    const OpKind k = dag.graph()[n].op_type.kind();
    if (k == OpKind::SWAP || k == OpKind::CCX) found.push_back(n);
  }
  for (const auto n : found) {
    ov::interrupt_point();
    const QuantumOp& op = dag.graph()[n];
    if (op.op_type.kind() == OpKind::CCX) return CompilerError::unsupported_gate("CCX/Toffoli");
    if (!regular(op)) continue;
    const std::uint64_t a = op.qubits[0], b = op.qubits[1];
    dag.replace_node(n, {cnot(a, b), cnot(b, a), cnot(a, b)});
  }
  return std::nullopt;
}

PassResult SuperconductingDecomposePass::run(ov_ir::QuantumDAG& dag) {
  std::vector<std::uint32_t> found;
  for (const auto n : dag.topological_order()) {
    if (!untouched(dag.graph()[n].op_type.kind())) found.push_back(n);
  }
  for (const auto n : found) {
    ov::interrupt_point();
    auto seq = superconducting_sequence(dag.graph()[n]);
    dag.replace_node(n, std::move(seq));
  }
  return std::nullopt;
}

}  // namespace ov_compiler
