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
#include "ov/ir/sim/statevector/branches.h"

namespace ov_ir {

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

// The statevectors the walk holds at once. Each worker holds one per level of its recursion and
// one more that is in flight (a copy it builds to hand out, or a subtree it has taken and not yet
// made its first level); with several workers the queue holds at most one subtree per worker.
// A group the walk recurses into is never the largest part of its parent's split, so it has at
// most half the shots, and it starts past at least one more channel marker: a worker has at most
// 1 + min(floor(log2(chunk shots)), markers) levels. Each worker also keeps a sampling table of
// 2^n + 1 doubles. The call checks all of it before it allocates the first state.
std::uint64_t noisy_walk_states(std::uint64_t chunk_shots, std::uint64_t markers,
                                std::uint64_t workers);

// Noise as in simulate_dm_noisy (every entry whose qubit an operation touches follows it, in
// list order), `shots` samples keyed like simulate_and_sample. Shot s draws everything it needs
// (its branches and its sample) from stream s of the seed's ChaCha key (StreamRng), so the counts
// do not depend on how shots are grouped (into chunks, or over threads).
Counts simulate_and_sample_noisy(const QuantumDAG& dag, std::uint64_t shots, std::uint64_t seed,
                                 std::span<const NoiseEntry> noise,
                                 TrajectoryStats* stats = nullptr, NoisyChunks chunks = {});

}  // namespace ov_ir
