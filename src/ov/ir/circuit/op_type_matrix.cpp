// The fixed matrix of every gate kind. The first listed qubit is the most significant bit of
// the matrix index; constants and signs of zero are exactly those the circuits rely on.
#include <cmath>

#include "ov/common/errors.h"
#include "ov/ir/circuit/op_type.h"

namespace ov_ir {
namespace {

constexpr double kH = 0.7071067811865475;  // 1/sqrt(2) as computed, one ulp below sqrt(1/2)
constexpr double kT = 0.7071067811865476;  // nearest double to sqrt(1/2), cos(pi/4)

// e^{ia} built from cos and sin, so phase(0) is exactly (1, 0).
cdouble phase(double a) { return {std::cos(a), std::sin(a)}; }

// Writes dim*dim entries, so the buffer must hold 64 entries for dim 8.
void fill_zero(cdouble* out, std::uint32_t dim) {
  for (std::uint32_t i = 0; i < dim * dim; ++i) out[i] = cdouble(0.0, 0.0);
}

void fill_identity(cdouble* out, std::uint32_t dim) {
  fill_zero(out, dim);
  for (std::uint32_t i = 0; i < dim; ++i) out[i * dim + i] = 1.0;
}

// Writes a 2x2 row-major matrix.
std::uint32_t set2(cdouble* m, cdouble a, cdouble b, cdouble c, cdouble d) {
  m[0] = a;
  m[1] = b;
  m[2] = c;
  m[3] = d;
  return 2;
}

}  // namespace

// The first switch handles the one-qubit kinds and the second the two- and three-qubit kinds. The
// first listed qubit is the high index bit, so for CNOT rows 2 and 3 are those with the control
// set.
std::uint32_t OpType::fill_matrix(cdouble* m) const {
  const cdouble zero(0.0, 0.0), one(1.0, 0.0);
  // value() on a parameter that is still a variable throws InternalFailure, as the tests check.
  auto theta = [&] { return params_[0].value(); };
  switch (kind_) {
    case OpKind::H:
      // The -0.0 in the imaginary part of entry (1,1) is checked by the tests with signbit.
      return set2(m, {kH, 0.0}, {kH, 0.0}, {kH, 0.0}, {-kH, -0.0});
    case OpKind::X:
      return set2(m, zero, one, one, zero);
    case OpKind::Y:
      return set2(m, zero, {-0.0, -1.0}, {0.0, 1.0}, zero);
    case OpKind::Z:
      return set2(m, one, zero, zero, {-1.0, 0.0});
    case OpKind::S:
      return set2(m, one, zero, zero, {0.0, 1.0});
    case OpKind::Sdg:
      return set2(m, one, zero, zero, {-0.0, -1.0});
    case OpKind::T:
      return set2(m, one, zero, zero, {kT, kH});
    case OpKind::Tdg:
      return set2(m, one, zero, zero, {kT, -kH});
    case OpKind::SX:
      return set2(m, {0.5, 0.5}, {0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5});
    case OpKind::SXdg:
      return set2(m, {0.5, -0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, -0.5});
    case OpKind::Id:
    case OpKind::Measure:
    case OpKind::Reset:
      fill_identity(m, 2);
      // Measure and Reset still get an identity written, but return 0 so that to_unitary_matrix
      // reports no matrix.
      return kind_ == OpKind::Id ? 2 : 0;
    case OpKind::Rx: {
      const double h = theta() * 0.5, c = std::cos(h), s = std::sin(h);
      return set2(m, {c, 0.0}, {0.0, -s}, {0.0, -s}, {c, 0.0});
    }
    case OpKind::Ry: {
      const double h = theta() * 0.5, c = std::cos(h), s = std::sin(h);
      return set2(m, {c, 0.0}, {-s, -0.0}, {s, 0.0}, {c, 0.0});
    }
    case OpKind::Rz: {
      const double t = theta();
      return set2(m, phase(-0.5 * t), zero, zero, phase(0.5 * t));
    }
    case OpKind::R1:
    case OpKind::P:
      return set2(m, one, zero, zero, phase(theta()));
    case OpKind::U: {
      const double t = params_[0].value(), p = params_[1].value(), l = params_[2].value();
      const double c = std::cos(t * 0.5), s = std::sin(t * 0.5);
      // With p = l = 0 both phases are (1, 0), and -s*(1,0) gives (-s, -0.0). The result therefore
      // equals Ry(t) bit for bit, signed zero included.
      return set2(m, {c, 0.0}, -s * phase(l), s * phase(p), c * phase(p + l));
    }
    default:
      break;
  }
  // Two- and three-qubit kinds start from the identity or from zero.
  switch (kind_) {
    case OpKind::CNOT:
      fill_identity(m, 4);
      // Exchanging the |10> and |11> rows applies X to the second qubit when the first qubit is 1.
      m[2 * 4 + 2] = m[3 * 4 + 3] = zero;
      m[2 * 4 + 3] = m[3 * 4 + 2] = one;
      return 4;
    case OpKind::CZ:
      fill_identity(m, 4);
      m[15] = {-1.0, 0.0};
      return 4;
    case OpKind::CY:
      fill_identity(m, 4);
      m[2 * 4 + 2] = m[3 * 4 + 3] = zero;
      m[2 * 4 + 3] = {-0.0, -1.0};
      m[3 * 4 + 2] = {0.0, 1.0};
      return 4;
    case OpKind::SWAP:
    case OpKind::ISWAP: {
      fill_zero(m, 4);
      // SWAP exchanges |01> and |10> with amplitude 1, iSWAP with amplitude i.
      const cdouble off = kind_ == OpKind::SWAP ? one : cdouble(0.0, 1.0);
      m[0] = m[15] = one;
      m[1 * 4 + 2] = m[2 * 4 + 1] = off;
      return 4;
    }
    case OpKind::ECR:
      fill_zero(m, 4);
      m[0 * 4 + 2] = {kH, 0.0};
      m[0 * 4 + 3] = {0.0, kH};
      m[1 * 4 + 2] = {0.0, kH};
      m[1 * 4 + 3] = {kH, 0.0};
      m[2 * 4 + 0] = {kH, 0.0};
      m[2 * 4 + 1] = {0.0, -kH};
      m[3 * 4 + 0] = {0.0, -kH};
      m[3 * 4 + 1] = {kH, 0.0};
      return 4;
    case OpKind::Rzz: {
      const double t = theta();
      fill_zero(m, 4);
      // |00> (entry 0) and |11> (entry 15) get e^{-it/2}; |01> (entry 5) and |10> (entry 10) get
      // e^{it/2}.
      m[0] = m[15] = phase(-0.5 * t);
      m[5] = m[10] = phase(0.5 * t);
      return 4;
    }
    case OpKind::Rxx:
    case OpKind::Ryy: {
      const double h = theta() * 0.5, c = std::cos(h), s = std::sin(h);
      fill_zero(m, 4);
      m[0] = m[5] = m[10] = m[15] = {c, 0.0};
      m[1 * 4 + 2] = m[2 * 4 + 1] = {0.0, -s};
      // Rxx and Ryy differ only in the |00>↔|11> corner: -i s for Rxx, +i s for Ryy.
      const cdouble corner = kind_ == OpKind::Rxx ? cdouble(0.0, -s) : cdouble(0.0, s);
      m[0 * 4 + 3] = m[3 * 4 + 0] = corner;
      return 4;
    }
    case OpKind::CRx: {
      const double h = theta() * 0.5, c = std::cos(h), s = std::sin(h);
      fill_identity(m, 4);
      // Entries 10, 11, 14 and 15 form the block where the control is 1, and that block holds Rx.
      m[10] = m[15] = {c, 0.0};
      m[11] = m[14] = {0.0, -s};
      return 4;
    }
    case OpKind::CRz: {
      const double t = theta();
      fill_identity(m, 4);
      m[10] = phase(-0.5 * t);
      m[15] = phase(0.5 * t);
      return 4;
    }
    case OpKind::CP:
      fill_identity(m, 4);
      m[15] = phase(theta());
      return 4;
    case OpKind::CCX:
    case OpKind::CSWAP: {
      fill_identity(m, 8);
      // CCX exchanges rows 6 and 7 (|110>, |111>). CSWAP exchanges rows 5 and 6 (|101>, |110>),
      // swapping the last two qubits when the first is 1.
      const int a = kind_ == OpKind::CCX ? 6 : 5, b = a + 1;
      m[a * 8 + a] = m[b * 8 + b] = zero;
      m[a * 8 + b] = m[b * 8 + a] = one;
      return 8;
    }
    default:
      return 0;
  }
}

std::optional<GateMatrix> OpType::to_unitary_matrix() const {
  if (kind_ == OpKind::Unitary) return payload_->matrix;
  // 64 entries hold the largest matrix, 8x8.
  std::array<cdouble, 64> buf;
  const std::uint32_t dim = fill_matrix(buf.data());
  if (dim == 0) return std::nullopt;
  return GateMatrix{dim, std::vector<cdouble>(buf.begin(), buf.begin() + dim * dim)};
}

GateMatrix OpType::to_matrix() const {
  if (auto m = to_unitary_matrix()) return std::move(*m);
  // Kinds without a matrix get the identity on 2^n_qubits. Measure and Reset give 2x2; Barrier and
  // Custom give 1x1.
  return GateMatrix::identity(std::uint64_t{1} << n_qubits());
}

}  // namespace ov_ir
