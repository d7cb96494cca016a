// Noisy sampling's branches: each channel classified once (state-independent branches with their
// probabilities, or drawn from the state), and each shot's events drawn by geometric skipping.
#include "ov/ir/sim/statevector/branches.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ov/common/errors.h"
#include "ov/common/geometric.h"

namespace ov_ir {
namespace {

// K^dagger K = c I up to rounding: the operator is a unitary scaled by sqrt(c).
constexpr double kUnitaryTol = 1e-10;

}  // namespace

std::vector<ChannelBranches> channel_branches(const NoisyCircuit& circuit) {
  std::vector<ChannelBranches> out;
  for (std::size_t e = 0; e < circuit.channels.size(); ++e) {
    const auto& ops = circuit.channels[e].ops;
    ChannelBranches b;
    std::vector<double> weight;
    double total = 0.0;
    for (const Matrix2& k : ops) {
      const double a = std::norm(k[0]) + std::norm(k[2]), d = std::norm(k[1]) + std::norm(k[3]);
      const cdouble off = std::conj(k[0]) * k[1] + std::conj(k[2]) * k[3];
      const double scale = a + d;
      if (std::abs(a - d) > kUnitaryTol * scale || std::abs(off) > kUnitaryTol * scale)
        b.state_dependent = true;
      weight.push_back(scale / 2);
      total += scale / 2;
    }
    if (!(total > 0.0) || !std::isfinite(total)) {
      throw ov::ValueError(fmt::format(
          "noise_ops[{}]: the Kraus operators have total weight {}; no branch can be taken", e,
          total));
    }
    if (b.state_dependent) {
      b.ops = ops;
    } else {
      for (std::size_t k = 0; k < ops.size(); ++k) {
        b.probability.push_back(weight[k] / total);
        b.ops.push_back(weight[k] > 0.0 ? scaled(ops[k], 1.0 / std::sqrt(weight[k])) : ops[k]);
        if (b.probability[k] > b.probability[b.likeliest])
          b.likeliest = static_cast<std::uint32_t>(k);
      }
      // Summed from the small ones: 1 - p_likeliest would lose the digits of a rare branch.
      for (std::size_t k = 0; k < ops.size(); ++k)
        if (k != b.likeliest) b.other += b.probability[k];
    }
    out.push_back(std::move(b));
  }
  return out;
}

Occurrences channel_occurrences(const NoisyCircuit& circuit,
                                const std::vector<ChannelBranches>& branches) {
  Occurrences o;
  for (const NoisyStep& step : circuit.steps) {
    for (std::uint32_t c : step.channels) {
      o.channel.push_back(c);
      const double other = branches[c].state_dependent ? 0.0 : branches[c].other;
      o.other.push_back(other);
      o.most = std::max(o.most, other);
    }
  }
  return o;
}

void draw_events(const Occurrences& occ, const std::vector<ChannelBranches>& branches,
                 StreamRng& rng, std::vector<BranchEvent>& out) {
  if (!(occ.most > 0.0)) return;
  const auto count = static_cast<double>(occ.other.size());
  const ov::GeometricSkip skip(occ.most);
  double at = -1.0;
  while (true) {
    at += skip.misses_lower(rng.next_f64()) + 1.0;
    if (!(at < count)) return;
    const auto m = static_cast<std::size_t>(at);
    const double other = occ.other[m];
    if (other < occ.most && !skip.keeps(rng.next_f64(), other)) continue;
    const ChannelBranches& b = branches[occ.channel[m]];
    const double t = rng.next_f64() * other;
    double acc = 0.0;
    std::uint32_t pick = b.likeliest;
    for (std::uint32_t k = 0; k < b.probability.size(); ++k) {
      if (k == b.likeliest || b.probability[k] == 0.0) continue;
      pick = k;  // rounding past the end keeps the last possible branch
      acc += b.probability[k];
      if (t < acc) break;
    }
    out.push_back({static_cast<std::uint32_t>(m), pick});
  }
}

}  // namespace ov_ir
