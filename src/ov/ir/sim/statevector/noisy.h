// Noisy shot sampling by statevector trajectories: each shot follows one branch of every Kraus
// channel, and shots that agree on their branches so far share one simulation.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ov/ir/circuit/dag.h"
#include "ov/ir/sim/noise.h"
#include "ov/ir/sim/rng.h"
#include "ov/ir/sim/sampling.h"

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

struct TrajectoryStats {
  std::uint64_t trajectories = 0;  // final states sampled (distinct within a chunk)
  std::uint64_t entries = 0;       // fused entries applied, over all trajectories
};

// The shots go through the walk in chunks, so that its tables are bounded whatever the number
// of shots or the strength of the noise: a chunk ends after `shots` shots, or after the shot whose
// branch events bring the chunk to `events` (one shot adds at most one per channel occurrence).
// Shots that share a trajectory share its simulation only inside a chunk.
struct NoisyChunks {
  std::uint64_t shots = std::uint64_t{1} << 18;
  std::uint64_t events = std::uint64_t{1} << 21;
};

// An upper bound on what the walk's per-shot tables hold for one chunk, in bytes: what the call
// checks before it starts, beside its first statevector.
std::uint64_t noisy_chunk_bytes(std::uint64_t shots, std::uint64_t occurrences,
                                const NoisyChunks& chunks);

// Noise as in simulate_dm_noisy (every entry whose qubit an operation touches follows it, in
// list order), `shots` samples keyed like simulate_and_sample. Shot s draws everything it needs
// (its branches and its sample) from stream s of the seed's ChaCha key (StreamRng), so the counts
// do not depend on how shots are grouped (into chunks, or over threads).
Counts simulate_and_sample_noisy(const QuantumDAG& dag, std::uint64_t shots, std::uint64_t seed,
                                 std::span<const NoiseEntry> noise,
                                 TrajectoryStats* stats = nullptr, NoisyChunks chunks = {});

}  // namespace ov_ir
