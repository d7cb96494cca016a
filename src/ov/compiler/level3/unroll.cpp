// The exact rules of the quality pipeline: each kind as one-qubit matrices, CNOTs and, where an
// angle is free, Rz rotations carrying it (constant gates around them fuse later).
#include "ov/compiler/level3/unroll.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/compiler/passes/gates.h"
#include "ov/compiler/passes/kak.h"

namespace ov_compiler::level3 {
namespace {

using gates::kHalfPi;
using gates::kQuarterPi;
using ov_ir::OpKind;
using ov_ir::Parameter;
using ov_ir::QuantumOp;

// Builds the text used in every error here: a custom gate by its own name, any other kind by its
// display name, then the position in topological order and the qubits as the operation lists them,
// not the wires they were mapped to.
std::string describe(const QuantumOp& op, std::size_t position) {
  const std::string name = op.op_type.kind() == OpKind::Custom
                               ? fmt::format("custom gate '{}'", op.op_type.custom_name())
                               : std::string(ov_ir::display_name(op.op_type.kind()));
  return fmt::format("{} at position {} on qubits [{}]", name, position,
                     fmt::join(op.qubits, ", "));
}

// Always throws RuntimeError, so a switch case that calls it needs no break after it.
[[noreturn]] void refuse(const QuantumOp& op, std::size_t position, std::string_view why) {
  throw ov::RuntimeError(fmt::format("Cannot compile {}: {}", describe(op, position), why));
}

// A non-finite angle or matrix entry has no rotation to stand for; the exact rewrites would turn
// it into some gate (an X, say) rather than fail, so it is refused before any.
void check_finite(const QuantumOp& op, std::size_t position) {
  // Throws ValueError, not the RuntimeError of refuse, so a non-finite value is reported as a bad
  // value rather than as a gate with no definition.
  const auto fail = [&](std::string what) {
    throw ov::ValueError(
        fmt::format("Cannot compile {}: {} is not finite", describe(op, position), what));
  };
  // A Unitary is checked entry by entry, row k / dim and column k % dim, so with dim 4 the entry
  // at k = 6 is reported as [1][2]; its parameters are not checked.
  if (op.op_type.kind() == OpKind::Unitary) {
    const auto& m = op.op_type.unitary_matrix();
    for (std::uint64_t k = 0; k < m.data.size(); ++k) {
      const auto z = m.data[k];
      if (!std::isfinite(z.real()) || !std::isfinite(z.imag())) {
        fail(fmt::format("its matrix entry [{}][{}] = ({}{:+}j)", k / m.dim, k % m.dim, z.real(),
                         z.imag()));
      }
    }
    return;
  }
  // A parameter that does not evaluate is a free angle and is skipped; only an evaluated,
  // non-finite one fails, numbered from 1 when there are several.
  const auto params = op.op_type.parameters();
  for (std::size_t k = 0; k < params.size(); ++k) {
    const auto v = params[k].try_evaluate();
    if (!v || std::isfinite(*v)) continue;
    fail(params.size() == 1 ? fmt::format("its angle {}", *v)
                            : fmt::format("its angle {} of {}, {},", k + 1, params.size(), *v));
  }
}

// Its helpers only append to the circuit, so the order of their calls is the gate order on the
// wires.
struct Builder {
  Circuit& c;

