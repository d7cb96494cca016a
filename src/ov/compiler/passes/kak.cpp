// KAK decomposition in the magic basis, the interaction circuits for 0 to 3 CNOTs, and the pass
// that finds two-qubit runs and replaces them.
#include "ov/compiler/passes/kak.h"

#include <atomic>
#include <cmath>

#include "ov/common/eigen.h"
#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/compiler/passes/gates.h"

namespace ov_compiler {

using ov_ir::cdouble;
using ov_ir::multiply;
using ov_ir::OpKind;
using ov_ir::QuantumOp;
using Matrix4c = Eigen::Matrix4cd;
using Matrix4r = Eigen::Matrix4d;

namespace {

std::atomic<std::uint64_t> fallbacks{0};

constexpr double kZero = 1e-8;  // a coordinate below this is zero
// A synthesised sequence further than this from its run is not used (it never is in practice:
// the worst error over random and degenerate inputs is ~1e-13).
constexpr double kNetTolerance = 1e-7;

Matrix4c to_eigen(const Mat4& m) {
  Matrix4c r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) r(i, j) = m[4 * i + j];
  }
  return r;
}

Mat4 from_eigen(const Matrix4c& m) {
  Mat4 r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) r[4 * i + j] = m(i, j);
  }
  return r;
}

Matrix2 matrix_of(OpKind kind, double angle = 0.0) {
  const ov_ir::Parameter p[1] = {ov_ir::Parameter::constant(angle)};
  cdouble buf[64];
  ov_ir::OpType(kind, p).fill_matrix(buf);
  return {buf[0], buf[1], buf[2], buf[3]};
}

const Matrix2 kIdentity2 = {1.0, 0.0, 0.0, 1.0};

// The magic basis: the columns of B, the Bell states with phases that make local unitaries real
// orthogonal (B† is given row by row).
const Matrix4c& magic_adjoint() {
  static const Matrix4c bd = [] {
    const double h = 0.7071067811865475, t = 0.7071067811865476;
    const cdouble i(0.0, 1.0);
    Matrix4c m;
    m << h, 0, 0, h,           //
        0, -i * t, -i * t, 0,  //
        0, h, -h, 0,           //
        -i * t, 0, 0, i * h;
    return m;
  }();
  return bd;
}

// The factors of L = A ⊗ B for a local L: B from L's largest 2×2 block scaled to determinant 1,
// then A from L and B (so A ⊗ B reproduces L with its phase).
void split_local(const Matrix4c& l, Matrix2& a, Matrix2& b) {
  int bi = 0, bj = 0;
  double best = -1.0;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      const double n = l.block<2, 2>(2 * i, 2 * j).squaredNorm();
      if (n > best) best = n, bi = i, bj = j;
    }
  }
  const Eigen::Matrix2cd blk = l.block<2, 2>(2 * bi, 2 * bj);
  const cdouble scale = std::sqrt(blk.determinant());
  for (int k = 0; k < 4; ++k) b[k] = blk(k / 2, k % 2) / scale;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      cdouble s = 0.0;
      for (int k = 0; k < 4; ++k) s += l(2 * i + k / 2, 2 * j + k % 2) * std::conj(b[k]);
      a[2 * i + j] = s * 0.5;
    }
  }
}

// An orthogonal P that diagonalises both the real and imaginary parts of the symmetric unitary
// S (they commute). A general complex eigensolver returns non-real eigenvectors when S has
// repeated eigenvalues (I, CNOT, SWAP), so a real symmetric solver runs on Re + c·Im for a fixed
// sequence of c, keeping the first whose eigenvectors diagonalise both parts: deterministic for
// a given input.
Matrix4r simultaneous_eigenvectors(const Matrix4c& s) {
  static constexpr double kCombos[] = {1.0,
                                       0.5772156649015329,
                                       2.718281828459045,
                                       -1.4142135623730951,
                                       3.141592653589793,
                                       -0.3183098861837907,
                                       0.0};
  const Matrix4r re = s.real(), im = s.imag();
  Matrix4r best_p = Matrix4r::Identity();
  double best = INFINITY;
  for (double c : kCombos) {
    Eigen::SelfAdjointEigenSolver<Matrix4r> es(re + c * im);
    const Matrix4r p = es.eigenvectors();
    Matrix4r dr = p.transpose() * re * p, di = p.transpose() * im * p;
    dr.diagonal().setZero();
    di.diagonal().setZero();
    const double residual = std::max(dr.cwiseAbs().maxCoeff(), di.cwiseAbs().maxCoeff());
    if (residual < best) best = residual, best_p = p;
    if (residual < 4e-16) break;  // as good as rounding allows
  }
  return best_p;
}

