// The working form of the quality pipeline: a flat list, in an order every wire follows, of
// one-qubit matrices, one-qubit rotations with a free angle, CNOTs, and the operations it never
// rewrites (measurements, resets, barriers), which it carries whole.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ov/compiler/level3/mat2.h"
#include "ov/ir/circuit/op_type.h"

namespace ov_compiler::level3 {

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

enum class Code : std::uint8_t {
  U,       // a constant one-qubit matrix m on q0
  Rz,      // Rz(angles[aux]) on q0, the angle free
  CX,      // control q0, target q1
  Native,  // the backend's own two-qubit gate, kind aux, on (q0, q1)
  Other,   // others[aux], on the qubits it lists
  Dead,    // removed; dropped by compact()
};

struct Op {
  Code code = Code::Dead;
  std::uint32_t q0 = 0, q1 = 0;
  std::uint32_t aux = 0;
  Matrix2 m{};
};

struct Circuit {
  std::uint64_t n_qubits = 0, n_cbits = 0;
  std::vector<Op> ops;
  std::vector<ov_ir::Parameter> angles;
  std::vector<ov_ir::QuantumOp> others;

  void u(std::uint32_t q, const Matrix2& m) { ops.push_back({Code::U, q, 0, 0, m}); }
  void rz(std::uint32_t q, ov_ir::Parameter angle);
  // Rz with a constant angle becomes a matrix; a free one stays a rotation.
  void rz_any(std::uint32_t q, const ov_ir::Parameter& angle);
  void cx(std::uint32_t c, std::uint32_t t) { ops.push_back({Code::CX, c, t, 0, {}}); }
  void other(ov_ir::QuantumOp op);

  // The qubits an operation acts on (one, two, or an Other's list).
  std::span<const std::uint64_t> other_qubits(const Op& op) const {
    const auto& q = others[op.aux].qubits;
    return {q.begin(), q.end()};
  }
  std::uint64_t count(Code code) const;
  // The longest chain of operations sharing wires, each operation one step.
  std::uint64_t depth() const;
  void compact();
};

// angle + c, folding c into a constant term already there so repeated merges stay small.
ov_ir::Parameter add_constant(const ov_ir::Parameter& angle, double c);
ov_ir::Parameter add(const ov_ir::Parameter& a, const ov_ir::Parameter& b);
// Whether add(a, b) stays shallow. Each merge of two free angles nests their sum one level
// deeper; a long run of them would nest past what saved circuits may hold (and what recursion
// over the tree can take), so such a run is left as several rotations.
bool merge_stays_shallow(const ov_ir::Parameter& a, const ov_ir::Parameter& b);
ov_ir::Parameter scale(const ov_ir::Parameter& angle, double k);

}  // namespace ov_compiler::level3
