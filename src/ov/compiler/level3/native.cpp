// Native forms: Euler decompositions for each family of one-qubit bases, the CNOT written around
// the backend's two-qubit gate, and the final list with neighbouring Z rotations merged (a free
// angle takes in the constant rotations beside it).
#include "ov/compiler/level3/native.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cmath>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/compiler/level3/optimize.h"
#include "ov/compiler/passes/gates.h"
#include "ov/compiler/passes/kak.h"

namespace ov_compiler::level3 {
namespace {

using gates::kHalfPi;
using gates::kPi;
using ov_ir::OpKind;
using ov_ir::Parameter;
using ov_ir::QuantumOp;

// An angle in (−π, π].
double wrapped(double a) {
  // std::remainder gives a value in [−π, π]. −π is moved to π, so 3π comes out as π, not −π.
  a = std::remainder(a, 2.0 * kPi);
  return a <= -kPi ? a + 2.0 * kPi : a;
}

// Special angles are recognised within this (the rewrite stays exact far below 1e-8).
constexpr double kAngleTol = 1e-10;

// The difference is wrapped first, so 0.1 and 0.1 + 2π count as equal.
bool near(double a, double b) { return std::abs(wrapped(a - b)) < kAngleTol; }

// One candidate sequence: up to five gates, each a kind with up to three angles.
struct Form {
  // A candidate form holds at most five gates, and `size` counts how many are filled. Forms are
  // ranked by size alone.
  struct Gate {
    OpKind kind;
    double a = 0.0, b = 0.0, c = 0.0;
  };
  std::array<Gate, 5> gates{};
  int size = 0;
  bool valid = false;

