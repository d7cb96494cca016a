// Kernels against the general k-qubit product, serial against parallel, and the shape of the
// fused operation list.
#include "ov/ir/sim/statevector/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ov/ir/sim/fusion.h"
#include "ov/ir/sim/dense/kernels.h"
#include "ov/ir/sim/statevector/measure.h"
#include "ov/ir/sim/dense/plan.h"
#include "ov/ir/sim/dense/sweep.h"

namespace ov_ir {
namespace {

using Amps = std::vector<cdouble>;
namespace k = kernels;

// 15 qubits: enough groups that a two-qubit kernel is split into several units of work.
constexpr unsigned kBits = 15;

Amps random_state(unsigned nbits, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> d;
  Amps a(std::size_t{1} << nbits);
  for (auto& x : a) x = {d(gen), d(gen)};
  return a;
}

std::vector<cdouble> random_matrix(std::uint64_t dim, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> d;
  std::vector<cdouble> m(dim * dim);
  for (auto& x : m) x = {d(gen), d(gen)};
  return m;
}

void expect_near(const Amps& a, const Amps& b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_NEAR(std::abs(a[i] - b[i]), 0.0, tol) << "index " << i;
  }
}

// A kernel under test, given the qubits and the dense matrix it stands for.
using Kernel = void (*)(cdouble*, const std::vector<std::uint64_t>&, const std::vector<cdouble>&,
                        bool);

struct KernelCase {
  const char* name;
  unsigned arity;
  Kernel run;
  std::vector<cdouble> (*matrix)(unsigned seed);  // the dense matrix it applies
};

std::vector<cdouble> diag_matrix(std::initializer_list<cdouble> d) {
  const std::size_t n = d.size();
  std::vector<cdouble> m(n * n);
  std::size_t i = 0;
  for (auto v : d) m[i * n + i] = v, ++i;
  return m;
}

std::vector<cdouble> permutation(std::vector<int> dst) {
  const std::size_t n = dst.size();
  std::vector<cdouble> m(n * n);
  for (std::size_t c = 0; c < n; ++c) m[dst[c] * n + c] = 1.0;
  return m;
}

const KernelCase kKernels[] = {
    {"1q general", 1,
     [](cdouble* a, const auto& q, const auto& m, bool p) {
       k::apply_1q(a, kBits, q[0], m.data(), p);
     },
     [](unsigned s) { return random_matrix(2, s); }},
    {"1q diagonal", 1,
     [](cdouble* a, const auto& q, const auto& m, bool p) {
       k::apply_1q_diagonal(a, kBits, q[0], m[0], m[3], p);
     },
     [](unsigned) {
       return diag_matrix({cdouble(0.3, -0.7), cdouble(-1.1, 0.2)});
     }},
    {"1q phase (unit first factor)", 1,
     [](cdouble* a, const auto& q, const auto& m, bool p) {
       k::apply_1q_diagonal(a, kBits, q[0], m[0], m[3], p);
     },
     [](unsigned) {
       return diag_matrix({1.0, cdouble(0.6, 0.8)});
     }},
    {"1q swap", 1,
     [](cdouble* a, const auto& q, const auto&, bool p) { k::apply_1q_swap(a, kBits, q[0], p); },
     [](unsigned) {
       return permutation({1, 0});
     }},
    {"2q general", 2,
     [](cdouble* a, const auto& q, const auto& m, bool p) {
       k::apply_2q(a, kBits, q[0], q[1], m.data(), p);
     },
     [](unsigned s) { return random_matrix(4, s); }},
    {"2q diagonal", 2,
     [](cdouble* a, const auto& q, const auto& m, bool p) {
       const cdouble d[4] = {m[0], m[5], m[10], m[15]};
       k::apply_2q_diagonal(a, kBits, q[0], q[1], d, p);
     },
     [](unsigned) {
       return diag_matrix({1.0, cdouble(0, 1), cdouble(0.5, 0.5), -1.0});
     }},
    {"2q diagonal (unit lanes)", 2,
     [](cdouble* a, const auto& q, const auto& m, bool p) {
       const cdouble d[4] = {m[0], m[5], m[10], m[15]};
       k::apply_2q_diagonal(a, kBits, q[0], q[1], d, p);
     },
     [](unsigned) {
       return diag_matrix({cdouble(0.6, 0.8), 1.0, 1.0, cdouble(0, -1)});
     }},
    {"cnot", 2,
     [](cdouble* a, const auto& q, const auto&, bool p) { k::apply_cnot(a, kBits, q[0], q[1], p); },
     [](unsigned) {
       return permutation({0, 1, 3, 2});
     }},
    {"ccx", 3,
     [](cdouble* a, const auto& q, const auto&, bool p) {
       k::apply_ccx(a, kBits, q[0], q[1], q[2], p);
     },
     [](unsigned) {
       return permutation({0, 1, 2, 3, 4, 5, 7, 6});
     }},
    {"cswap", 3,
     [](cdouble* a, const auto& q, const auto&, bool p) {
       k::apply_cswap(a, kBits, q[0], q[1], q[2], p);
     },
     [](unsigned) {
       return permutation({0, 1, 2, 3, 4, 6, 5, 7});
     }},
};

// Qubit tuples that reach every special case: qubit 0 (pairs inside one register), qubits 1
// and 2 (short runs), the top qubit (a single run), both orders of each pair.
const std::vector<std::vector<std::uint64_t>> kTuples[] = {
    {{0}, {1}, {7}, {kBits - 1}},
    {{0, 1},
     {1, 0},
     {0, kBits - 1},
     {kBits - 1, 0},
     {1, 6},
     {6, 1},
     {2, 7},
     {7, 2},
     {3, 9},
     {9, 3},
     {kBits - 1, kBits - 2}},
    {{0, 1, 2}, {2, 0, 1}, {kBits - 1, 0, 5}, {4, kBits - 1, 1}, {5, 9, 12}},
};

TEST(Kernels, EachEqualsTheGeneralProductSeriallyAndInParallel) {
  unsigned seed = 1;
  for (const auto& kc : kKernels) {
    for (const auto& qubits : kTuples[kc.arity - 1]) {
      SCOPED_TRACE(testing::Message() << kc.name << " on " << testing::PrintToString(qubits));
      const auto m = kc.matrix(seed);
      const Amps start = random_state(kBits, seed++);
      Amps reference = start, serial = start, parallel = start;
      k::apply_kq(reference.data(), kBits, qubits, m.data(), false);
      kc.run(serial.data(), qubits, m, false);
      kc.run(parallel.data(), qubits, m, true);
      expect_near(serial, reference, 1e-12);
      // The split over workers must not change a single bit.
      ASSERT_EQ(serial, parallel);
    }
  }
}

TEST(Kernels, GeneralKqOnFiveQubitsMatchesSerial) {
  const std::vector<std::uint64_t> qubits = {3, 0, kBits - 1, 8, 1};
  const auto m = random_matrix(32, 5);
  const Amps start = random_state(kBits, 6);
  Amps serial = start, parallel = start;
  k::apply_kq(serial.data(), kBits, qubits, m.data(), false);
  k::apply_kq(parallel.data(), kBits, qubits, m.data(), true);
  ASSERT_EQ(serial, parallel);
  // One amplitude by hand: base 0 gathers the 32 amplitudes with the other bits clear.
  cdouble want = 0;
  for (std::uint64_t c = 0; c < 32; ++c) {
    std::uint64_t idx = 0;
    for (int j = 0; j < 5; ++j)
      if ((c >> (4 - j)) & 1) idx |= std::uint64_t{1} << qubits[j];
    want += m[c] * start[idx];  // row 0
  }
  EXPECT_NEAR(std::abs(serial[0] - want), 0.0, 1e-12);
}

QuantumDAG circuit(std::uint64_t n,
                   std::initializer_list<std::pair<OpKind, std::vector<std::uint64_t>>> ops) {
  QuantumDAG dag(n, n);
  for (const auto& [kind, qubits] : ops) {
    if (kind == OpKind::Measure) {
      dag.add_measure(qubits[0], qubits[0]);
    } else {
      dag.add_op(OpType(kind), qubits);
    }
  }
  return dag;
}

TEST(Fusion, RunsAreMultipliedFlushedAndDropped) {
  using K = OpKind;
  EXPECT_TRUE(fuse_gates(circuit(1, {{K::H, {0}}, {K::H, {0}}})).gates.empty());
  EXPECT_TRUE(fuse_gates(circuit(1, {{K::H, {0}}, {K::Measure, {0}}, {K::H, {0}}})).gates.empty());

  const FusedList phases = fuse_gates(circuit(1, {{K::S, {0}}, {K::T, {0}}, {K::Z, {0}}}));
  ASSERT_EQ(phases.gates.size(), 1u);
  const cdouble* m = phases.matrix(phases.gates[0]);
  EXPECT_EQ(m[1], 0.0);
  EXPECT_EQ(m[2], 0.0);
  EXPECT_EQ(m[0], 1.0);
  EXPECT_NEAR(std::abs(m[3] - std::polar(1.0, 7 * M_PI / 4)), 0.0, 1e-15);  // i * e^{iπ/4} * -1

  // A two-qubit gate flushes the pending runs of its own qubits only, before itself; what is
  // left is emitted in qubit order.
  const QuantumDAG dag = circuit(
      3, {{K::X, {2}}, {K::H, {0}}, {K::Y, {1}}, {K::CNOT, {0, 1}}, {K::H, {0}}, {K::S, {2}}});
  const FusedList list = fuse_gates(dag);
  std::vector<std::pair<OpKind, std::uint64_t>> seen;
  for (const auto& g : list.gates) seen.emplace_back(g.op->op_type.kind(), g.op->qubits[0]);
  const std::vector<std::pair<OpKind, std::uint64_t>> want = {
      {K::H, 0}, {K::Y, 1}, {K::CNOT, 0}, {K::H, 0}, {K::X, 2}};
  EXPECT_EQ(seen, want);
  // X then S on qubit 2: S·X, first factor applied first.
  const cdouble* sx = list.matrix(list.gates.back());
  EXPECT_EQ(sx[1], 1.0);
  EXPECT_EQ(sx[2], cdouble(0, 1));
}

QuantumDAG random_circuit(unsigned n, std::size_t gates, std::uint64_t seed) {
  using K = OpKind;
  std::mt19937_64 gen(seed);
  QuantumDAG dag(n, 0);
  const OpKind kinds[] = {K::H,   K::Rx,    K::U,   K::T,     K::X,  K::CNOT, K::CZ,
                          K::Rzz, K::ISWAP, K::CCX, K::CSWAP, K::Ry, K::SWAP, K::CP};
  for (std::size_t i = 0; i < gates; ++i) {
    const OpKind kind = kinds[gen() % std::size(kinds)];
    std::vector<std::uint64_t> qs(n);
    for (unsigned q = 0; q < n; ++q) qs[q] = q;
    std::shuffle(qs.begin(), qs.end(), gen);
    const std::vector<Parameter> p = {Parameter::constant(0.1 * double(i % 13)),
                                      Parameter::constant(0.7), Parameter::constant(-0.3)};
    qs.resize(kind_arity(kind));
    dag.add_op(OpType(kind, p), qs);
    if (i == gates / 2) {
      // A five-qubit unitary: wider than the smallest tiles, so it gets a pass of its own there.
      std::vector<std::uint64_t> wide(qs.begin(), qs.begin() + std::min<std::size_t>(qs.size(), 1));
      for (unsigned q = 0; wide.size() < 5; ++q)
        if (std::find(wide.begin(), wide.end(), (q * 7 + seed) % n) == wide.end())
          wide.push_back((q * 7 + seed) % n);
      dag.add_op(OpType::unitary(GateMatrix{32, random_matrix(32, unsigned(seed))}), wide);
    }
  }
  return dag;
}

// Tiled runs, exchanges of bit positions and the closing reorder must give every amplitude
// exactly the arithmetic of one pass per entry: bit-identical to applying the list entry by
// entry, serially and in parallel, from any state, with tiles small enough that the plan has
// runs, exchanges, wide entries and moves of whole tiles.
TEST(SweepPlan, EqualsOnePassPerEntryExactly) {
  struct Case {
    unsigned n, tile_bits;
    std::size_t gates;
  };
  const Case cases[] = {{12, 4, 120}, {12, 7, 200},  {14, 5, 150}, {16, 9, 200},
                        {17, 6, 120}, {18, 11, 200}, {20, 8, 60},  {20, 15, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " qubits, tiles of " << c.tile_bits);
    const QuantumDAG dag = random_circuit(c.n, c.gates, c.n * 100 + c.tile_bits);
    const FusedList list = fuse_gates(dag);
    const SweepPlan plan = plan_sweeps(list, c.n, c.tile_bits, StartState::Any);
    std::size_t exchanges = 0, wide = 0;
    for (const auto& step : plan.steps) {
      exchanges += step.kind == SweepStep::Kind::Exchange;
      wide += step.kind == SweepStep::Kind::Wide;
    }
    EXPECT_GT(exchanges, 0u);
    EXPECT_EQ(wide > 0, c.tile_bits < 5);

    const Amps start = random_state(c.n, c.n);
    Amps reference = start;
    for (const auto& g : list.gates)
      apply_gate_inplace(reference.data(), c.n, list, g, false);
    for (bool parallel : {false, true}) {
      Amps tiled = start;
      SweepCount count;
      apply_fused_list(tiled.data(), c.n, list, parallel, StartState::Any, c.tile_bits, &count);
      ASSERT_EQ(tiled, reference) << (parallel ? "parallel" : "serial");
      EXPECT_EQ(count.planned, plan.sweeps());
      EXPECT_EQ(count.done, count.planned);
    }
  }
}

// From |0...0> the first run's qubits are placed below the tile without moving memory; the
// result is still the one of one pass per entry, bit for bit.
TEST(SweepPlan, ZeroStartRelabelsForFree) {
  const unsigned n = 16, tile_bits = 6;
  // Every gate acts on the top qubits first: without the free start, the first step moves them.
  QuantumDAG dag(n, 0);
  auto add = [&](OpKind kind, std::vector<std::uint64_t> qs) { dag.add_op(OpType(kind), qs); };
  for (unsigned q = n - 1; q >= 10; --q) add(OpKind::H, {q});
  for (unsigned q = n - 1; q > 10; --q) add(OpKind::CNOT, {q, q - 1});
  for (unsigned q = 0; q < n; ++q) add(OpKind::T, {q});
  const FusedList list = fuse_gates(dag);
  const SweepPlan any = plan_sweeps(list, n, tile_bits, StartState::Any);
  const SweepPlan zero = plan_sweeps(list, n, tile_bits, StartState::Zero);
  ASSERT_FALSE(zero.steps.empty());
  EXPECT_EQ(zero.steps.front().kind, SweepStep::Kind::Run);
  EXPECT_EQ(zero.steps.front().begin, 0u);
  EXPECT_LT(zero.sweeps(), any.sweeps());

  Amps reference(std::size_t{1} << n), tiled(std::size_t{1} << n);
  reference[0] = tiled[0] = 1.0;
  for (const auto& g : list.gates)
    apply_gate_inplace(reference.data(), n, list, g, false);
  apply_fused_list(tiled.data(), n, list, false, StartState::Zero, tile_bits);
  ASSERT_EQ(tiled, reference);
}

// Entries that stay below the tile boundary need one sweep and no restore.
TEST(SweepPlan, LowEntriesShareOneSweep) {
  QuantumDAG dag(20, 0);
  auto add = [&](OpKind kind, std::vector<std::uint64_t> qs) { dag.add_op(OpType(kind), qs); };
  for (int layer = 0; layer < 5; ++layer)
    for (unsigned q = 0; q + 1 < 10; ++q) {
      add(OpKind::H, {q});
      add(OpKind::CNOT, {q, q + 1});
    }
  const SweepPlan plan = plan_sweeps(fuse_gates(dag), 20, 12, StartState::Any);
  ASSERT_EQ(plan.sweeps(), 1u);
  EXPECT_EQ(plan.steps[0].kind, SweepStep::Kind::Run);
  EXPECT_TRUE(plan.steps[0].tile_swaps.empty());
}

// The blocked reversal moves every amplitude where the one-index-at-a-time definition says, for
// widths below, at and above two edge blocks, serially and on the pool.
TEST(ReverseIndexBits, MatchesTheDefinition) {
  for (unsigned nbits = 0; nbits <= 14; ++nbits) {
    Amps given(std::size_t{1} << nbits);
    for (std::size_t i = 0; i < given.size(); ++i) given[i] = {double(i), -double(i)};
    Amps expected(given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
      std::size_t r = 0;
      for (unsigned b = 0; b < nbits; ++b) r |= ((i >> b) & 1) << (nbits - 1 - b);
      expected[r] = given[i];
    }
    for (bool parallel : {false, true}) {
      Amps a = given;
      reverse_index_bits(a.data(), nbits, parallel);
      ASSERT_EQ(a, expected) << nbits << " bits, parallel " << parallel;
    }
  }
}

}  // namespace
}  // namespace ov_ir
