// Sweep plans against one pass per entry, bit for bit: tiled runs, exchanges of bit positions,
// wide entries and the closing reorder.
#include "ov/ir/sim/dense/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ov/ir/circuit/dag.h"
#include "ov/ir/sim/dense/plan.h"
#include "ov/ir/sim/fusion.h"
#include "ov/ir/testing/random_amps.h"

namespace ov_ir {
namespace {

using namespace ov_ir::test_data;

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

}  // namespace
}  // namespace ov_ir
