// The superoperator entry list on the sweep plan against the plain procedure it replaces:
// out-of-place passes over the whole 4^n vector, the gate on the row bits then its conjugate on
// the column bits, each Kraus channel as a sum of separately transformed copies. Fusion changes
// rounding, so the two agree to 1e-12 (the channels are trace-preserving: the trace is 1); serial
// and parallel runs agree bit for bit.
#include "ov/ir/sim/density/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "ov/ir/sim/dense/sweep.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;
using Vec = std::vector<cdouble>;

// The k-qubit pass: every output entry a gathers its group, the first listed bit the most
// significant bit of the matrix index.
Vec pass(const Vec& old, const cdouble* u, const std::vector<u64>& bits) {
  const std::size_t k = bits.size();
  const u64 dim = u64{1} << k;
  u64 mask = 0;
  for (u64 b : bits) mask |= u64{1} << b;
  auto spread = [&](u64 local) {
    u64 x = 0;
    for (std::size_t j = 0; j < k; ++j)
      if ((local >> (k - 1 - j)) & 1) x |= u64{1} << bits[j];
    return x;
  };
  Vec out(old.size());
  for (u64 a = 0; a < old.size(); ++a) {
    u64 r = 0;
    for (std::size_t j = 0; j < k; ++j) r |= ((a >> bits[j]) & 1) << (k - 1 - j);
    cdouble s = 0.0;
    for (u64 c = 0; c < dim; ++c) s += u[r * dim + c] * old[(a & ~mask) | spread(c)];
    out[a] = s;
  }
  return out;
}

Vec reference(const NoisyCircuit& circuit, unsigned n) {
  Vec rho(u64{1} << (2 * n));
  rho[0] = 1.0;
  for (const NoisyStep& s : circuit.steps) {
    std::vector<u64> row(s.qubits().begin(), s.qubits().end()), col;
    for (u64 q : row) col.push_back(q + n);
    Vec c;
    for (cdouble z : s.matrix) c.push_back(std::conj(z));
    rho = pass(pass(rho, s.matrix.data(), row), c.data(), col);
    for (std::uint32_t ch : s.channels) {
      const KrausChannel& channel = circuit.channels[ch];
      Vec acc(rho.size());
      for (const Matrix2& k : channel.ops) {
        const Matrix2 kc = {std::conj(k[0]), std::conj(k[1]), std::conj(k[2]), std::conj(k[3])};
        const Vec v = pass(pass(rho, k.data(), {channel.qubit}), kc.data(), {channel.qubit + n});
        for (u64 i = 0; i < acc.size(); ++i) acc[i] += v[i];
      }
      rho = acc;
    }
  }
  return rho;
}

QuantumDAG random_circuit(unsigned n, unsigned gates, std::mt19937_64& rng) {
  QuantumDAG dag(n, 1);
  const OpKind one[] = {OpKind::H, OpKind::SX, OpKind::Ry, OpKind::U, OpKind::T};
  const OpKind two[] = {OpKind::CNOT, OpKind::CY,  OpKind::ECR, OpKind::ISWAP,
                        OpKind::CRx,  OpKind::Rzz, OpKind::CZ};
  const OpKind three[] = {OpKind::CCX, OpKind::CSWAP};
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  for (unsigned g = 0; g < gates; ++g) {
    const std::vector<Parameter> p = {Parameter::constant(angle(rng)),
                                      Parameter::constant(angle(rng)),
                                      Parameter::constant(angle(rng))};
    std::vector<u64> perm(n);
    for (u64 i = 0; i < n; ++i) perm[i] = i;
    std::shuffle(perm.begin(), perm.end(), rng);
    const unsigned kind = static_cast<unsigned>(rng() % 10);
    if (n >= 3 && kind == 0) {
      dag.add_op(OpType(three[rng() % 2]), std::span<const u64>(perm.data(), 3));
    } else if (n >= 2 && kind < 5) {
      dag.add_op(OpType(two[rng() % 7], p), std::span<const u64>(perm.data(), 2));
    } else if (kind == 5) {
      dag.add_measure(perm[0], 0);
    } else {
      dag.add_op(OpType(one[rng() % 5], p), std::span<const u64>(perm.data(), 1));
    }
  }
  return dag;
}

