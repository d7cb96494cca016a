// Noisy sampling against the plain procedure it shortens: every shot simulated on its own, gate
// by gate without fusion, taking each channel's branch where it occurs. Both read a shot's draws
// from the same stream, so the counts must agree exactly; and they must not depend on the
// number of threads.
#include "ov/ir/sim/statevector/noisy.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>

#include "ov/common/errors.h"
#include "ov/common/memory.h"
#include "ov/ir/sim/dense/sweep.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;

void apply(std::vector<cdouble>& psi, unsigned n, u64 q, const Matrix2& m) {
  const u64 qs[1] = {q};
  apply_gate_on(psi.data(), n, OpKind::Unitary, qs, m.data(), false);
}

Counts per_shot(const QuantumDAG& dag, std::span<const NoiseEntry> noise, u64 shots, u64 seed) {
  const auto n = static_cast<unsigned>(dag.n_qubits());
  const NoisyCircuit circuit = noisy_circuit(dag, noise);
  const auto branches = channel_branches(circuit);
  const Occurrences occ = channel_occurrences(circuit, branches);
  const auto key = pcg32_key(seed);
  std::unordered_map<u64, u64> by_index;
  for (u64 s = 0; s < shots; ++s) {
    StreamRng rng(key, s);
    std::vector<BranchEvent> events;
    draw_events(occ, branches, rng, events);
    std::vector<cdouble> psi(u64{1} << n);
    psi[0] = 1.0;
    std::size_t o = 0, next = 0;
    for (const NoisyStep& step : circuit.steps) {
      apply_gate_on(psi.data(), n, step.kind, step.qubits(), step.matrix.data(), false);
      for (std::uint32_t c : step.channels) {
        const ChannelBranches& b = branches[c];
        const u64 q = circuit.channels[c].qubit;
        if (!b.state_dependent) {
          const bool drawn = next < events.size() && events[next].occurrence == o;
          apply(psi, n, q, b.ops[drawn ? events[next++].branch : b.likeliest]);
        } else {
          // |K_k psi|^2 for every branch, then one draw over their running sum.
          std::vector<double> weight;
          std::vector<std::vector<cdouble>> image;
          double total = 0.0, norm = 0.0;
          for (cdouble a : psi) norm += std::norm(a);
          for (const Matrix2& k : b.ops) {
            image.push_back(psi);
            apply(image.back(), n, q, k);
            double w = 0.0;
            for (cdouble a : image.back()) w += std::norm(a);
            weight.push_back(w);
            total += w;
          }
          double t = rng.next_f64() * total, acc = 0.0;
          std::size_t k = 0;
          for (; k + 1 < weight.size(); ++k) {
            acc += weight[k];
            if (t < acc) break;
          }
          while (weight[k] == 0.0) --k;
          psi = image[k];
          for (cdouble& a : psi) a *= std::sqrt(norm / weight[k]);
        }
        ++o;
      }
    }
    std::vector<double> table{0.0};
    for (cdouble a : psi) table.push_back(table.back() + std::norm(a));
    ++by_index[draw_index(table.data(), psi.size(), rng.next_f64())];
  }
  return counts_from_indices(by_index, n);
}

QuantumDAG circuit(unsigned n, unsigned layers, std::mt19937_64& rng) {
  QuantumDAG dag(n, 1);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  for (unsigned l = 0; l < layers; ++l) {
    for (u64 q = 0; q < n; ++q) {
      const std::vector<Parameter> p = {Parameter::constant(angle(rng)),
                                        Parameter::constant(angle(rng)),
                                        Parameter::constant(angle(rng))};
      const u64 qs[1] = {q};
      dag.add_op(OpType(l % 2 ? OpKind::U : OpKind::Ry, p), qs);
    }
    for (u64 q = l % 2; q + 1 < n; q += 2) {
      const u64 qs[2] = {q, q + 1};
      dag.add_op(OpType(l % 3 ? OpKind::CNOT : OpKind::ISWAP), qs);
    }
    if (l == 1) dag.add_measure(0, 0);
  }
  return dag;
}

std::vector<double> flat(std::initializer_list<Matrix2> ops) {
  std::vector<double> f;
  for (const Matrix2& k : ops)
    for (cdouble z : k) {
      f.push_back(z.real());
      f.push_back(z.imag());
    }
  return f;
}

std::vector<NoiseEntry> mixed_noise() {
  const double p = 0.05, g = 0.15;
  const double a = std::sqrt(1 - 3 * p / 4), b = std::sqrt(p / 4);
  const cdouble i(0, 1);
  return {
      {0, flat({{a, 0, 0, a}, {0, b, b, 0}, {0, -i * b, i * b, 0}, {b, 0, 0, -b}})},
      // Likeliest branch not the identity: sqrt(0.7) X, sqrt(0.3) Z.
      {2, flat({{0, std::sqrt(0.7), std::sqrt(0.7), 0}, {std::sqrt(0.3), 0, 0, -std::sqrt(0.3)}})},
      {1, flat({{1, 0, 0, std::sqrt(1 - g)}, {0, std::sqrt(g), 0, 0}})},  // amplitude damping
      {3, flat({{a, 0, 0, a}, {0, b, b, 0}})},                            // a plain bit flip
      {0, flat({{1, 0, 0, std::sqrt(1 - g)}, {0, std::sqrt(g), 0, 0}})},
  };
}

