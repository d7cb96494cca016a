// Noisy sampling's branches: how each Kraus channel's branch is chosen, where channels occur, and
// the branch events a shot draws at the state-independent ones from its own stream.
#pragma once

#include <cstdint>
#include <vector>

#include "ov/ir/sim/noise.h"
#include "ov/ir/sim/rng.h"

namespace ov_ir {

// How a channel's branch is chosen. When every Kraus operator is proportional to a unitary
// (K_k^dagger K_k = c_k I: Pauli, depolarizing, bit and phase flips), branch k has probability
// c_k / sum c whatever the state, and applies K_k / sqrt(c_k). Otherwise (amplitude damping)
// branch k has probability |K_k psi|^2 / sum_j |K_j psi|^2 and applies K_k, rescaled to keep the
// norm.
struct ChannelBranches {
  bool state_dependent = false;
  std::vector<Matrix2> ops;         // K_k / sqrt(c_k), or K_k when state-dependent
  std::vector<double> probability;  // c_k / sum c; empty when state-dependent
  std::uint32_t likeliest = 0;      // the branch every shot takes unless it draws another
  double other = 0.0;               // the probability of any other branch
};

// One per channel of the circuit; a channel whose operators are all zero is a ValueError.
std::vector<ChannelBranches> channel_branches(const NoisyCircuit& circuit);

// Every channel application of the circuit, in order (steps, then each step's channels).
struct Occurrences {
  std::vector<std::uint32_t> channel;
  std::vector<double> other;  // 0 for state-dependent channels: drawn during the walk
  double most = 0.0;          // the largest entry of `other`
};
Occurrences channel_occurrences(const NoisyCircuit& circuit,
                                const std::vector<ChannelBranches>& branches);

// A branch other than the likeliest, taken at one occurrence.
struct BranchEvent {
  std::uint32_t occurrence = 0, branch = 0;
  bool operator==(const BranchEvent&) const = default;
};

// Appends a shot's events at the state-independent channels, in occurrence order, drawn from its
// stream: the gaps between candidate occurrences are geometric with the largest `other`, each
// candidate is kept with probability other / most, and a kept one draws its branch among the
// unlikely ones.
void draw_events(const Occurrences& occurrences, const std::vector<ChannelBranches>& branches,
                 StreamRng& rng, std::vector<BranchEvent>& out);

}  // namespace ov_ir
