// The basis translation rules.
#include "ov/compiler/passes/basis.h"

#include "ov/common/interrupt.h"
#include "ov/compiler/passes/gates.h"

namespace ov_compiler {
namespace {

using ov_ir::OpKind;
using ov_ir::QuantumOp;
using Seq = std::vector<QuantumOp>;
using namespace gates;

// Moves each op of `more` onto the end of `out` in order, so rule pieces join in time order.
void append(Seq& out, Seq more) {
  for (auto& op : more) out.push_back(std::move(op));
}

// Boundary, measurement, barrier, reset and Id ops are never handed to decompose by run, even when
// their names are not native.
bool skipped(OpKind k) {
  return k == OpKind::Input || k == OpKind::Output || k == OpKind::Measure ||
         k == OpKind::MeasureAll || k == OpKind::Barrier || k == OpKind::Reset || k == OpKind::Id;
}

}  // namespace

// Upper-cases ASCII letters only, so {"rz", "sx", "cx"} is stored as {"RZ", "SX", "CX"} and
// matches the upper-case literals passed to native(). Names that differ only in case collapse to
// one entry.
BasisTranslationPass::BasisTranslationPass(const std::vector<std::string>& native_gates) {
  for (std::string name : native_gates) {
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    native_.insert(std::move(name));
  }
}

// Prefers a native H, then an SX form, then Rz/Rx/Rz. The last form is emitted whether or not Rz
// and Rx are native.
Seq BasisTranslationPass::h_decomp(std::uint64_t q) const {
  if (native("H")) return {one(OpKind::H, q)};
  if (native("SX"))
    return {one(OpKind::Rz, q, kHalfPi), one(OpKind::SX, q), one(OpKind::Rz, q, kHalfPi)};
  return {one(OpKind::Rz, q, kHalfPi), one(OpKind::Rx, q, kHalfPi), one(OpKind::Rz, q, kHalfPi)};
}

// CX and CNOT both count as a native CNOT. Otherwise it tries CZ, then ECR. With no two-qubit
// native, the CNOT is returned unchanged.
Seq BasisTranslationPass::cx_decomp(std::uint64_t c, std::uint64_t t) const {
  if (native("CX") || native("CNOT")) return {two(OpKind::CNOT, c, t)};
  if (native("CZ")) {
    // The target's H goes through h_decomp, so with only CZ native each H itself becomes three
    // single-qubit gates.
    Seq out = h_decomp(t);
    out.push_back(two(OpKind::CZ, c, t));
    append(out, h_decomp(t));
    return out;
  }
  if (native("ECR")) {
    // CNOT(c, t) = ECR(c, t) then Rz(pi/2) Rx(pi) on c and Rx(-pi/2) on t, up to phase.
    return {two(OpKind::ECR, c, t), one(OpKind::Rz, c, kHalfPi), one(OpKind::Rx, c, kPi),
            one(OpKind::Rx, t, -kHalfPi)};
  }
  return {two(OpKind::CNOT, c, t)};
}

Seq BasisTranslationPass::decompose(const QuantumOp& op) const {
  const OpKind kind = op.op_type.kind();
  // Ops whose qubit count does not fit their kind come back unchanged, because the cases below
  // index qubits by the kind's arity.
  if (!ov_ir::matches_arity(op)) return {op};
  const auto params = op.op_type.parameters();
  // value(i) is empty for a parameter that does not evaluate to a number. Every parametric case
  // below then returns the op unchanged.
  const auto value = [&](std::size_t i) { return params[i].try_evaluate(); };
  const std::uint64_t q = op.qubits.empty() ? 0 : op.qubits[0];
  // a and b are the first and second qubits. For controlled kinds a is the control.
  const std::uint64_t a = q, b = op.qubits.size() > 1 ? op.qubits[1] : 0;
  switch (kind) {
    case OpKind::H:
      return h_decomp(q);
    case OpKind::X:
      if (native("X")) return {one(OpKind::X, q)};
      if (native("SX")) return {one(OpKind::SX, q), one(OpKind::SX, q)};
      return {one(OpKind::Rx, q, kPi)};
    case OpKind::Y:
      if (native("SX")) return {one(OpKind::Rz, q, kPi), one(OpKind::SX, q), one(OpKind::SX, q)};
      return {one(OpKind::Rx, q, kPi), one(OpKind::Rz, q, kPi)};
    case OpKind::Z:
    case OpKind::S:
    case OpKind::Sdg:
    case OpKind::T:
    case OpKind::Tdg:
    case OpKind::R1:
    case OpKind::P:
      // All seven phase-type kinds share the as_rz rewrite, whatever the native set.
      return {*as_rz(op)};
    case OpKind::SX:
      if (native("SX")) return {one(OpKind::SX, q)};
      return {one(OpKind::Rx, q, kHalfPi)};
    case OpKind::SXdg:
      if (native("SX"))
        return {one(OpKind::Rz, q, kPi), one(OpKind::SX, q), one(OpKind::Rz, q, kPi)};
      return {one(OpKind::Rx, q, -kHalfPi)};
    case OpKind::Rx:
      if (native("RX")) return {op};
      // An Rx rewrites only when its angle is constant and SX is native. Otherwise it stays, even
      // when RX is not native.
      if (const auto t = value(0); t && native("SX")) {
        return rx_over_sx(*t, q);
      }
      return {op};
    case OpKind::Ry:
      if (native("RY")) return {op};
      if (const auto t = value(0)) {
        if (native("SX")) return ry_over_sx(*t, q);
        // Without SX, Ry(t) becomes Rz(-kHalfPi), Rx(t), Rz(kHalfPi) in time order.
        return {one(OpKind::Rz, q, -kHalfPi), one(OpKind::Rx, q, *t), one(OpKind::Rz, q, kHalfPi)};
      }
      return {op};
    case OpKind::Rz:
      if (native("RZ")) return {op};
      // Rz becomes P with the same angle only when P is native and the angle is constant.
      if (const auto t = value(0); t && native("P")) return {one(OpKind::P, q, *t)};
      return {op};
    case OpKind::U: {
      const auto t = value(0), p = value(1), l = value(2);
      // One free angle among the three keeps the whole U.
      if (!t || !p || !l) return {op};
      if (native("SX")) {
        // For U(t, p, l) = (0.3, 0.1, 0.2) this emits Rz(0.2), SX, Rz(0.3 + kPi), SX, Rz(0.1 +
        // kPi).
        return {one(OpKind::Rz, q, *l), one(OpKind::SX, q), one(OpKind::Rz, q, *t + kPi),
                one(OpKind::SX, q), one(OpKind::Rz, q, *p + kPi)};
      }
      return {one(OpKind::Rz, q, *l), one(OpKind::Rx, q, kHalfPi), one(OpKind::Rz, q, *t),
              one(OpKind::Rx, q, -kHalfPi), one(OpKind::Rz, q, *p)};
    }
    case OpKind::CNOT:
      return cx_decomp(a, b);
    case OpKind::CZ: {
      // A non-native CZ reaches cx_decomp only when CZ is not native, so its CZ branch is never
      // taken here.
      if (native("CZ")) return {two(OpKind::CZ, a, b)};
      Seq out = h_decomp(b);
      append(out, cx_decomp(a, b));
      append(out, h_decomp(b));
      return out;
    }
    case OpKind::CY: {
      // CY is a CNOT framed by Rz(-kHalfPi) and Rz(kHalfPi) on the target b.
      Seq out = {one(OpKind::Rz, b, -kHalfPi)};
      append(out, cx_decomp(a, b));
      out.push_back(one(OpKind::Rz, b, kHalfPi));
      return out;
    }
    case OpKind::SWAP: {
      // Three CNOTs with alternating control; the middle one uses b as control.
      Seq out = cx_decomp(a, b);
      append(out, cx_decomp(b, a));
      append(out, cx_decomp(a, b));
      return out;
    }
    case OpKind::ISWAP: {
      Seq out = cx_decomp(a, b);
      append(out, h_decomp(a));
      append(out, cx_decomp(b, a));
      out.push_back(one(OpKind::Rz, a, kHalfPi));
      append(out, cx_decomp(b, a));
      out.push_back(one(OpKind::Rz, a, -kHalfPi));
      append(out, h_decomp(a));
      append(out, cx_decomp(a, b));
      return out;
    }
    case OpKind::ECR: {
      // The fallback emits X and SX directly without decomposing them, so they may not be native.
      if (native("ECR")) return {two(OpKind::ECR, a, b)};
      // ECR(a, b) = CNOT(a, b), X on a, Rz(-pi/2) on a, SX on b, up to phase.
      Seq out = cx_decomp(a, b);
      out.push_back(one(OpKind::X, a));
      out.push_back(one(OpKind::Rz, a, -kHalfPi));
      out.push_back(one(OpKind::SX, b));
      return out;
    }
    // Rzz, Rxx and Ryy share a CNOT, Rz(t) on b, CNOT core. Rxx frames it with H on both qubits;
    // Ryy frames it with Rx(kHalfPi) and then Rx(-kHalfPi).
    case OpKind::Rzz:
    case OpKind::Rxx:
    case OpKind::Ryy: {
      const auto t = value(0);
      if (!t) return {op};
      Seq out;
      if (kind == OpKind::Rxx) {
        append(out, h_decomp(a));
        append(out, h_decomp(b));
      } else if (kind == OpKind::Ryy) {
        out.push_back(one(OpKind::Rx, a, kHalfPi));
        out.push_back(one(OpKind::Rx, b, kHalfPi));
      }
      append(out, cx_decomp(a, b));
      out.push_back(one(OpKind::Rz, b, *t));
      append(out, cx_decomp(a, b));
      if (kind == OpKind::Rxx) {
        append(out, h_decomp(a));
        append(out, h_decomp(b));
      } else if (kind == OpKind::Ryy) {
        out.push_back(one(OpKind::Rx, a, -kHalfPi));
        out.push_back(one(OpKind::Rx, b, -kHalfPi));
      }
      return out;
    }
    case OpKind::CP: {
      const auto l = value(0);
      if (!l) return {op};
      // For CP(1.0) the Rz angles are 0.5 on a, then -0.5 and 0.5 on b.
      Seq out = {one(OpKind::Rz, a, 0.5 * *l)};
      append(out, cx_decomp(a, b));
      out.push_back(one(OpKind::Rz, b, *l * -0.5));
      append(out, cx_decomp(a, b));
      out.push_back(one(OpKind::Rz, b, 0.5 * *l));
      return out;
    }
    default:
      return {op};
  }
}

// native_ holds upper-case names while op names can be mixed case, such as "Rz". A native Rz is
// therefore still passed to decompose, whose native("RZ") check returns it unchanged.
PassResult BasisTranslationPass::run(ov_ir::QuantumDAG& dag) {
  rewrite_each(
      dag,
      [&](const QuantumOp& op) {
        return !skipped(op.op_type.kind()) && native_.count(op.op_type.name()) == 0;
      },
      [&](const QuantumOp& op) { return decompose(op); });
  // Always returns nullopt; the tests expect no value.
  return std::nullopt;
}

}  // namespace ov_compiler