TEST(NoisySampling, CountsEqualThePerShotProcedure) {
  std::mt19937_64 rng(3);
  const QuantumDAG dag = circuit(5, 6, rng);
  const auto noise = mixed_noise();
  for (u64 seed : {1u, 2u}) {
    TrajectoryStats stats;
    const Counts got = simulate_and_sample_noisy(dag, 3000, seed, noise, &stats);
    EXPECT_EQ(got, per_shot(dag, noise, 3000, seed)) << seed;
    EXPECT_GT(stats.trajectories, 100u);  // the branches really split the shots
    EXPECT_LT(stats.trajectories, 3000u);
  }
  const std::vector<NoiseEntry> pauli_only = {noise[0], noise[1], noise[3]};
  EXPECT_EQ(simulate_and_sample_noisy(dag, 2000, 9, pauli_only),
            per_shot(dag, pauli_only, 2000, 9));
}

TEST(NoisySampling, ChunksOfShotsChangeNoCount) {
  // Chunks cut by shot count, by event budget (0: one shot a chunk) and not at all: each shot
  // reads its own stream, so only the sharing of trajectories changes.
  std::mt19937_64 rng(6);
  const QuantumDAG dag = circuit(5, 4, rng);
  const auto noise = mixed_noise();
  TrajectoryStats shared;
  const Counts whole = simulate_and_sample_noisy(dag, 1500, 8, noise, &shared);
  EXPECT_EQ(whole, per_shot(dag, noise, 1500, 8));
  EXPECT_LT(shared.trajectories, 1500u);
  for (const NoisyChunks chunks : {NoisyChunks{7, 1u << 21}, NoisyChunks{1u << 18, 40},
                                   NoisyChunks{1u << 18, 0}, NoisyChunks{0, 5}}) {
    TrajectoryStats stats;
    EXPECT_EQ(simulate_and_sample_noisy(dag, 1500, 8, noise, &stats, chunks), whole)
        << chunks.shots << " " << chunks.events;
    // One shot a chunk (a shot count of 0 counts as 1) shares nothing.
    if (chunks.shots == 0 || chunks.events == 0) {
      EXPECT_EQ(stats.trajectories, 1500u);
    }
  }
}

TEST(NoisySampling, CountsAreTheSameForAnyThreadCount) {
  // 6 qubits: threads take whole subtrees; 19: the kernels and reductions go parallel instead.
  for (unsigned n : {6u, 19u}) {
    std::mt19937_64 rng(5);
    const QuantumDAG dag = circuit(n, n == 6 ? 4 : 1, rng);
    const std::vector<NoiseEntry> noise = {mixed_noise()[2], mixed_noise()[0], mixed_noise()[1]};
    const u64 shots = n == 6 ? 2000 : 40;
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const Counts one = simulate_and_sample_noisy(dag, shots, 4, noise);
    omp_set_num_threads(std::max(2, threads));
    const Counts many = simulate_and_sample_noisy(dag, shots, 4, noise);
    omp_set_num_threads(threads);
    EXPECT_EQ(one, many) << n;
  }
}

TEST(NoisySampling, RangesOfAListCutAnywhereGiveTheWholeListsBits) {
  std::mt19937_64 rng(8);
  const QuantumDAG dag = circuit(8, 5, rng);
  const FusedList list = fuse_gates(dag);
  std::vector<cdouble> whole(256), cut(256);
  whole[0] = cut[0] = 1.0;
  apply_fused_list(whole.data(), 8, list, false, StartState::Zero, 4);
  const std::size_t a = list.gates.size() / 3, b = 2 * list.gates.size() / 3;
  apply_fused_range(cut.data(), 8, list, 0, a, false, StartState::Zero, 4);
  apply_fused_range(cut.data(), 8, list, a, b, false, StartState::Any, 4);
  apply_fused_range(cut.data(), 8, list, b, list.gates.size(), false, StartState::Any, 4);
  EXPECT_EQ(std::memcmp(whole.data(), cut.data(), whole.size() * sizeof(cdouble)), 0);
}

// Memory for every state the walk may hold is checked before the first is allocated: with room
// for one state and the tables but not for the walk's levels, the call refuses at once.
TEST(NoisySampling, RefusesWhenTheWalksStatesDoNotFit) {
  // floor(log2(1000)) = 9 halvings, fewer when there are fewer markers; with several workers
  // one queued subtree each.
  EXPECT_EQ(noisy_walk_states(1000, 20, 1), 11u);
  EXPECT_EQ(noisy_walk_states(1000, 8, 1), 10u);
  EXPECT_EQ(noisy_walk_states(1000, 2, 3), 3 * 4 + 3u);
  std::mt19937_64 rng(2);
  const unsigned n = 21;  // 32 MiB a state (smaller sizes are left to the allocator)
  const QuantumDAG dag = circuit(n, 1, rng);
  const u64 state = (u64{1} << n) * sizeof(cdouble);
  // One state and the tables fit; the three or more states of the walk do not.
  ov::limit_available_memory(5 * state / 2);
  std::string message;
  try {
    simulate_and_sample_noisy(dag, 1000, 1, mixed_noise());
  } catch (const ov::MemoryError& e) {
    message = e.what();
  }
  ov::limit_available_memory(0);
  EXPECT_NE(message.find("trajectory statevectors of 21 qubits"), std::string::npos) << message;
}

}  // namespace
}  // namespace ov_ir
