// MPS updates (QR and SVD cuts), the centre, canonicalisation and contraction.
#include "ov/ir/sim/mps/state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;
using cdouble = std::complex<double>;

const Matrix4 kSwap = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1};

// The smaller of a dimension and the bond cap, compared unsigned: a cap of 2^63 or more is no
// cap at all rather than a negative Index.
Eigen::Index capped(Eigen::Index dimension, u64 cap) {
  return cap < static_cast<u64>(dimension) ? static_cast<Eigen::Index>(cap) : dimension;
}

}  // namespace

Truncation truncation_from_name(std::string_view name) {
  if (name == "qr") return Truncation::QR;
  if (name == "svd") return Truncation::SVD;
  throw ov::ValueError(fmt::format("truncation must be 'qr' or 'svd', got '{}'", name));
}

MPSState::MPSState(u64 n_qubits, u64 bond_dim, Truncation truncation)
    : n_(n_qubits), bond_dim_(bond_dim), truncation_(truncation) {
  if (bond_dim == 0) throw ov::ValueError("bond_dim must be at least 1");
  ov::checked_size(n_qubits,
                   2 * sizeof(cdouble) + sizeof(MpsMatrix) + 2 * sizeof(u64) + sizeof(double),
                   fmt::format("An MPS of {} qubits", n_qubits));
  tensors_.assign(n_qubits, MpsMatrix::Zero(2, 1));
  for (auto& t : tensors_) t(0, 0) = 1.0;
  perm_.resize(n_qubits);
  inv_.resize(n_qubits);
  for (u64 i = 0; i < n_qubits; ++i) perm_[i] = inv_[i] = i;
  cut_weight_.assign(n_qubits, 0.0);
}

double MPSState::truncation_error() const {
  double total = 0.0;
  for (double w : cut_weight_) total += w;
  return total;
}

namespace {

bool is_unitary_2x2(const cdouble* u) {
  const cdouble c00 = std::conj(u[0]) * u[0] + std::conj(u[2]) * u[2];
  const cdouble c01 = std::conj(u[0]) * u[1] + std::conj(u[2]) * u[3];
  const cdouble c11 = std::conj(u[1]) * u[1] + std::conj(u[3]) * u[3];
  return std::abs(c00 - 1.0) < 1e-12 && std::abs(c11 - 1.0) < 1e-12 && std::abs(c01) < 1e-12;
}

}  // namespace

void MPSState::apply_1q(u64 site, const cdouble* u) {
  if (truncation_ == Truncation::SVD && !is_unitary_2x2(u)) move_centre(site);
  MpsMatrix& t = tensors_[site];
  const Eigen::Index dl = t.rows() / 2;
  for (Eigen::Index r = 0; r < t.cols(); ++r) {
    for (Eigen::Index l = 0; l < dl; ++l) {
      const cdouble t0 = t(l, r), t1 = t(dl + l, r);
      t(l, r) = u[0] * t0 + u[1] * t1;
      t(dl + l, r) = u[2] * t0 + u[3] * t1;
    }
  }
}

namespace {

// Theta (2 D_L x 2 D_R) of the two sites with U applied, rows s_left*D_L + l, columns
// s_right*D_R + r; a > b (the first qubit on the right site) exchanges U's indices 1 and 2.
MpsMatrix two_site_block(const MpsMatrix& left, const MpsMatrix& right, u64 a, u64 b,
                         const Matrix4& u_in) {
  Matrix4 u = u_in;
  if (a > b) {
    static constexpr int kFlip[4] = {0, 2, 1, 3};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) u[4 * i + j] = u_in[4 * kFlip[i] + kFlip[j]];
  }
  const Eigen::Index dl = left.rows() / 2, dm = left.cols(), dr = right.cols();
  OV_REQUIRE(right.rows() >= 2 * dm, "Matrix slicing out of bounds.");
  const MpsMatrix p[4] = {
      left.topRows(dl) * right.topRows(dm), left.topRows(dl) * right.middleRows(dm, dm),
      left.bottomRows(dl) * right.topRows(dm), left.bottomRows(dl) * right.middleRows(dm, dm)};
  MpsMatrix theta(2 * dl, 2 * dr);
  for (int i = 0; i < 4; ++i) {
    MpsMatrix block = u[4 * i] * p[0];
    for (int j = 1; j < 4; ++j) block += u[4 * i + j] * p[j];
    theta.block((i / 2) * dl, (i % 2) * dr, dl, dr) = block;
  }
  return theta;
}

