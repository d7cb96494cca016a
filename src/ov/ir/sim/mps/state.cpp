// MPS updates, canonicalisation, contraction and sampling.
#include "ov/ir/sim/mps/state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"
#include "ov/ir/sim/rng.h"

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

MPSState::MPSState(u64 n_qubits, u64 bond_dim) : n_(n_qubits), bond_dim_(bond_dim) {
  if (bond_dim == 0) throw ov::ValueError("bond_dim must be at least 1");
  ov::checked_size(n_qubits, 2 * sizeof(cdouble) + sizeof(MpsMatrix) + 2 * sizeof(u64),
                   fmt::format("An MPS of {} qubits", n_qubits));
  tensors_.assign(n_qubits, MpsMatrix::Zero(2, 1));
  for (auto& t : tensors_) t(0, 0) = 1.0;
  perm_.resize(n_qubits);
  inv_.resize(n_qubits);
  for (u64 i = 0; i < n_qubits; ++i) perm_[i] = inv_[i] = i;
}

void MPSState::apply_1q(u64 site, const cdouble* u) {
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

void apply_2q_static(MpsMatrix& left, MpsMatrix& right, u64 a, u64 b, const Matrix4& u_in,
                     u64 cap) {
  if (a + 1 != b && b + 1 != a) return;
  Matrix4 u = u_in;
  if (a > b) {  // the first qubit sits on the right site: exchange indices 1 and 2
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
  // Column-pivoted QR, Theta * Pi = Q * R: the rows of R come in decreasing weight, so a cut at
  // the cap keeps the largest part of the state (an unpivoted QR can keep a zero row of a
  // rank-one state and drop the rest).
  const Eigen::ColPivHouseholderQR<MpsMatrix> qr(theta);
  const Eigen::Index m = std::min(2 * dl, 2 * dr);
  const MpsMatrix r_full = qr.matrixR().topRows(m).template triangularView<Eigen::Upper>();
  const Eigen::Index k = capped(m, cap);
  double total = 0.0;
  std::vector<double> row_norm(static_cast<std::size_t>(k), 0.0);
  for (Eigen::Index i = 0; i < k; ++i) {
    for (Eigen::Index j = i; j < r_full.cols(); ++j) row_norm[i] += std::norm(r_full(i, j));
    total += row_norm[i];
  }
  const double threshold = std::pow(std::max(std::sqrt(total), 1e-300) * 1e-12, 2);
  Eigen::Index rank = 1;
  for (Eigen::Index i = k - 1; i >= 0; --i) {
    if (row_norm[i] > threshold) {
      rank = i + 1;
      break;
    }
  }
  MpsMatrix q = qr.householderQ() * MpsMatrix::Identity(2 * dl, rank);
  // The right site from R * Pi^T: undo the column permutation.
  const MpsMatrix rp = r_full.topRows(rank) * qr.colsPermutation().transpose();
  MpsMatrix new_right(2 * rank, dr);
  new_right.topRows(rank) = rp.leftCols(dr);
  new_right.bottomRows(rank) = rp.rightCols(dr);
  left = std::move(q);
  right = std::move(new_right);
}

void MPSState::apply_2q(u64 a, u64 b, const Matrix4& u) {
  if (a + 1 != b && b + 1 != a) return;
  const u64 lo = std::min(a, b);
  apply_2q_static(tensors_[lo], tensors_[lo + 1], a, b, u, bond_dim_);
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
  for (u64 i = n_ > 0 ? n_ - 1 : 0; i >= 1; --i) {
    MpsMatrix& t = tensors_[i];
    const Eigen::Index dl = t.rows() / 2, dr = t.cols();
    MpsMatrix m(dl, 2 * dr);
    m.leftCols(dr) = t.topRows(dl);
    m.rightCols(dr) = t.bottomRows(dl);
    const Eigen::HouseholderQR<MpsMatrix> qr(m.adjoint());
    const Eigen::Index k = capped(std::min<Eigen::Index>(dl, 2 * dr), bond_dim_);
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

namespace {

// One site of the walk for one conditional state v: the two weighted rows w0, w1 (every column
// summed in row order), their squared norms and p0. Shared by the per-shot procedure and the
// prefix tree, so both make the same arithmetic.
struct SiteSplit {
  Eigen::Index dl, dr;
  std::vector<double> re[2], im[2];  // [l * dr + c]
};

std::vector<SiteSplit> split_sites(const std::vector<MpsMatrix>& tensors) {
  std::vector<SiteSplit> split(tensors.size());
  for (std::size_t site = 0; site < tensors.size(); ++site) {
    const MpsMatrix& t = tensors[site];
    SiteSplit& sp = split[site];
    sp.dl = t.rows() / 2;
    sp.dr = t.cols();
    for (int h = 0; h < 2; ++h) {
      sp.re[h].resize(static_cast<std::size_t>(sp.dl * sp.dr));
      sp.im[h].resize(static_cast<std::size_t>(sp.dl * sp.dr));
      for (Eigen::Index l = 0; l < sp.dl; ++l)
        for (Eigen::Index c = 0; c < sp.dr; ++c) {
          sp.re[h][l * sp.dr + c] = t(h * sp.dl + l, c).real();
          sp.im[h][l * sp.dr + c] = t(h * sp.dl + l, c).imag();
        }
    }
  }
  return split;
}

struct Conditional {
  std::vector<double> re, im;
};

// w0, w1 of v at a site, and p0. Each column runs across SIMD lanes but sums in row order.
double weigh(const SiteSplit& sp, const Conditional& v, Conditional w[2]) {
  const auto dr = static_cast<std::size_t>(sp.dr);
  double q[2];
  for (int h = 0; h < 2; ++h) {
    w[h].re.assign(dr, 0.0);
    w[h].im.assign(dr, 0.0);
    double* xr = w[h].re.data();
    double* xi = w[h].im.data();
    for (Eigen::Index l = 0; l < sp.dl; ++l) {
      const double a = v.re[l], b = v.im[l];
      const double* tr = sp.re[h].data() + l * sp.dr;
      const double* ti = sp.im[h].data() + l * sp.dr;
      for (std::size_t c = 0; c < dr; ++c) {
        xr[c] += a * tr[c] - b * ti[c];
        xi[c] += a * ti[c] + b * tr[c];
      }
    }
    q[h] = 0.0;
    for (std::size_t c = 0; c < dr; ++c) q[h] += xr[c] * xr[c] + xi[c] * xi[c];
  }
  return q[0] + q[1] > 1e-30 ? q[0] / (q[0] + q[1]) : 0.5;
}

void normalise(Conditional& v) {
  double norm = 0.0;
  for (std::size_t c = 0; c < v.re.size(); ++c) norm += v.re[c] * v.re[c] + v.im[c] * v.im[c];
  norm = std::sqrt(norm);
  if (norm > 1e-12) {
    for (std::size_t c = 0; c < v.re.size(); ++c) {
      v.re[c] /= norm;
      v.im[c] /= norm;
    }
  }
}

double uniform(ChaChaRng& rng) { return static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53; }

void require_samplable(const MPSState& state) {
  const cdouble norm_sq = state.pauli_expval({});
  if (!std::isfinite(norm_sq.real()) || !(norm_sq.real() > 0.0)) {
    throw ov::ValueError(fmt::format(
        "Cannot sample an MPS whose squared norm is {} (the bond cap cut the whole state away)",
        norm_sq.real()));
  }
}

}  // namespace

std::unordered_map<std::string, u64> MPSState::sample_per_shot(u64 shots, u64 seed) const {
  std::unordered_map<std::string, u64> counts;
  if (n_ == 0 || shots == 0) return counts;
  require_samplable(*this);
  const std::vector<SiteSplit> split = split_sites(tensors_);
  Conditional v, w[2];
  std::string key(n_, '0');
  for (u64 s = 0; s < shots; ++s) {
    ChaChaRng rng(seed + s);
    v.re.assign(1, 1.0);
    v.im.assign(1, 0.0);
    for (u64 site = 0; site < n_; ++site) {
      const double p0 = weigh(split[site], v, w);
      const int one = !(p0 > uniform(rng));
      key[n_ - 1 - site] = one ? '1' : '0';
      std::swap(v, w[one]);
      normalise(v);
    }
    ++counts[key];
  }
  return counts;
}

std::unordered_map<std::string, u64> MPSState::sample(u64 shots, u64 seed) const {
  std::unordered_map<std::string, u64> counts;
  if (n_ == 0 || shots == 0) return counts;
  require_samplable(*this);
  const std::vector<SiteSplit> split = split_sites(tensors_);
  // Shots walk the chain together in blocks: shots whose outcomes so far agree share one
  // conditional state, so each site weighs every distinct prefix once and each shot only draws
  // its number. The arithmetic of a prefix is that of any one shot following it.
  constexpr u64 kShotsPerBlock = 1024;
  const u64 blocks = (shots + kShotsPerBlock - 1) / kShotsPerBlock;
  std::vector<std::unordered_map<std::string, u64>> partial(blocks);
  ov::parallel_for(0, static_cast<std::int64_t>(blocks), [&](std::int64_t block) {
    ov::interrupt_point();
    const u64 first = static_cast<u64>(block) * kShotsPerBlock;
    const u64 count = std::min(shots, first + kShotsPerBlock) - first;
    std::vector<ChaChaRng> rngs;
    rngs.reserve(count);
    for (u64 s = 0; s < count; ++s) rngs.emplace_back(seed + first + s);
    std::vector<std::string> keys(count, std::string(n_, '0'));
    struct Group {
      Conditional v;
      std::vector<u64> shots;
    };
    std::vector<Group> groups(1), next;
    groups[0].v.re.assign(1, 1.0);
    groups[0].v.im.assign(1, 0.0);
    groups[0].shots.resize(count);
    for (u64 s = 0; s < count; ++s) groups[0].shots[s] = s;
    Conditional w[2];
    for (u64 site = 0; site < n_; ++site) {
      next.clear();
      for (Group& g : groups) {
        const double p0 = weigh(split[site], g.v, w);
        std::vector<u64> side[2];
        for (u64 s : g.shots) {
          const int one = !(p0 > uniform(rngs[s]));
          keys[s][n_ - 1 - site] = one ? '1' : '0';
          side[one].push_back(s);
        }
        for (int h = 0; h < 2; ++h) {
          if (side[h].empty()) continue;
          Group child{w[h], std::move(side[h])};
          normalise(child.v);
          next.push_back(std::move(child));
        }
      }
      std::swap(groups, next);
    }
    auto& out = partial[static_cast<std::size_t>(block)];
    for (const auto& k : keys) ++out[k];
  });
  for (auto& p : partial) {
    for (auto& [key, count] : p) counts[key] += count;
  }
  return counts;
}

std::unordered_map<std::string, u64> MPSState::sample_in_circuit_order(u64 shots, u64 seed) const {
  auto counts = sample(shots, seed);
  bool identity = true;
  for (u64 v = 0; v < n_; ++v) identity = identity && perm_[v] == v;
  if (identity) return counts;
  std::unordered_map<std::string, u64> out;
  for (const auto& [key, count] : counts) {
    std::string k(n_, '0');
    // The sampled key has site p at position n-1-p; circuit qubit v sits at site perm[v].
    for (u64 v = 0; v < n_; ++v) k[n_ - 1 - v] = key[n_ - 1 - perm_[v]];
    out[k] += count;
  }
  return out;
}

}  // namespace ov_ir