  void add(OpKind kind, double a = 0.0, double b = 0.0, double c = 0.0) {
    gates[size++] = {kind, a, b, c};
  }
  // A rotation, left out when it is the identity.
  void rot(OpKind kind, double angle) {
    // A rotation whose wrapped angle is under tolerance costs no gate. For example, Rz(2π)
    // disappears from the form.
    angle = wrapped(angle);
    if (std::abs(angle) >= kAngleTol) add(kind, angle);
  }
};

// Each later op is multiplied on the left, so the result is the matrix of ops[begin, end) applied
// in list order.
Matrix2 product(const std::vector<QuantumOp>& ops, std::size_t begin, std::size_t end) {
  Matrix2 m = {1.0, 0.0, 0.0, 1.0};
  for (std::size_t i = begin; i < end; ++i) m = multiply(*one_qubit_matrix(ops[i]), m);
  return m;
}

}  // namespace

// Each name is lowered before matching, so a name matches in any case. Unknown names set no flag.
NativeBasis::NativeBasis(const std::vector<std::string>& names) : names_(names) {
  bool cx = false, cz = false, ecr = false, cy = false;
  for (const auto& name : names) {
    const std::string n = ov_ir::ascii_lower(name);
    rz_ |= n == "rz";
    p_ |= n == "p";
    u_ |= n == "u";
    sx_ |= n == "sx";
    x_ |= n == "x";
    rx_ |= n == "rx";
    ry_ |= n == "ry";
    h_ |= n == "h";
    cx |= n == "cx" || n == "cnot";
    cz |= n == "cz";
    ecr |= n == "ecr";
    cy |= n == "cy";
  }
  if (names.empty()) u_ = cx = true;
  // When several two-qubit gates are given, CNOT is preferred, then CZ, ECR, CY. Id means none is
  // usable.
  two_ = cx ? OpKind::CNOT : cz ? OpKind::CZ : ecr ? OpKind::ECR : cy ? OpKind::CY : OpKind::Id;
  // The four correction matrices stay unset here; only translate_cnots reads them, and emit calls
  // it only for a native gate other than CNOT.
  if (two_ == OpKind::CNOT || two_ == OpKind::Id) return;
  // The native gate is locals around one CNOT: G = (C⊗D)·CNOT·(A⊗B), so
  // CNOT = (C†⊗D†)·G·(A†⊗B†).
  ov_ir::cdouble buf[64];
  // Only the first 16 entries, one 4×4 matrix, are copied.
  ov_ir::OpType(two_).fill_matrix(buf);
  Mat4 g;
  std::copy(buf, buf + 16, g.begin());
  // The native gate's matrix is resynthesised. The constructor throws unless the result has
  // exactly one CNOT, with its control on qubit 0, so control and target map to q0 and q1 as
  // written.
  const auto seq = synthesize_two_qubit(g, 0, 1);
  std::size_t cnot = 0;
  while (cnot < seq.size() && seq[cnot].qubits.size() != 2) ++cnot;
  OV_REQUIRE(cnot < seq.size() && seq[cnot].qubits[0] == 0 &&
                 std::count_if(
                     seq.begin(), seq.end(),
                     [](const QuantumOp& op) { return op.qubits.size() == 2; }) == 1,
             "{} is not one CNOT between locals", ov_ir::display_name(two_));
  // The locals are split by side of the CNOT (A, B before; C, D after) and by wire.
  std::vector<QuantumOp> before[2], after[2];
  for (std::size_t i = 0; i < seq.size(); ++i) {
    if (i == cnot) continue;
    (i < cnot ? before : after)[seq[i].qubits[0]].push_back(seq[i]);
  }
  // The product of the `before` gates on wire 0 is A, and its adjoint A† must run before G. In the
  // same way C† and D† run after G.
  pre_a_ = adjoint(product(before[0], 0, before[0].size()));
  pre_b_ = adjoint(product(before[1], 0, before[1].size()));
  post_a_ = adjoint(product(after[0], 0, after[0].size()));
  post_b_ = adjoint(product(after[1], 0, after[1].size()));
}

void NativeBasis::refuse(std::string_view what) const {
  throw ov::RuntimeError(
      fmt::format("The native gates [{}] cannot express {}", fmt::join(names_, ", "), what));
}

// u3_angles giving nothing is taken as the identity, and no gate is emitted. Otherwise each form
// the basis allows is built, and the shortest one is written out.
void NativeBasis::one_qubit(const Matrix2& m, std::uint64_t q, std::vector<QuantumOp>& out) const {
  const auto angles = u3_angles(m, kAngleTol);
  if (!angles) return;
  const auto [t, p, l] = *angles;
  const bool diagonal = t == 0.0;
  const OpKind z = rz_ ? OpKind::Rz : OpKind::P;
  const bool has_z = rz_ || p_;
  std::array<Form, 6> forms{};
  if (u_) {  // one U, whatever m is
    forms[0].valid = true;
    forms[0].add(OpKind::U, t, p, l);
  }
  if (has_z && sx_) {  // Rz·SX·Rz·SX·Rz, with the one-SX and X shapes where θ allows them
    Form& f = forms[1];
    f.valid = true;
    if (diagonal) {
      // A diagonal m is a Z rotation by φ+λ up to phase, so it needs one Z gate or none.
      f.rot(z, p + l);
    } else if (near(t, kHalfPi)) {
      f.rot(z, l - kHalfPi);
      f.add(OpKind::SX);
      f.rot(z, p + kHalfPi);
    } else if (x_ && near(t, kPi)) {
      f.add(OpKind::X);
      f.rot(z, p - l + kPi);
    } else {
      f.rot(z, l);
      f.add(OpKind::SX);
      f.rot(z, t + kPi);
      f.add(OpKind::SX);
      f.rot(z, p + kPi);
    }
  }
  if (has_z && (ry_ || rx_ || h_)) {  // Rz·R·Rz with R about Y, about X, or H·Rz·H
    Form& f = forms[2];
    f.valid = true;
    if (diagonal) {
      f.rot(z, p + l);
    } else if (ry_) {
      f.rot(z, l);
      f.add(OpKind::Ry, t);
      f.rot(z, p);
    } else {
      f.rot(z, l - kHalfPi);
      if (rx_) {
        f.add(OpKind::Rx, t);
      } else {
        f.add(OpKind::H);
        f.rot(z, t);
        f.add(OpKind::H);
      }
      f.rot(z, p + kHalfPi);
    }
  }
  if (rx_ && ry_) {  // H·m·H = Rz(φ')·Ry(θ')·Rz(λ') gives m = Rx(φ')·Ry(−θ')·Rx(λ')
    const auto hm = u3_angles(multiply(hadamard(), multiply(m, hadamard())), kAngleTol);
    Form& f = forms[3];
    // This form stays valid when H·m·H is the identity; it then has size 0.
    f.valid = true;
    if (hm) {
      const auto [t2, p2, l2] = *hm;
      f.rot(OpKind::Rx, l2);
      if (t2 != 0.0) f.add(OpKind::Ry, -t2);
      f.rot(OpKind::Rx, p2);
    }
  }
  const Form* best = nullptr;
  for (const auto& f : forms) {
    // Ties keep the earlier form, so a one-gate U beats a one-gate Z rotation of equal size.
    if (f.valid && (!best || f.size < best->size)) best = &f;
  }
  if (!best) refuse("one-qubit gates (give u, or rz or p with sx, rx, ry or h, or rx with ry)");
  for (int i = 0; i < best->size; ++i) {
    const auto& g = best->gates[i];
    if (g.kind == OpKind::U) {
      out.push_back(gates::u(q, g.a, g.b, g.c));
    } else if (ov_ir::kind_param_count(g.kind) == 1) {
      out.push_back(gates::one(g.kind, q, g.a));
    } else {
      out.push_back(gates::one(g.kind, q));
    }
  }
}

// The preference order is a Z rotation, then U, then a conjugated Rx or Ry.
void NativeBasis::free_rotation(const Parameter& angle, std::uint64_t q,
                                std::vector<QuantumOp>& out) const {
  if (rz_ || p_) {
    out.push_back(gates::one(rz_ ? OpKind::Rz : OpKind::P, q, angle));
  } else if (u_) {  // U(0, 0, λ) is P(λ)
    const std::uint64_t w[1] = {q};
    const Parameter ps[3] = {Parameter::constant(0.0), Parameter::constant(0.0), angle};
    out.emplace_back(ov_ir::OpType(OpKind::U, ps), w);
  } else if (rx_) {  // Rz = H·Rx·H
    // The basis changes go through one_qubit, so they too come out in native gates.
    one_qubit(hadamard(), q, out);
    out.push_back(gates::one(OpKind::Rx, q, angle));
    one_qubit(hadamard(), q, out);
  } else if (ry_) {  // Rz = Rx(π/2)·Ry·Rx(−π/2)
    one_qubit(rx_matrix(-kHalfPi), q, out);
    out.push_back(gates::one(OpKind::Ry, q, angle));
    one_qubit(rx_matrix(kHalfPi), q, out);
  } else {
    refuse("rotations by a free angle (give rz, p, u, rx or ry)");
  }
}

void NativeBasis::translate_cnots(Circuit& c) const {
  std::vector<Op> out;
  // Room is reserved for up to four locals per CNOT. Identity locals are skipped.
  out.reserve(c.ops.size() + 4 * c.count(Code::CX));
  auto local = [&](std::uint32_t q, const Matrix2& m) {
    if (!is_identity(m)) out.push_back({Code::U, q, 0, 0, m});
  };
  for (const Op& op : c.ops) {
    if (op.code != Code::CX) {
      out.push_back(op);
      continue;
    }
    local(op.q0, pre_a_);
    local(op.q1, pre_b_);
    // The native kind is stored in `aux`; emit casts it back to an OpKind.
    out.push_back({Code::Native, op.q0, op.q1, static_cast<std::uint32_t>(two_), {}});
    local(op.q0, post_a_);
    local(op.q1, post_b_);
  }
  c.ops = std::move(out);
}

// `c` is taken by value, so translation and the peephole pass change only this copy.
ov_ir::QuantumDAG NativeBasis::emit(Circuit c, const ov_ir::QuantumDAG& like) const {
  if (c.count(Code::CX) > 0) {
    if (two_ == OpKind::Id) refuse("two-qubit gates (give cx, cz, ecr or cy)");
    if (two_ != OpKind::CNOT) {
      translate_cnots(c);
      peephole(c);  // the locals fuse with their neighbours
    }
  }
  const bool merge_z = rz_ || p_;
  const OpKind z = rz_ ? OpKind::Rz : OpKind::P;
  std::vector<QuantumOp> out;
  std::vector<std::uint8_t> dead;
  out.reserve(c.ops.size() * 2);
  // `last_z[q]` indexes `out`, so a cancelled rotation is only flagged in `dead`, never erased.
  // Erasing would shift the indices other wires hold.
  std::vector<std::uint32_t> last_z(c.n_qubits, kNone);  // per wire: a Z rotation ending it
  std::vector<QuantumOp> seq;
  auto push = [&](QuantumOp op) {
    const bool one = op.qubits.size() == 1;
    // Only one-qubit rotations of the merge kind combine. Example: Rz(0.3) then Rz(−0.3) sums to
    // 0, so the earlier one is flagged dead and the later one is never appended.
    if (merge_z && one && op.op_type.kind() == z) {
      const std::uint64_t q = op.qubits[0];
      if (last_z[q] != kNone &&
          merge_stays_shallow(out[last_z[q]].op_type.parameters()[0], op.op_type.parameters()[0])) {
        QuantumOp& prev = out[last_z[q]];
        Parameter sum = add(prev.op_type.parameters()[0], op.op_type.parameters()[0]);
        if (const auto v = sum.try_evaluate()) {
          if (std::abs(wrapped(*v)) < kAngleTol) {
            dead[last_z[q]] = 1;
            last_z[q] = kNone;
            return;
          }
          // A constant sum is rewrapped into (−π, π], which keeps repeated merges bounded.
          sum = Parameter::constant(wrapped(*v));
        }
        const Parameter ps[1] = {std::move(sum)};
        prev.op_type = ov_ir::OpType(z, ps);
        return;
      }
      last_z[q] = static_cast<std::uint32_t>(out.size());
    } else {
      // Any other gate on a wire ends its run, so rotations never merge across it.
      for (const auto q : op.qubits) last_z[q] = kNone;
    }
    out.push_back(std::move(op));
    dead.push_back(0);
  };
  std::uint64_t count = 0;
  for (const Op& op : c.ops) {
    // The interrupt point is checked once every 4096 operations.
    if ((++count & 4095) == 0) ov::interrupt_point();
    seq.clear();
    switch (op.code) {
      case Code::U:
        one_qubit(op.m, op.q0, seq);
        break;
      case Code::Rz:
        free_rotation(c.angles[op.aux], op.q0, seq);
        break;
      case Code::CX:
        seq.push_back(gates::two(OpKind::CNOT, op.q0, op.q1));
        break;
      case Code::Native:
        seq.push_back(gates::two(static_cast<OpKind>(op.aux), op.q0, op.q1));
        break;
      case Code::Other:
        seq.push_back(c.others[op.aux]);
        break;
      case Code::Dead:
        break;
    }
    for (auto& g : seq) push(std::move(g));
  }
  ov_ir::QuantumDAG dag(c.n_qubits, c.n_cbits);
  dag.metadata() = like.metadata();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!dead[i]) dag.append(std::move(out[i]));
  }
  // The gates meet the variables in another order than the source named them; a compiled
  // circuit lists them as its source does.
  dag.order_parameters(like.parameter_names());
  return dag;
}

}  // namespace ov_compiler::level3