// The kept rank of weights w[0..] in decreasing order: at most k, and only those above the
// relative-norm threshold of the first k (at least 1).
Eigen::Index kept_rank(const std::vector<double>& w, Eigen::Index k) {
  double total = 0.0;
  for (Eigen::Index i = 0; i < k; ++i) total += w[static_cast<std::size_t>(i)];
  const double threshold = std::pow(std::max(std::sqrt(total), 1e-300) * 1e-12, 2);
  for (Eigen::Index i = k - 1; i >= 0; --i) {
    if (w[static_cast<std::size_t>(i)] > threshold) return i + 1;
  }
  return 1;
}

double share(double discarded, double total) { return total > 0.0 ? discarded / total : 0.0; }

// Stores a cut block: new_left as the left site, and rows (rank x 2 D_R, the two physical values
// of the right site side by side) stacked into the right site's layout.
void store_cut(MpsMatrix& left, MpsMatrix& right, MpsMatrix new_left, const MpsMatrix& rows,
               Eigen::Index dr) {
  const Eigen::Index rank = rows.rows();
  MpsMatrix new_right(2 * rank, dr);
  new_right.topRows(rank) = rows.leftCols(dr);
  new_right.bottomRows(rank) = rows.rightCols(dr);
  left = std::move(new_left);
  right = std::move(new_right);
}

// Keeps the largest singular values of one decomposition of theta: U on the left site, S V^dagger
// on the right one (or U S and V^dagger when the norm goes left), the kept values rescaled to the
// block's whole weight.
template <typename Svd>
double keep_largest(MpsMatrix& left, MpsMatrix& right, const Svd& svd, Eigen::Index dr, u64 cap,
                    bool norm_right) {
  const auto& sv = svd.singularValues();
  const Eigen::Index m = sv.size();
  std::vector<double> weight(static_cast<std::size_t>(m));
  double total = 0.0;
  for (Eigen::Index i = 0; i < m; ++i) {
    weight[static_cast<std::size_t>(i)] = sv[i] * sv[i];
    total += weight[static_cast<std::size_t>(i)];
  }
  const Eigen::Index rank = kept_rank(weight, capped(m, cap));
  double kept = 0.0;
  for (Eigen::Index i = 0; i < rank; ++i) kept += weight[static_cast<std::size_t>(i)];
  const double scale = kept > 0.0 ? std::sqrt(total / kept) : 1.0;
  const Eigen::VectorXcd s = (sv.head(rank) * scale).template cast<cdouble>();
  MpsMatrix u = svd.matrixU().leftCols(rank);
  MpsMatrix vh = svd.matrixV().leftCols(rank).adjoint();  // rank x 2 D_R
  if (norm_right) {
    vh = s.asDiagonal() * vh;
  } else {
    u = u * s.asDiagonal();
  }
  store_cut(left, right, std::move(u), vh, dr);
  return share(total - kept, total);
}

template <typename Svd>
bool all_finite(const Svd& svd) {
  return svd.singularValues().allFinite() && svd.matrixU().allFinite() &&
         svd.matrixV().allFinite();
}

// Splits theta by its singular values.
double svd_cut(MpsMatrix& left, MpsMatrix& right, const MpsMatrix& theta, u64 cap,
               bool norm_right) {
  const Eigen::Index dr = theta.cols() / 2;
  // An SVD of non-finite entries may never converge; a QR cut just carries them along.
  if (!theta.allFinite()) {
    throw ov::ValueError("An MPS update produced a non-finite entry; the SVD cut cannot split it");
  }
  constexpr int kThin = Eigen::ComputeThinU | Eigen::ComputeThinV;
  const Eigen::BDCSVD<MpsMatrix> svd(theta, kThin);
  if (all_finite(svd)) return keep_largest(left, right, svd, dr, cap, norm_right);
  // Eigen 3.4.0's divide and conquer can return NaN in U and V, and report success, for a block
  // of deficient rank whose small singular values span many decades (deep circuits at their
  // bond cap meet such blocks). Those blocks alone go to the Jacobi SVD, slower but sound on
  // finite input; every other block keeps the divide-and-conquer result and its bits.
  const Eigen::JacobiSVD<MpsMatrix> jacobi(theta, kThin);
  OV_REQUIRE(all_finite(jacobi), "The Jacobi SVD of a finite {}x{} MPS block is not finite",
             theta.rows(), theta.cols());
  return keep_largest(left, right, jacobi, dr, cap, norm_right);
}

}  // namespace

