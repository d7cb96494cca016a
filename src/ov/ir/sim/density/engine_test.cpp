// The fused in-place passes against the plain procedure they replace: out-of-place single- and
// two-qubit passes over the whole 4^n vector, the gate on the row bits then its conjugate on the
// column bits, each Kraus channel as a sum of separately transformed copies. Bit for bit, serial
// and on the worker pool.
#include "ov/ir/sim/density/engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace ov_ir {
namespace {

using u64 = std::uint64_t;
using Vec = std::vector<cdouble>;

cdouble mul(cdouble a, cdouble b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
cdouble add(cdouble a, cdouble b) { return {a.real() + b.real(), a.imag() + b.imag()}; }

Vec conj(const Vec& m) {
  Vec out;
  for (cdouble c : m) out.emplace_back(c.real(), -c.imag());
  return out;
}

Vec pass_1q(const Vec& old, const cdouble* u, u64 b) {
  Vec out(old.size());
  const u64 half = u64{1} << b;
  for (u64 k = 0; k < old.size(); k += 2 * half) {
    for (u64 j = 0; j < half; ++j) {
      const cdouble lo = old[k + j], hi = old[k + half + j];
      out[k + j] = add(mul(u[0], lo), mul(u[1], hi));
      out[k + half + j] = add(mul(u[2], lo), mul(u[3], hi));
    }
  }
  return out;
}

Vec pass_2q(const Vec& old, const cdouble* u, u64 b0, u64 b1) {
  Vec out(old.size());
  for (u64 a = 0; a < old.size(); ++a) {
    const u64 r = 2 * ((a >> b0) & 1) + ((a >> b1) & 1);
    const u64 m = a & ~((u64{1} << b0) | (u64{1} << b1));
    const cdouble* row = u + 4 * r;
    out[a] = add(add(add(mul(row[0], old[m]), mul(row[1], old[m + (u64{1} << b1)])),
                     mul(row[2], old[m + (u64{1} << b0)])),
                 mul(row[3], old[m + (u64{1} << b0) + (u64{1} << b1)]));
  }
  return out;
}

Vec reference(const std::vector<DensityStep>& steps, unsigned n) {
  Vec rho(u64{1} << (2 * n));
  rho[0] = 1.0;
  for (const DensityStep& s : steps) {
    const Vec c = conj(s.matrix);
    if (s.qubits.size() == 1) {
      rho = pass_1q(pass_1q(rho, s.matrix.data(), s.qubits[0]), c.data(), s.qubits[0] + n);
    } else {
      rho = pass_2q(rho, s.matrix.data(), s.qubits[0], s.qubits[1]);
      rho = pass_2q(rho, c.data(), s.qubits[0] + n, s.qubits[1] + n);
    }
    for (const auto& [q, ops] : s.channels) {
      Vec acc(rho.size());
      for (const Matrix2& k : ops) {
        const Vec kv(k.begin(), k.end()), kc = conj(kv);
        const Vec v = pass_1q(pass_1q(rho, kv.data(), q), kc.data(), q + n);
        for (u64 i = 0; i < acc.size(); ++i) acc[i] = add(acc[i], v[i]);
      }
      rho = acc;
    }
  }
  return rho;
}

QuantumDAG random_circuit(unsigned n, unsigned gates, std::mt19937_64& rng) {
  QuantumDAG dag(n, 0);
  const OpKind one[] = {OpKind::H, OpKind::SX, OpKind::Ry, OpKind::U, OpKind::T};
  const OpKind two[] = {OpKind::CNOT,  OpKind::CY,  OpKind::ECR,
                        OpKind::ISWAP, OpKind::CRx, OpKind::Rzz};
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  for (unsigned g = 0; g < gates; ++g) {
    const std::vector<Parameter> p = {Parameter::constant(angle(rng)),
                                      Parameter::constant(angle(rng)),
                                      Parameter::constant(angle(rng))};
    const u64 a = rng() % n;
    if (n > 1 && rng() % 2) {
      u64 b = rng() % (n - 1);
      if (b >= a) ++b;
      const u64 q[] = {a, b};
      dag.add_op(OpType(two[rng() % 6], p), q);
    } else {
      const u64 q[] = {a};
      dag.add_op(OpType(one[rng() % 5], p), q);
    }
  }
  return dag;
}

std::vector<NoiseEntry> random_noise(unsigned n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<NoiseEntry> noise;
  for (int e = 0; e < 4; ++e) {
    NoiseEntry entry{rng() % n, {}};
    const int ops = 1 + static_cast<int>(rng() % 3);  // values need not form a channel here
    for (int i = 0; i < 8 * ops; ++i) entry.kraus_flat.push_back(u(rng));
    noise.push_back(entry);
  }
  return noise;
}

TEST(DensityEngine, FusedInPlacePassesMatchThePlainProcedureBitForBit) {
  std::mt19937_64 rng(7);
  for (unsigned n : {1u, 2u, 3u, 5u, 8u}) {
    const QuantumDAG dag = random_circuit(n, 12, rng);
    const auto noise = random_noise(n, rng);
    const auto steps = density_steps(dag, noise);
    const Vec want = reference(steps, n);
    for (bool parallel : {false, true}) {
      Vec got(want.size());
      got[0] = 1.0;
      for (const auto& s : steps) apply_density_step(got.data(), n, s, parallel);
      ASSERT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(cdouble)), 0)
          << n << " qubits, parallel " << parallel;
    }
    const auto rho = simulate_dm_noisy(dag, noise);
    EXPECT_EQ(std::memcmp(rho.data(), want.data(), want.size() * sizeof(cdouble)), 0);
  }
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
  const auto steps = density_steps(dag, noise);
  ASSERT_EQ(steps.size(), 3u);
  std::vector<std::vector<u64>> where;
  for (const auto& s : steps) {
    where.emplace_back();
    for (const auto& c : s.channels) where.back().push_back(c.first);
  }
  // Topological order puts H first (it was added to a later node index but has no
  // predecessor); the channels keep the list's order within each step.
  std::vector<std::vector<u64>> cx_first = {{1, 0}, {2}, {1}}, h_first = {{2}, {1, 0}, {1}};
  EXPECT_TRUE(where == cx_first || where == h_first);
  EXPECT_EQ(steps.back().channels[0].second.size(), 1u);
}

}  // namespace
}  // namespace ov_ir