  void h(std::uint32_t q) { c.u(q, hadamard()); }
  // CX, Rz on the target, CX: the rotation acts on the parity of a and b.
  void rzz(std::uint32_t a, std::uint32_t b, const Parameter& t) {
    c.cx(a, b);
    c.rz_any(b, t);
    c.cx(a, b);
  }
  // With control 0 the two half-angle rotations cancel; with control 1 the CNOTs turn the second
  // to +t/2, giving Rz(t) in all.
  void crz(std::uint32_t a, std::uint32_t b, const Parameter& t) {
    c.rz_any(b, scale(t, 0.5));
    c.cx(a, b);
    c.rz_any(b, scale(t, -0.5));
    c.cx(a, b);
  }
  // Toffoli as six CNOTs with T and T† (Rz of ±π/4) gates, the target between two Hadamards; the
  // last CNOT pair with T on a and T† on b supplies the controlled phase between the controls.
  void ccx(std::uint32_t a, std::uint32_t b, std::uint32_t t) {
    const Matrix2 tg = rz_matrix(kQuarterPi), tdg = rz_matrix(-kQuarterPi);
    h(t);
    c.cx(b, t);
    c.u(t, tdg);
    c.cx(a, t);
    c.u(t, tg);
    c.cx(b, t);
    c.u(t, tdg);
    c.cx(a, t);
    c.u(b, tg);
    c.u(t, tg);
    h(t);
    c.cx(a, b);
    c.u(a, tg);
    c.u(b, tdg);
    c.cx(a, b);
  }
  // A one-qubit kind with a free angle: Rz carries it, constant gates turn it to its axis.
  void free_rotation(const QuantumOp& op, std::uint32_t q) {
    // Reached only when the angles do not all evaluate; P and R1 become Rz (equal up to a global
    // phase), and Rx is H·Rz·H because HZH = X.
    const auto params = op.op_type.parameters();
    switch (op.op_type.kind()) {
      case OpKind::Rz:
      case OpKind::P:
      case OpKind::R1:
        c.rz(q, params[0]);
        return;
      case OpKind::Rx:
        h(q);
        c.rz(q, params[0]);
        h(q);
        return;
      case OpKind::Ry:
        ry(q, params[0]);
        return;
      case OpKind::U:  // U(θ, φ, λ) = Rz(φ)·Ry(θ)·Rz(λ) up to phase
        c.rz_any(q, params[2]);
        ry(q, params[0]);
        c.rz_any(q, params[1]);
        return;
      default:
        OV_FAIL("no rule for a free angle of {}", ov_ir::display_name(op.op_type.kind()));
    }
  }
  // Ry(θ) = Rx(−π/2)·Rz(θ)·Rx(π/2): conjugation by Rx(π/2) takes Z to Y.
  void ry(std::uint32_t q, const Parameter& t) {
    // A constant angle becomes a single matrix, so only a free one costs three gates.
    if (const auto v = t.try_evaluate()) {
      c.u(q, ry_matrix(*v));
      return;
    }
    c.u(q, rx_matrix(kHalfPi));
    c.rz(q, t);
    c.u(q, rx_matrix(-kHalfPi));
  }
};

// Only called for two-qubit operations; fill_matrix writes into a 64-entry buffer, of which the
// first 16 entries are taken as the 4×4 matrix.
Mat4 matrix4(const QuantumOp& op) {
  Mat4 m;
  if (op.op_type.kind() == OpKind::Unitary) {
    const auto& u = op.op_type.unitary_matrix();
    std::copy(u.data.begin(), u.data.end(), m.begin());
  } else {
    ov_ir::cdouble buf[64];
    op.op_type.fill_matrix(buf);
    std::copy(buf, buf + 16, m.begin());
  }
  return m;
}

}  // namespace

// A two-qubit entry is taken as a CNOT, control first; every other entry goes in as its one-qubit
// matrix.
void append_sequence(Circuit& c, const std::vector<QuantumOp>& seq) {
  for (const QuantumOp& g : seq) {
    if (g.qubits.size() == 2) {
      c.cx(static_cast<std::uint32_t>(g.qubits[0]), static_cast<std::uint32_t>(g.qubits[1]));
    } else {
      c.u(static_cast<std::uint32_t>(g.qubits[0]), *one_qubit_matrix(g));
    }
  }
}

Circuit unroll(const ov_ir::QuantumDAG& dag, bool relabel_swaps,
               std::vector<std::uint32_t>& wire_of) {
  // Wires are held as 32-bit values and kNone must stay out of their range.
  if (dag.n_qubits() >= kNone) {
    throw ov::ValueError(
        fmt::format("a circuit of {} qubits is too wide to compile", dag.n_qubits()));
  }
  Circuit c;
  c.n_qubits = dag.n_qubits();
  c.n_cbits = dag.n_cbits();
  // wire_of starts as the identity; only relabelled SWAPs change it.
  wire_of.resize(c.n_qubits);
  for (std::uint32_t q = 0; q < c.n_qubits; ++q) wire_of[q] = q;
  Builder b{c};
  const auto order = dag.topological_order();
  c.ops.reserve(order.size() * 2);
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Checks for interruption once every 1024 operations.
    if ((i & 1023) == 0) ov::interrupt_point();
    const QuantumOp& op = dag.graph()[order[i]];
    const OpKind kind = op.op_type.kind();
    // Input and Output carry no values, and Custom is refused below in any case.
    if (kind != OpKind::Input && kind != OpKind::Output && kind != OpKind::Custom) {
      check_finite(op, i);
    }
    std::uint32_t w[3] = {0, 0, 0};
    // Wires are read through wire_of so that earlier relabelled SWAPs apply; slots past the
    // operation's qubit count stay 0.
    for (std::size_t k = 0; k < op.qubits.size() && k < 3; ++k) w[k] = wire_of[op.qubits[k]];
    switch (kind) {
      case OpKind::Input:
      case OpKind::Output:
        continue;
      case OpKind::Measure:
      case OpKind::MeasureAll:
      case OpKind::Reset:
      case OpKind::Barrier: {
        // These are kept whole as Other operations, with only their qubits moved onto wires.
        QuantumOp moved = op;
        std::vector<std::uint64_t> wires(op.qubits.begin(), op.qubits.end());
        for (auto& q : wires) q = wire_of[q];
        moved.qubits = ov_ir::QubitList(std::span<const std::uint64_t>(wires));
        c.other(std::move(moved));
        continue;
      }
      case OpKind::Custom:
        refuse(op, i, "a custom gate has no definition in gates");
      case OpKind::Unitary: {
        const std::uint64_t dim = op.op_type.unitary_matrix().dim;
        // The matrix size must agree with the qubit count, or the operation is refused.
        if (dim == 2 && op.qubits.size() == 1) {
          c.u(w[0], *one_qubit_matrix(op));
        } else if (dim == 4 && op.qubits.size() == 2) {
          // The synthesis is checked against the matrix; an empty result is refused rather than
          // emitted.
          auto seq = synthesize_two_qubit_checked(matrix4(op), w[0], w[1], ThreeCnotForm::Aligned);
          if (!seq) refuse(op, i, "its two-qubit synthesis did not reproduce it");
          append_sequence(c, *seq);
        } else {
          refuse(op, i, "unitaries on more than two qubits are not synthesised");
        }
        continue;
      }
      default:
        break;
    }
    // Runs after the kinds handled above, so an opaque operation of any other kind is refused
    // before its wires are used.
    if (!ov_ir::matches_arity(op)) {
      refuse(op, i,
             fmt::format("it lists {} qubits where its kind acts on {}", op.qubits.size(),
                         ov_ir::kind_arity(kind)));
    }
    if (op.qubits.size() == 1) {
      // Id emits nothing; a gate whose values are all known becomes one matrix.
      if (kind == OpKind::Id) continue;
      if (has_values(op)) {
        c.u(w[0], *one_qubit_matrix(op));
      } else {
        b.free_rotation(op, w[0]);
      }
      continue;
    }
    const std::uint32_t x = w[0], y = w[1];
    const auto params = op.op_type.parameters();
    switch (kind) {
      case OpKind::CNOT:
        c.cx(x, y);
        break;
      case OpKind::SWAP:
        // Nothing is emitted: the two qubits swap wires for every later operation, and wire_of
        // ends as the layout the caller reads.
        if (relabel_swaps) {
          std::swap(wire_of[op.qubits[0]], wire_of[op.qubits[1]]);
        } else {
          c.cx(x, y);
          c.cx(y, x);
          c.cx(x, y);
        }
        break;
      case OpKind::CZ:
        // CZ is CX with the target between Hadamards.
        b.h(y);
        c.cx(x, y);
        b.h(y);
        break;
      case OpKind::CY:
        // Rz(π/2) conjugation turns X into Y on the target; with control 0 the two rotations
        // cancel.
        c.u(y, rz_matrix(-kHalfPi));
        c.cx(x, y);
        c.u(y, rz_matrix(kHalfPi));
        break;
      case OpKind::CP:
        // CP(θ) is Rz(θ/2) on the control followed by CRz(θ), up to a global phase.
        c.rz_any(x, scale(params[0], 0.5));
        b.crz(x, y, params[0]);
        break;
      case OpKind::CRz:
        b.crz(x, y, params[0]);
        break;
      case OpKind::CRx:
        b.h(y);
        b.crz(x, y, params[0]);
        b.h(y);
        break;
      case OpKind::Rzz:
        b.rzz(x, y, params[0]);
        break;
      case OpKind::Rxx:
        b.h(x), b.h(y);
        b.rzz(x, y, params[0]);
        b.h(x), b.h(y);
        break;
      case OpKind::Ryy:
        // Conjugation by Rx(π/2) takes Z to Y on both qubits, as in ry.
        c.u(x, rx_matrix(kHalfPi)), c.u(y, rx_matrix(kHalfPi));
        b.rzz(x, y, params[0]);
        c.u(x, rx_matrix(-kHalfPi)), c.u(y, rx_matrix(-kHalfPi));
        break;
      case OpKind::CCX:
        b.ccx(x, y, w[2]);
        break;
      case OpKind::CSWAP:
        // Fredkin from Toffoli: CX(t, y)·CCX(x, y, t)·CX(t, y).
        c.cx(w[2], y);
        b.ccx(x, y, w[2]);
        c.cx(w[2], y);
        break;
      // Any remaining two-qubit kind is synthesised from its matrix, with the same check as a
      // Unitary.
      default: {  // ISWAP, ECR: no parameters, one synthesis each
        auto seq = synthesize_two_qubit_checked(matrix4(op), x, y, ThreeCnotForm::Aligned);
        if (!seq) refuse(op, i, "its two-qubit synthesis did not reproduce it");
        append_sequence(c, *seq);
      }
    }
  }
  return c;
}

}  // namespace ov_compiler::level3