double apply_2q_static(MpsMatrix& left, MpsMatrix& right, u64 a, u64 b, const Matrix4& u,
                       u64 cap) {
  if (a + 1 != b && b + 1 != a) return 0.0;
  const MpsMatrix theta = two_site_block(left, right, a, b, u);
  const Eigen::Index dl = theta.rows() / 2, dr = theta.cols() / 2;
  // Column-pivoted QR, Theta * Pi = Q * R: the rows of R come in decreasing weight, so a cut at
  // the cap keeps the largest part of the state (an unpivoted QR can keep a zero row of a
  // rank-one state and drop the rest).
  const Eigen::ColPivHouseholderQR<MpsMatrix> qr(theta);
  const Eigen::Index m = std::min(2 * dl, 2 * dr);
  const MpsMatrix r_full = qr.matrixR().topRows(m).template triangularView<Eigen::Upper>();
  std::vector<double> row_norm(static_cast<std::size_t>(m), 0.0);
  double total = 0.0;
  for (Eigen::Index i = 0; i < m; ++i) {
    for (Eigen::Index j = i; j < r_full.cols(); ++j) row_norm[i] += std::norm(r_full(i, j));
    total += row_norm[i];
  }
  const Eigen::Index rank = kept_rank(row_norm, capped(m, cap));
  double kept = 0.0;
  for (Eigen::Index i = 0; i < rank; ++i) kept += row_norm[i];
  MpsMatrix q = qr.householderQ() * MpsMatrix::Identity(2 * dl, rank);
  // The right site from R * Pi^T: undo the column permutation.
  const MpsMatrix rp = r_full.topRows(rank) * qr.colsPermutation().transpose();
  store_cut(left, right, std::move(q), rp, dr);
  return share(total - kept, total);
}

void MPSState::apply_2q(u64 a, u64 b, const Matrix4& u) {
  if (a + 1 != b && b + 1 != a) return;
  const u64 lo = std::min(a, b);
  if (truncation_ == Truncation::QR) {
    cut_weight_[lo] += apply_2q_static(tensors_[lo], tensors_[lo + 1], a, b, u, bond_dim_);
    return;
  }
  if (centre_ < lo) move_centre(lo);
  if (centre_ > lo + 1) move_centre(lo + 1);
  const MpsMatrix theta = two_site_block(tensors_[lo], tensors_[lo + 1], a, b, u);
  cut_weight_[lo] += svd_cut(tensors_[lo], tensors_[lo + 1], theta, bond_dim_, rightward_);
  centre_ = rightward_ ? lo + 1 : lo;
}

void MPSState::move_centre(u64 site) {
  for (; centre_ < site; ++centre_) {
    shift_right(centre_);
    rightward_ = true;
  }
  for (; centre_ > site; --centre_) {
    shift_left(centre_, ~u64{0});
    rightward_ = false;
  }
}

void MPSState::shift_right(u64 i) {
  MpsMatrix& t = tensors_[i];
  const Eigen::Index dl = t.rows() / 2, dr = t.cols();
  const Eigen::HouseholderQR<MpsMatrix> qr(t);
  const Eigen::Index k = std::min<Eigen::Index>(2 * dl, dr);
  MpsMatrix q = qr.householderQ() * MpsMatrix::Identity(2 * dl, k);
  const MpsMatrix r = qr.matrixQR().topRows(k).template triangularView<Eigen::Upper>();
  MpsMatrix& next = tensors_[i + 1];
  OV_REQUIRE(next.rows() == 2 * dr, "Unable to copy from a matrix with a different shape.");
  MpsMatrix new_next(2 * k, next.cols());
  new_next.topRows(k) = r * next.topRows(dr);
  new_next.bottomRows(k) = r * next.bottomRows(dr);
  t = std::move(q);
  next = std::move(new_next);
}

void MPSState::apply_2q_routed(u64 a, u64 b, const Matrix4& u) {
  if (a == b) return;
  const u64 lo = std::min(a, b), hi = std::max(a, b);
  if (hi - lo == 1) return apply_2q(a, b, u);
  for (u64 i = lo; i + 2 <= hi; ++i) apply_2q(i, i + 1, kSwap);
  if (a < b) {
    apply_2q(hi - 1, hi, u);
  } else {
    apply_2q(a, hi - 1, u);
  }
  for (u64 i = hi - 1; i >= lo + 1; --i) apply_2q(i - 1, i, kSwap);
}

void MPSState::apply_lazy_swap(u64 p) {
  apply_2q(p, p + 1, kSwap);
  const u64 x = inv_[p], y = inv_[p + 1];
  perm_[x] = p + 1;
  perm_[y] = p;
  inv_[p] = y;
  inv_[p + 1] = x;
}

void MPSState::apply_lazy_routed(u64 va, u64 vb, const Matrix4& u) {
  const u64 a = perm_[va], b = perm_[vb];
  if (a == b) return;
  if (std::max(a, b) - std::min(a, b) > 1) {
    const u64 c = a > b ? va : vb;
    const u64 target = std::min(a, b) + 1;
    while (perm_[c] > target) apply_lazy_swap(perm_[c] - 1);
  }
  apply_2q(perm_[va], perm_[vb], u);
}

