// The working list's builders and angle arithmetic.
#include "ov/compiler/level3/circuit.h"

#include <algorithm>

namespace ov_compiler::level3 {

using ov_ir::Parameter;
using ov_ir::ParameterExpr;

// The angle goes to the shared `angles` table and the op keeps only its index in `aux`, so later
// merges edit `angles[aux]` in place. Removing an op never shrinks the table.
void Circuit::rz(std::uint32_t q, Parameter angle) {
  angles.push_back(std::move(angle));
  ops.push_back({Code::Rz, q, 0, static_cast<std::uint32_t>(angles.size() - 1), {}});
}

// A constant angle becomes a U matrix, so the peephole sweep can fuse it with neighbouring
// one-qubit matrices. Only angles that cannot be evaluated stay as Rz entries.
void Circuit::rz_any(std::uint32_t q, const Parameter& angle) {
  if (const auto v = angle.try_evaluate()) {
    u(q, rz_matrix(*v));
  } else {
    rz(q, angle);
  }
}

// Same pattern as `rz`: the operation is stored whole in `others` and the entry points at it
// through `aux`.
void Circuit::other(ov_ir::QuantumOp op) {
  others.push_back(std::move(op));
  ops.push_back({Code::Other, 0, 0, static_cast<std::uint32_t>(others.size() - 1), {}});
}

std::uint64_t Circuit::count(Code code) const {
  return static_cast<std::uint64_t>(
      std::count_if(ops.begin(), ops.end(), [&](const Op& op) { return op.code == code; }));
}

// `level[q]` is the step at which wire q's latest operation sits. Example: U on 0 sets level[0] =
// 1; a following CX(0, 1) takes d = max(1, 0) = 1 and sets both wires to 2, so the depth is 2.
std::uint64_t Circuit::depth() const {
  std::vector<std::uint64_t> level(n_qubits, 0);
  std::uint64_t deepest = 0;
  for (const Op& op : ops) {
    std::uint64_t d = 0;
    auto visit = [&](std::uint64_t q) { d = std::max(d, level[q]); };
    auto set = [&](std::uint64_t q) { level[q] = d + 1; };
    if (op.code == Code::Other) {
      for (const auto q : other_qubits(op)) visit(q);
      for (const auto q : other_qubits(op)) set(q);
    } else if (op.code != Code::Dead) {
      visit(op.q0);
      // q1 is read only for two-qubit codes; U and Rz entries leave it at 0.
      if (op.code == Code::CX || op.code == Code::Native) visit(op.q1), set(op.q1);
      set(op.q0);
    } else {
      continue;
    }
    deepest = std::max(deepest, d + 1);
  }
  return deepest;
}

void Circuit::compact() {
  ops.erase(std::remove_if(ops.begin(), ops.end(), [](const Op& op) { return op.code == Code::Dead; }),
            ops.end());
}

// Example: `x + 0.5` plus 0.25 gives `x + 0.75`, not `(x + 0.5) + 0.25`. The fold happens only
// when the right operand of a top-level Add is constant; otherwise the sum nests one level.
Parameter add_constant(const Parameter& angle, double c) {
  if (const auto v = angle.try_evaluate()) return Parameter::constant(*v + c);
  if (angle.kind() == Parameter::Kind::Expr) {
    const ParameterExpr& e = angle.expression();
    if (e.op() == ParameterExpr::Op::Add && e.right().is_const()) {
      return Parameter::expr(
          ParameterExpr(ParameterExpr::Op::Add, e.left(),
                        Parameter::constant(e.right().const_value() + c)));
    }
  }
  return Parameter::expr(ParameterExpr(ParameterExpr::Op::Add, angle, Parameter::constant(c)));
}

Parameter add(const Parameter& a, const Parameter& b) {
  // b is tried first, so a constant on either side goes through add_constant.
  if (const auto v = b.try_evaluate()) return add_constant(a, *v);
  if (const auto v = a.try_evaluate()) return add_constant(b, *v);
  return Parameter::expr(ParameterExpr(ParameterExpr::Op::Add, a, b));
}

namespace {

constexpr int kMaxMergedDepth = 64;

// The depth of p's tree, counted up to `limit` (deeper trees are not walked further).
int depth(const Parameter& p, int limit) {
  // The result never exceeds `limit`, so a tree of depth 64 or more reports 64 and fails the `<
  // kMaxMergedDepth` test.
  if (p.kind() != Parameter::Kind::Expr || limit <= 0) return 0;
  const ParameterExpr& e = p.expression();
  const int left = depth(e.left(), limit - 1);
  return 1 + std::max(left, e.binary() ? depth(e.right(), limit - 1) : 0);
}

}  // namespace

bool merge_stays_shallow(const Parameter& a, const Parameter& b) {
  // When one side is constant, the check passes without measuring the other side.
  if (a.is_const() || b.is_const()) return true;
  return std::max(depth(a, kMaxMergedDepth), depth(b, kMaxMergedDepth)) < kMaxMergedDepth;
}

// A constant folds to `k·v`; otherwise a Mul node is built, with the constant on the left.
Parameter scale(const Parameter& angle, double k) {
  if (const auto v = angle.try_evaluate()) return Parameter::constant(k * *v);
  return Parameter::expr(ParameterExpr(ParameterExpr::Op::Mul, Parameter::constant(k), angle));
}

}  // namespace ov_compiler::level3