struct Interaction {
  int cnots;
  std::array<double, 3> r;  // coordinates moved into the slots the circuit uses
  Matrix2 w;                // N(found) = (W†⊗W†)·N(r)·(W⊗W)
};

// The class of N(x, y, z) and its circuit slots. Each coordinate is first folded to its offset
// r from the nearest multiple of π/2 (exp(i·kπ/2·PP) is the local Pauli P⊗P up to phase); the
// CNOT count depends only on which |r| are 0 or π/4.
Interaction classify(std::array<double, 3> r) {
  bool zero[3];
  int n_zero = 0, nonzero = -1, first_zero = -1;
  for (int j = 0; j < 3; ++j) {
    zero[j] = std::abs(r[j]) < kZero;
    if (zero[j]) {
      ++n_zero;
      if (first_zero < 0) first_zero = j;
    } else {
      nonzero = j;
    }
  }
  const Matrix2 swap_xz = matrix_of(OpKind::H), swap_xy = matrix_of(OpKind::S),
                swap_yz = matrix_of(OpKind::Rx, gates::kHalfPi);
  if (n_zero == 3) return {0, r, kIdentity2};
  if (n_zero == 2 && std::abs(std::abs(r[nonzero]) - gates::kQuarterPi) < kZero) {
    // One CNOT: the π/4 coordinate goes to the ZZ slot.
    if (nonzero == 0) return {1, {r[2], r[1], r[0]}, swap_xz};
    if (nonzero == 1) return {1, {r[0], r[2], r[1]}, swap_yz};
    return {1, r, kIdentity2};
  }
  if (n_zero >= 1) {
    // Two CNOTs: a zero coordinate goes to the YY slot.
    if (first_zero == 0) return {2, {r[1], r[0], r[2]}, swap_xy};
    if (first_zero == 2) return {2, {r[0], r[2], r[1]}, swap_yz};
    return {2, r, kIdentity2};
  }
  return {3, r, kIdentity2};
}

// The 4×4 matrix of an operation that fits two qubits (a fixed two-qubit kind on two qubits
// with values for its parameters, or a 4×4 Unitary); false for everything else.
bool two_qubit_matrix(const QuantumOp& op, Mat4& m) {
  // A gate with a free parameter has no matrix yet: it stays as it is.
  if (op.qubits.size() != 2 || !has_values(op)) return false;
  const OpKind k = op.op_type.kind();
  if (k == OpKind::Unitary) {
    const auto& u = op.op_type.unitary_matrix();
    if (u.dim != 4) return false;
    std::copy(u.data.begin(), u.data.end(), m.begin());
    return true;
  }
  if (k == OpKind::Custom || !ov_ir::matches_arity(op)) return false;
  cdouble buf[64];
  if (op.op_type.fill_matrix(buf) != 4) return false;
  std::copy(buf, buf + 16, m.begin());
  return true;
}

// The product of operations on qubits a and b that fit them (later ones multiplying from the
// left), in the basis with qubit a the more significant bit.
Mat4 product_on_pair(const QuantumOp* begin, const QuantumOp* end, std::uint64_t a) {
  Matrix4c total = Matrix4c::Identity();
  for (const QuantumOp* op = begin; op != end; ++op) {
    Matrix4c g;
    if (op->qubits.size() == 1) {
      const Matrix2 m = *one_qubit_matrix(*op);
      g = to_eigen(op->qubits[0] == a ? kron_2x2(m, kIdentity2) : kron_2x2(kIdentity2, m));
    } else {
      Mat4 m;
      two_qubit_matrix(*op, m);
      g = to_eigen(m);
      if (op->qubits[0] != a) {
        g.row(1).swap(g.row(2));
        g.col(1).swap(g.col(2));
      }
    }
    total = g * total;
  }
  return from_eigen(total);
}

Mat4 sequence_matrix(const std::vector<QuantumOp>& ops, std::uint64_t a) {
  return product_on_pair(ops.data(), ops.data() + ops.size(), a);
}