// A random trace-preserving channel: the 2x2 blocks of a random isometry with two columns.
std::vector<double> random_channel(int ops, std::mt19937_64& rng) {
  std::normal_distribution<double> g;
  const int rows = 2 * ops;
  std::vector<cdouble> v0(rows), v1(rows);
  for (int i = 0; i < rows; ++i) {
    v0[i] = {g(rng), g(rng)};
    v1[i] = {g(rng), g(rng)};
  }
  auto dot = [&](const std::vector<cdouble>& a, const std::vector<cdouble>& b) {
    cdouble s = 0.0;
    for (int i = 0; i < rows; ++i) s += std::conj(a[i]) * b[i];
    return s;
  };
  const double n0 = std::sqrt(dot(v0, v0).real());
  for (auto& z : v0) z /= n0;
  const cdouble d = dot(v0, v1);
  for (int i = 0; i < rows; ++i) v1[i] -= d * v0[i];
  const double n1 = std::sqrt(dot(v1, v1).real());
  for (auto& z : v1) z /= n1;
  std::vector<double> flat;
  for (int k = 0; k < ops; ++k) {
    for (const cdouble z : {v0[2 * k], v1[2 * k], v0[2 * k + 1], v1[2 * k + 1]}) {
      flat.push_back(z.real());
      flat.push_back(z.imag());
    }
  }
  return flat;
}

std::vector<NoiseEntry> random_noise(unsigned n, std::mt19937_64& rng) {
  std::vector<NoiseEntry> noise;
  for (int e = 0; e < 5; ++e)
    noise.push_back({rng() % n, random_channel(1 + static_cast<int>(rng() % 4), rng)});
  return noise;
}

double max_diff(const cdouble* a, const Vec& b) {
  double d = 0.0;
  for (u64 i = 0; i < b.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

TEST(DensityEngine, SweptSuperoperatorsMatchThePlainProcedure) {
  std::mt19937_64 rng(7);
  for (unsigned n : {1u, 2u, 3u, 4u, 5u, 9u}) {
    const QuantumDAG dag = random_circuit(n, n == 9 ? 40 : 30, rng);
    const auto noise = random_noise(n, rng);
    const NoisyCircuit circuit = noisy_circuit(dag, noise);
    const Vec want = reference(circuit, n);
    const auto rho = simulate_dm_noisy(dag, noise);
    EXPECT_LT(max_diff(rho.data(), want), 1e-12) << n << " qubits";
    // Small tiles put every circuit through exchanges and the closing reorder.
    const FusedList list = density_list(circuit, n);
    for (unsigned tile : {2u, 4u}) {
      if (2 * n <= tile) continue;
      Vec serial(want.size()), parallel(want.size());
      serial[0] = parallel[0] = 1.0;
      apply_fused_list(serial.data(), 2 * n, list, false, StartState::Zero, tile);
      apply_fused_list(parallel.data(), 2 * n, list, true, StartState::Zero, tile);
      EXPECT_LT(max_diff(serial.data(), want), 1e-12) << n << " qubits, tile " << tile;
      EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), want.size() * sizeof(cdouble)), 0);
    }
  }
}

TEST(DensityEngine, ArraysAreTheSameForAnyThreadCount) {
  std::mt19937_64 rng(11);
  const unsigned n = 9;  // 18 index bits: above one tile, so tiles are shared out
  const QuantumDAG dag = random_circuit(n, 60, rng);
  const auto noise = random_noise(n, rng);
  const FusedList list = density_list(noisy_circuit(dag, noise), n);
  Vec serial(u64{1} << (2 * n)), parallel(serial.size());
  serial[0] = parallel[0] = 1.0;
  apply_fused_list(serial.data(), 2 * n, list, false, StartState::Zero);
  apply_fused_list(parallel.data(), 2 * n, list, true, StartState::Zero);
  EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(cdouble)), 0);
  const auto rho = simulate_dm_noisy(dag, noise);
  EXPECT_EQ(std::memcmp(rho.data(), parallel.data(), serial.size() * sizeof(cdouble)), 0);
}

TEST(DensityEngine, NoiseFollowsEveryOperationOnItsQubitInListOrder) {
  QuantumDAG dag(3, 1);
  const u64 q01[] = {0, 1}, q2[] = {2};
  dag.add_op(OpType(OpKind::CNOT), q01);
  dag.add_op(OpType(OpKind::H), q2);
  dag.add_measure(1, 0);
  const std::vector<NoiseEntry> noise = {{1, std::vector<double>(8, 0.5)},
                                         {2, std::vector<double>(16, 0.25)},
                                         {0, std::vector<double>(8, 0.125)}};
  const NoisyCircuit c = noisy_circuit(dag, noise);
  ASSERT_EQ(c.steps.size(), 3u);
  std::vector<std::vector<std::uint32_t>> where;
  for (const auto& s : c.steps) where.push_back(s.channels);
  // Topological order may put H first; the channels keep the list's order within each step.
  std::vector<std::vector<std::uint32_t>> cx_first = {{0, 2}, {1}, {0}},
                                          h_first = {{1}, {0, 2}, {0}};
  EXPECT_TRUE(where == cx_first || where == h_first);
  EXPECT_EQ(c.channels[1].ops.size(), 2u);
}

}  // namespace
}  // namespace ov_ir
