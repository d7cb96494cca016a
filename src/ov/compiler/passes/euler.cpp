// Euler angles of a 2×2 unitary, one-qubit matrices of operations, and the flat-list rebuild.
#include "ov/compiler/passes/euler.h"

#include <cmath>

#include "ov/common/interrupt.h"
#include "ov/compiler/passes/gates.h"

namespace ov_compiler {

using ov_ir::cdouble;
using ov_ir::OpKind;
using ov_ir::QuantumOp;

std::optional<std::array<double, 3>> u3_angles(const Matrix2& m, double tol) {
  // θ from both column entries: after an eigensolve |m00| is often an ulp short of 1, and
  // 2·acos of that is ~2e-8, which would read φ and λ from the phases of rounding noise.
  double theta = 2.0 * std::atan2(std::abs(m[2]), std::abs(m[0]));
  double phi = 0.0, lambda = 0.0;
  if (theta < tol) {
    theta = 0.0;
    lambda = std::arg(m[3]) - std::arg(m[0]);
    if (std::abs(lambda) < tol) lambda = 0.0;
  } else {
    phi = std::arg(m[2]) - std::arg(m[0]);
    lambda = std::arg(m[1]) - std::arg(m[0]) - gates::kPi;
  }
  if (std::abs(theta) <= tol && std::abs(phi) <= tol && std::abs(lambda) <= tol) {
    return std::nullopt;
  }
  return std::array<double, 3>{theta, phi, lambda};
}

void emit_u3(const Matrix2& m, std::uint64_t q, std::vector<QuantumOp>& out, double tol) {
  if (const auto a = u3_angles(m, tol)) out.push_back(gates::u(q, (*a)[0], (*a)[1], (*a)[2]));
}

std::optional<Matrix2> one_qubit_matrix(const QuantumOp& op) {
  if (op.qubits.size() != 1) return std::nullopt;
  const OpKind k = op.op_type.kind();
  Matrix2 m;
  if (k == OpKind::Unitary) {
    const auto& u = op.op_type.unitary_matrix();
    if (u.dim != 2) return std::nullopt;
    for (int i = 0; i < 4; ++i) m[i] = u.data[i];
    return m;
  }
  if (k == OpKind::Custom || !ov_ir::matches_arity(op)) return std::nullopt;
  cdouble buf[64];
  if (op.op_type.fill_matrix(buf) != 2) return std::nullopt;
  for (int i = 0; i < 4; ++i) m[i] = buf[i];
  return m;
}

bool has_values(const QuantumOp& op) {
  for (const auto& p : op.op_type.parameters()) {
    if (!p.is_const() && !p.try_evaluate()) return false;
  }
  return true;
}

ov_ir::QuantumDAG rebuild(const ov_ir::QuantumDAG& old, std::vector<QuantumOp> ops,
                          bool keep_metadata) {
  ov_ir::QuantumDAG dag(old.n_qubits(), old.n_cbits());
  if (keep_metadata) dag.metadata() = old.metadata();
  std::uint64_t i = 0;
  for (auto& op : ops) {
    if ((++i & 4095) == 0) ov::interrupt_point();
    dag.append(std::move(op));
  }
  return dag;
}

}  // namespace ov_compiler