// Whether x = e^{iα}·y for some α, entry by entry within tol.
bool equal_up_to_phase(const Mat4& x, const Mat4& y, double tol) {
  int k = 0;
  for (int i = 1; i < 16; ++i) {
    if (std::abs(y[i]) > std::abs(y[k])) k = i;
  }
  if (!(std::abs(y[k]) > 0.1)) return false;
  cdouble phase = x[k] / y[k];
  phase /= std::abs(phase);
  for (int i = 0; i < 16; ++i) {
    if (!(std::abs(x[i] - phase * y[i]) <= tol)) return false;
  }
  return true;
}

}  // namespace

Mat4 kron_2x2(const Matrix2& a, const Matrix2& b) {
  Mat4 r;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      for (int k = 0; k < 2; ++k) {
        for (int l = 0; l < 2; ++l) r[4 * (2 * i + k) + 2 * j + l] = a[2 * i + j] * b[2 * k + l];
      }
    }
  }
  return r;
}

KakDecomposition kak_decompose(const Mat4& u_in) {
  Matrix4c u = to_eigen(u_in);
  const cdouble det = Eigen::PartialPivLU<Matrix4c>(u).determinant();
  if (std::abs(det) >= 1e-15) u *= std::pow(det, -0.25);
  const Matrix4c& bd = magic_adjoint();
  const Matrix4c b = bd.adjoint();
  // In the magic basis u = O1·D·O2 with O1, O2 real orthogonal and D diagonal: MᵀM = O2ᵀ·D²·O2.
  const Matrix4c m = bd * u * b;
  const Matrix4c s = m.transpose() * m;
  Matrix4r p = simultaneous_eigenvectors(s);
  if (p.determinant() < 0) p.col(0) *= -1.0;
  const Eigen::Vector4cd d2 = (p.transpose().cast<cdouble>() * s * p.cast<cdouble>()).diagonal();
  Eigen::Vector4d theta;
  for (int k = 0; k < 4; ++k) theta[k] = std::arg(d2[k]) * 0.5;
  Eigen::Vector4cd d_inv;
  for (int k = 0; k < 4; ++k) d_inv[k] = std::polar(1.0, -theta[k]);
  // M·P·D⁻¹ is real up to rounding whichever square roots of D² were taken.
  Matrix4r o1 = (m * p.cast<cdouble>() * d_inv.asDiagonal()).real();
  if (o1.determinant() < 0) {
    o1.col(0) *= -1.0;
    theta[0] += gates::kPi;
  }
  const Matrix4c k1 = b * p.transpose().cast<cdouble>() * bd;
  const Matrix4c k2 = b * o1.cast<cdouble>() * bd;
  KakDecomposition r;
  split_local(k1, r.k1a, r.k1b);
  split_local(k2, r.k2a, r.k2b);
  // D = e^{iγ}·diag(x−y+z, x+y−z, −x−y−z, −x+y+z) in the phases of the magic basis states.
  const double mean = theta.sum() / 4.0;
  const Eigen::Vector4d lam = theta.array() - mean;
  r.coordinates = {(lam[0] + lam[1]) / 2.0, (lam[1] + lam[3]) / 2.0, (lam[0] + lam[3]) / 2.0};
  for (double c : r.coordinates) OV_REQUIRE(!std::isnan(c), "NaN in the KAK coordinates");
  return r;
}

