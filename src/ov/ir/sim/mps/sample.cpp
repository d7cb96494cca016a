// Seeded sampling of an MPS, site by site from the left: the plain walk per shot, and the
// sampler that walks a block of shots together, sharing the work of equal prefixes.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/ir/sim/counts.h"
#include "ov/ir/sim/mps/state.h"
#include "ov/ir/sim/rng.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;
using cdouble = std::complex<double>;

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
    if ((s & 0xFF) == 0) ov::interrupt_point();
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
  if (n_ == 0 || shots == 0) return {};
  require_samplable(*this);
  const std::vector<SiteSplit> split = split_sites(tensors_);
  // Shots walk the chain together in blocks: shots whose outcomes so far agree share one
  // conditional state, so each site weighs every distinct prefix once and each shot only draws
  // its number. The arithmetic of a prefix is that of any one shot following it.
  constexpr u64 kShotsPerBlock = 1024;
  const u64 blocks = shots / kShotsPerBlock + (shots % kShotsPerBlock != 0);
  // Per distinct outcome: the key here and in the caller's copy, hash nodes, a Python string.
  const u64 bytes_per_outcome = 3 * n_ + 160;
  return count_by_blocks(blocks, bytes_per_outcome, [&](u64 block, Counts& out) {
    const u64 first = block * kShotsPerBlock;
    const u64 count = std::min(shots - first, kShotsPerBlock);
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
      ov::interrupt_point();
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
    for (auto& k : keys) ++out[std::move(k)];
  });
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