void MPSState::canonicalize_right() {
  for (u64 i = n_ > 0 ? n_ - 1 : 0; i >= 1; --i) shift_left(i, bond_dim_);
  centre_ = 0;
  rightward_ = true;
}

void MPSState::shift_left(u64 i, u64 cap) {
  MpsMatrix& t = tensors_[i];
  const Eigen::Index dl = t.rows() / 2, dr = t.cols();
  MpsMatrix m(dl, 2 * dr);
  m.leftCols(dr) = t.topRows(dl);
  m.rightCols(dr) = t.bottomRows(dl);
  const Eigen::HouseholderQR<MpsMatrix> qr(m.adjoint());
  const Eigen::Index k = capped(std::min<Eigen::Index>(dl, 2 * dr), cap);
  const MpsMatrix q = qr.householderQ() * MpsMatrix::Identity(2 * dr, k);
  const MpsMatrix r = qr.matrixQR().topRows(k).template triangularView<Eigen::Upper>();
  MpsMatrix site(2 * k, dr);
  site.topRows(k) = q.topRows(dr).adjoint();
  site.bottomRows(k) = q.bottomRows(dr).adjoint();
  const MpsMatrix r_prime = r.adjoint();  // D_L x k
  MpsMatrix& prev = tensors_[i - 1];
  OV_REQUIRE(prev.cols() == dl, "Unable to copy from a matrix with a different shape.");
  const Eigen::Index dlp = prev.rows() / 2;
  MpsMatrix new_prev(2 * dlp, k);
  new_prev.topRows(dlp) = prev.topRows(dlp) * r_prime;
  new_prev.bottomRows(dlp) = prev.bottomRows(dlp) * r_prime;
  t = std::move(site);
  prev = std::move(new_prev);
}

ov::AlignedBuffer<cdouble> MPSState::to_statevector() const {
  OV_REQUIRE(n_ < 60, "Statevector export supports fewer than 60 qubits, got {}", n_);
  ov::AlignedBuffer<cdouble> out(u64{1} << n_,
                                 fmt::format("The statevector of a {}-qubit MPS", n_));
  if (n_ == 0) {
    out[0] = 1.0;
    return out;
  }
  // Depth-first over the sites: amplitudes sharing their low sites share the row vector of
  // that prefix (the same products in the same order as contracting each alone).
  std::vector<Eigen::Matrix<cdouble, 1, Eigen::Dynamic>> prefix(n_ + 1);
  prefix[0] = Eigen::Matrix<cdouble, 1, Eigen::Dynamic>::Ones(1);
  u64 counter = 0;
  auto visit = [&](auto&& self, u64 site, u64 index) -> void {
    if (site == n_) {
      out[index] = prefix[n_](0);
      if ((++counter & 0xFFF) == 0) ov::interrupt_point();
      return;
    }
    const MpsMatrix& t = tensors_[site];
    const Eigen::Index dl = t.rows() / 2;
    for (u64 s = 0; s < 2; ++s) {
      prefix[site + 1] = prefix[site] * t.middleRows(static_cast<Eigen::Index>(s) * dl, dl);
      self(self, site + 1, index | (s << site));
    }
  };
  visit(visit, 0, 0);
  return out;
}

cdouble MPSState::pauli_expval(std::span<const std::uint8_t> pauli) const {
  ov::interrupt_point();  // batches of strings call this in a loop
  OV_REQUIRE(pauli.size() <= n_, "pauli string length {} exceeds n_qubits {}", pauli.size(), n_);
  if (n_ == 0) return {1.0, 0.0};
  const cdouble i_unit(0.0, 1.0);
  MpsMatrix e = MpsMatrix::Ones(1, 1);
  for (u64 site = 0; site < n_; ++site) {
    const MpsMatrix& t = tensors_[site];
    const Eigen::Index dl = t.rows() / 2;
    const auto a0 = t.topRows(dl);
    const auto a1 = t.bottomRows(dl);
    const std::uint8_t p = site < pauli.size() ? pauli[site] : 0;
    MpsMatrix b0, b1;
    switch (p) {
      case 1:
        b0 = a1;
        b1 = a0;
        break;
      case 2:
        b0 = -i_unit * a1;
        b1 = i_unit * a0;
        break;
      case 3:
        b0 = a0;
        b1 = -a1;
        break;
      default:
        b0 = a0;
        b1 = a1;
    }
    e = (a0.adjoint() * e * b0 + a1.adjoint() * e * b1).eval();
  }
  return e(0, 0);
}

}  // namespace ov_ir