std::vector<QuantumOp> synthesize_two_qubit(const Mat4& u, std::uint64_t a, std::uint64_t b,
                                            ThreeCnotForm form) {
  using gates::one;
  using gates::two;
  const KakDecomposition k = kak_decompose(u);
  // Fold each coordinate into (−π/4, π/4]; the removed multiples of π/2 are Paulis Q⊗Q.
  std::array<double, 3> r;
  Matrix2 q = kIdentity2;
  const OpKind paulis[3] = {OpKind::X, OpKind::Y, OpKind::Z};
  for (int j = 0; j < 3; ++j) {
    const double n = std::nearbyint(k.coordinates[j] / gates::kHalfPi);
    r[j] = k.coordinates[j] - n * gates::kHalfPi;
    if (std::fmod(std::abs(n), 2.0) == 1.0) q = multiply(matrix_of(paulis[j]), q);
  }
  const Interaction in = classify(r);
  // N(r) = Lout·core·Lin, each circuit checked against exp(i(x·XX + y·YY + z·ZZ)); only Lin is
  // needed here, Lout is found with the closing locals below.
  Matrix2 lin_a = kIdentity2, lin_b = kIdentity2;
  std::vector<QuantumOp> out;
  const auto [x, y, z] = in.r;
  if (in.cnots == 1) {
    // exp(±iπ/4·ZZ) is CZ between Rz(∓π/2) on both qubits, and CZ is CNOT between Hadamards.
    lin_b = matrix_of(OpKind::H);
  } else if (in.cnots == 2) {
    // exp(i(x·XX + z·ZZ)) = CNOT·(Rx(−2x) ⊗ Rz(−2z))·CNOT, Rx(−2x) = Rz(π/2)·Ry(2x)·Rz(−π/2),
    // and Rz on the control passes through the CNOTs.
    lin_a = matrix_of(OpKind::Rz, -gates::kHalfPi);
  } else if (in.cnots == 3 && form == ThreeCnotForm::Aligned) {
    // exp(i(x·XX + y·YY + z·ZZ)) = Lout·CNOT·(Rz(2z + π/2)·SX ⊗ Rz(2x))·CNOT·(SX ⊗ Rz(2y))·CNOT
    // ·(A ⊗ B) for fixed locals, A and B below (found by fitting, checked in kak_test).
    lin_a = {cdouble(0.5, -0.5), cdouble(0.5, -0.5), cdouble(-0.5, -0.5), cdouble(0.5, 0.5)};
    const double h = 0.7071067811865476;
    lin_b = {-h, h, -h, -h};
  } else if (in.cnots == 3) {
    lin_a = matrix_of(OpKind::Rz, gates::kHalfPi);
  }
  Matrix2 k1a = multiply(q, k.k1a), k1b = multiply(q, k.k1b);
  if (form == ThreeCnotForm::Aligned && in.cnots == 3 &&
      std::abs(std::abs(x) - std::abs(y)) < kZero && std::abs(std::abs(y) - std::abs(z)) < kZero) {
    // |x| = |y| = |z|: N = (P ⊗ I)·N(t, t, t)·(P ⊗ I) for a Pauli P that flips two signs, and
    // N(t, t, t) commutes with every V ⊗ V. So k1 (arbitrary on such degenerate spectra) can be
    // replaced by I ⊗ V†·k1b with V = P·k1a·P, the closing locals taking up k1a ⊗ V. Blocks of
    // Heisenberg chains then open and close on the fixed locals of the circuit, which merge with
    // their neighbours into short gates instead of general ones.
    const bool sx = x > 0, sy = y > 0, sz = z > 0;
    const OpKind flip =
        sx == sy ? (sy == sz ? OpKind::Id : OpKind::Z) : (sy == sz ? OpKind::X : OpKind::Y);
    const Matrix2 p = matrix_of(flip);
    k1b = multiply(ov_ir::adjoint(multiply(p, multiply(k1a, p))), k1b);
    k1a = kIdentity2;
  }
  if (in.cnots > 0) {
    emit_u3(multiply(lin_a, multiply(in.w, k1a)), a, out);
    emit_u3(multiply(lin_b, multiply(in.w, k1b)), b, out);
  }
  if (in.cnots == 1) {
    out.push_back(two(OpKind::CNOT, a, b));
  } else if (in.cnots == 2) {
    for (auto& op : {two(OpKind::CNOT, a, b), one(OpKind::Ry, a, 2.0 * x),
                     one(OpKind::Rz, b, -2.0 * z), two(OpKind::CNOT, a, b)}) {
      out.push_back(op);
    }
  } else if (in.cnots == 3 && form == ThreeCnotForm::Aligned) {
    for (auto& op :
         {two(OpKind::CNOT, a, b), one(OpKind::SX, a), one(OpKind::Rz, a, 2.0 * z + gates::kHalfPi),
          one(OpKind::Rz, b, 2.0 * x), two(OpKind::CNOT, a, b), one(OpKind::SX, a),
          one(OpKind::Rz, b, 2.0 * y), two(OpKind::CNOT, a, b)}) {
      out.push_back(op);
    }
  } else if (in.cnots == 3) {
    for (auto& op : {two(OpKind::CNOT, b, a), one(OpKind::Ry, b, 2.0 * y - gates::kHalfPi),
                     two(OpKind::CNOT, a, b), one(OpKind::Rz, a, gates::kHalfPi - 2.0 * z),
                     one(OpKind::Ry, b, gates::kHalfPi - 2.0 * x), two(OpKind::CNOT, b, a)}) {
      out.push_back(op);
    }
  }
  // The closing locals are read from u and what has been emitted so far, L = u·C†, rather than
  // from the decomposition: they then absorb the rounding of everything before them (including
  // the emitted angles), and for no CNOT they merge into one U per qubit.
  const Matrix4c c = to_eigen(sequence_matrix(out, a));
  Matrix2 g_a, g_b;
  split_local(to_eigen(u) * c.adjoint(), g_a, g_b);
  emit_u3(g_a, a, out);
  emit_u3(g_b, b, out);
  return out;
}

