// Building blocks of the rewriting passes: operations made from a kind, qubits and constant
// angles, and the SX-based rotation sequences that more than one pass emits.
#pragma once

#include <optional>
#include <vector>

#include "ov/ir/circuit/op_type.h"

namespace ov_compiler::gates {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kHalfPi = 1.5707963267948966;
inline constexpr double kQuarterPi = 0.7853981633974483;

inline ov_ir::QuantumOp one(ov_ir::OpKind kind, std::uint64_t q) {
  const std::uint64_t w[1] = {q};
  return ov_ir::QuantumOp(ov_ir::OpType(kind), w);
}
inline ov_ir::QuantumOp one(ov_ir::OpKind kind, std::uint64_t q, ov_ir::Parameter angle) {
  const std::uint64_t w[1] = {q};
  const ov_ir::Parameter p[1] = {std::move(angle)};
  return ov_ir::QuantumOp(ov_ir::OpType(kind, p), w);
}
inline ov_ir::QuantumOp one(ov_ir::OpKind kind, std::uint64_t q, double angle) {
  return one(kind, q, ov_ir::Parameter::constant(angle));
}
inline ov_ir::QuantumOp u(std::uint64_t q, double theta, double phi, double lambda) {
  const std::uint64_t w[1] = {q};
  const ov_ir::Parameter p[3] = {ov_ir::Parameter::constant(theta), ov_ir::Parameter::constant(phi),
                                 ov_ir::Parameter::constant(lambda)};
  return ov_ir::QuantumOp(ov_ir::OpType(ov_ir::OpKind::U, p), w);
}
inline ov_ir::QuantumOp two(ov_ir::OpKind kind, std::uint64_t a, std::uint64_t b) {
  const std::uint64_t w[2] = {a, b};
  return ov_ir::QuantumOp(ov_ir::OpType(kind), w);
}

// The phase gates as one Rz: Z, S, Sdg, T and Tdg with their constant angles, R1 and P with a
// copy of their own parameter (a variable stays symbolic); nullopt for any other kind.
inline std::optional<ov_ir::QuantumOp> as_rz(const ov_ir::QuantumOp& op) {
  using ov_ir::OpKind;
  const std::uint64_t q = op.qubits[0];
  switch (op.op_type.kind()) {
    case OpKind::Z:
      return one(OpKind::Rz, q, kPi);
    case OpKind::S:
      return one(OpKind::Rz, q, kHalfPi);
    case OpKind::Sdg:
      return one(OpKind::Rz, q, -kHalfPi);
    case OpKind::T:
      return one(OpKind::Rz, q, kQuarterPi);
    case OpKind::Tdg:
      return one(OpKind::Rz, q, -kQuarterPi);
    case OpKind::R1:
    case OpKind::P:
      return one(OpKind::Rz, q, op.op_type.parameters()[0]);
    default:
      return std::nullopt;
  }
}

// Rx(theta) as Rz(-pi/2), SX, Rz(pi - theta), SX, Rz(-pi/2), up to global phase.
inline std::vector<ov_ir::QuantumOp> rx_over_sx(double theta, std::uint64_t q) {
  using ov_ir::OpKind;
  return {one(OpKind::Rz, q, -kHalfPi), one(OpKind::SX, q), one(OpKind::Rz, q, kPi - theta),
          one(OpKind::SX, q), one(OpKind::Rz, q, -kHalfPi)};
}

// Ry(theta) = Rz(pi/2) Rx(theta) Rz(-pi/2): the outer rotations fold into the Rx sequence's own,
// leaving Rz(-pi), SX, Rz(pi - theta), SX, up to global phase.
inline std::vector<ov_ir::QuantumOp> ry_over_sx(double theta, std::uint64_t q) {
  using ov_ir::OpKind;
  return {one(OpKind::Rz, q, -kPi), one(OpKind::SX, q), one(OpKind::Rz, q, kPi - theta),
          one(OpKind::SX, q)};
}

}  // namespace ov_compiler::gates