std::optional<std::vector<QuantumOp>> synthesize_two_qubit_checked(const Mat4& u, std::uint64_t a,
                                                                   std::uint64_t b,
                                                                   ThreeCnotForm form) {
  std::vector<QuantumOp> seq = synthesize_two_qubit(u, a, b, form);
  if (equal_up_to_phase(sequence_matrix(seq, a), u, kNetTolerance)) return seq;
  fallbacks.fetch_add(1);
  return std::nullopt;
}

int cnot_cost(const Mat4& u_in) {
  // Shende, Bullock and Markov's count: 0 CNOTs when γ = ±I, 1 when tr γ = 0 and γ² = −I, 2
  // when tr γ is real, 3 otherwise. The fourth root of the determinant is defined up to a
  // factor i, which only flips the sign of γ: none of the tests sees it.
  Matrix4c u = to_eigen(u_in);
  const cdouble det = Eigen::PartialPivLU<Matrix4c>(u).determinant();
  if (!(std::abs(det) > 1e-12)) return 3;
  u *= std::pow(det, -0.25);
  Matrix4c yy = Matrix4c::Zero();
  yy(0, 3) = yy(3, 0) = -1.0;
  yy(1, 2) = yy(2, 1) = 1.0;
  const Matrix4c g = u * yy * u.transpose() * yy;
  constexpr double kTol = 1e-9;
  const cdouble tr = g.trace();
  const Matrix4c id = Matrix4c::Identity();
  if ((g - id).cwiseAbs().maxCoeff() < kTol || (g + id).cwiseAbs().maxCoeff() < kTol) return 0;
  if (std::abs(tr) < kTol && (g * g + id).cwiseAbs().maxCoeff() < kTol) return 1;
  if (std::abs(tr.imag()) < kTol) return 2;
  return 3;
}

std::uint64_t kak_fallback_count() { return fallbacks.load(); }

namespace {

bool is_separator(OpKind k) {
  return k == OpKind::Input || k == OpKind::Output || k == OpKind::Barrier ||
         k == OpKind::Measure || k == OpKind::MeasureAll || k == OpKind::Reset;
}

}  // namespace

PassResult KakSynthesisPass::run(ov_ir::QuantumDAG& dag) {
  const std::vector<QuantumOp> ins = dag.to_instructions();
  std::vector<QuantumOp> out;
  out.reserve(ins.size());
  Mat4 scratch;
  std::size_t i = 0;
  while (i < ins.size()) {
    ov::interrupt_point();
    const QuantumOp& first = ins[i];
    if (is_separator(first.op_type.kind()) || !two_qubit_matrix(first, scratch)) {
      out.push_back(first);
      ++i;
      continue;
    }
    const std::uint64_t a = first.qubits[0], b = first.qubits[1];
    std::size_t j = i, two_qubit = 1;
    // Only an operation whose matrix fits its qubits joins the run; anything else ends it.
    for (std::size_t n = i + 1; n < ins.size(); ++n) {
      const QuantumOp& op = ins[n];
      if (is_separator(op.op_type.kind())) break;
      if (op.qubits.size() == 1 && (op.qubits[0] == a || op.qubits[0] == b) && has_values(op) &&
          one_qubit_matrix(op)) {
        j = n;
      } else if (op.qubits.size() == 2 &&
                 ((op.qubits[0] == a && op.qubits[1] == b) ||
                  (op.qubits[0] == b && op.qubits[1] == a)) &&
                 two_qubit_matrix(op, scratch)) {
        j = n;
        ++two_qubit;
      } else {
        break;
      }
    }
    if (two_qubit < 2) {
      out.push_back(first);
      ++i;
      continue;
    }
    const Mat4 u = product_on_pair(&ins[i], &ins[j] + 1, a);
    std::vector<QuantumOp> seq = synthesize_two_qubit(u, a, b);
    if (equal_up_to_phase(sequence_matrix(seq, a), u, kNetTolerance)) {
      for (auto& op : seq) out.push_back(std::move(op));
    } else {
      fallbacks.fetch_add(1);
      for (std::size_t n = i; n <= j; ++n) out.push_back(ins[n]);
    }
    i = j + 1;
  }
  dag = rebuild(dag, std::move(out), true);
  return std::nullopt;
}

}  // namespace ov_compiler
