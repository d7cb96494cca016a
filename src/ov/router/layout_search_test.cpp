// The quality pipeline's placement and routing: SWAP-free placements when they exist, and routed
// event lists that a replay finds valid (every pair adjacent when it runs, every dependency
// met) under each heuristic option, the release valve included.
#include "ov/router/layout_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ov/router/perfect_layout.h"
#include "ov/router/sabre.h"

namespace ov_router {
namespace {

RoutingGraph random_skeleton(std::uint32_t n, std::uint32_t gates, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  RoutingGraph g(n, n + 1);
  for (std::uint32_t i = 0; i < gates; ++i) {
    const std::uint32_t a = rng() % n, b = (a + 1 + rng() % (n - 1)) % n;
    if (i % 7 == 6) {
      const std::uint32_t wires[] = {a, n};  // a measurement into the one classical bit
      g.add_free(wires);
    } else {
      g.add_pair(a, b);
    }
  }
  g.finish();
  return g;
}

// Replays the events: each node once, after its predecessors, pairs on coupled qubits; the
// mapping the SWAPs lead to is the pass's final layout. Where the pass counted merges, they
// are the SWAPs whose two qubits last met in a gate, nothing on either since (a free node
// counts on its first wire).
void replay(const RoutingDevice& dev, const RoutingGraph& g, std::vector<std::uint32_t> l2p,
            const RoutePass& pass, bool merges_counted = false) {
  ASSERT_TRUE(pass.ok);
  constexpr std::uint32_t kNobody = 0xFFFFFFFFu;
  std::vector<std::uint32_t> met(dev.n, kNobody);
  std::uint64_t merged = 0;
  std::vector<std::uint32_t> p2l(dev.n);
  for (std::uint32_t l = 0; l < dev.n; ++l) p2l[l2p[l]] = l;
  std::vector<std::uint8_t> done(g.size(), 0);
  std::uint64_t swaps = 0;
  for (const auto& e : pass.events) {
    if (e.node == RouteEvent::kSwap) {
      ASSERT_EQ(dev.distance(e.a, e.b), 1u);
      merged += met[e.a] == e.b && met[e.b] == e.a;
      met[e.a] = met[e.b] = kNobody;
      std::swap(p2l[e.a], p2l[e.b]);
      l2p[p2l[e.a]] = e.a;
      l2p[p2l[e.b]] = e.b;
      ++swaps;
      continue;
    }
    ASSERT_FALSE(done[e.node]);
    for (const auto p : g.preds(e.node)) ASSERT_TRUE(done[p]) << e.node << " before " << p;
    if (g.is_pair(e.node)) {
      const std::uint32_t a = l2p[g.q0(e.node)], b = l2p[g.q1(e.node)];
      ASSERT_EQ(dev.distance(a, b), 1u);
      met[a] = b, met[b] = a;
    } else if (g.q0(e.node) < g.n_qubits()) {
      met[l2p[g.q0(e.node)]] = kNobody;
    }
    done[e.node] = 1;
  }
  EXPECT_EQ(std::count(done.begin(), done.end(), 1), static_cast<std::ptrdiff_t>(g.size()));
  EXPECT_EQ(swaps, pass.swaps);
  EXPECT_EQ(merges_counted ? merged : 0u, pass.merged);
  EXPECT_EQ(l2p, pass.layout);
}

std::vector<std::uint32_t> identity(std::uint32_t n) {
  std::vector<std::uint32_t> v(n);
  for (std::uint32_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(RoutePass, EveryOptionGivesAValidRoutingAndTheValveEndsCycles) {
  const RoutingDevice dev(CouplingMap::heavy_hex(30));
  const RoutingGraph g = random_skeleton(24, 400, 8);
  HeuristicOptions listed;
  listed.decay_multiplies = listed.lookahead_mean = listed.front_mean = listed.random_ties =
      listed.release_valve = listed.layered_lookahead = listed.early_ties = listed.count_merges =
          false;
  HeuristicOptions eager;  // the valve on every step: only shortest-path walks
  eager.valve_after = 1;   // 0 would mean the default, ten times the device size
  HeuristicOptions valve_only = listed;
  valve_only.release_valve = true;
  HeuristicOptions merging;  // a preference strong enough to change many choices
  merging.merge_bonus = 0.5;
  for (const HeuristicOptions& opt : {HeuristicOptions{}, eager, valve_only, merging}) {
    ov_ir::ChaChaRng rng(1);
    const RoutePass pass = route_pass(dev, g, identity(dev.n), opt, rng, true);
    replay(dev, g, identity(dev.n), pass, opt.count_merges);
    EXPECT_GT(pass.swaps, 0u);
    if (opt.count_merges) {
      EXPECT_GT(pass.merged, 0u);
    }
  }
  // The listed heuristic alone cycles on this skeleton until its SWAP budget runs out.
  ov_ir::ChaChaRng rng(1);
  EXPECT_FALSE(route_pass(dev, g, identity(dev.n), listed, rng, false).ok);
  // The listed preset routes it validly.
  const HeuristicOptions preset = HeuristicOptions::listed();
  replay(dev, g, identity(dev.n), route_pass(dev, g, identity(dev.n), preset, rng, true));
}

// From the identity on a line of five the listed walk of these CNOTs repeats one placement at
// its decay resets: without the valve the preset gives up there, long before its SWAP budget
// (4 · 5 · 26 + 1000); with it, the loop is released and the route is valid.
TEST(RoutePass, TheListedPresetFindsALoopAndItsValveReleasesIt) {
  const std::uint32_t pairs[][2] = {{3, 4}, {4, 3}, {2, 3}, {2, 4}, {1, 3}, {4, 0}, {0, 1},
                                    {4, 2}, {4, 0}, {1, 2}, {1, 2}, {3, 1}, {2, 1}, {3, 4},
                                    {4, 0}, {2, 0}, {2, 1}, {3, 0}, {4, 2}, {4, 2}, {4, 1},
                                    {0, 2}, {2, 0}, {1, 3}, {1, 3}, {4, 3}};
  RoutingGraph g(5, 5);
  for (const auto& q : pairs) g.add_pair(q[0], q[1]);
  g.finish();
  const RoutingDevice dev(CouplingMap::linear(5));
  HeuristicOptions preset = HeuristicOptions::listed();
  preset.release_valve = false;
  ov_ir::ChaChaRng rng(0);
  const RoutePass stuck = route_pass(dev, g, identity(5), preset, rng, false);
  EXPECT_FALSE(stuck.ok);
  EXPECT_LT(stuck.swaps, 1000u);
  preset.release_valve = true;
  const RoutePass released = route_pass(dev, g, identity(5), preset, rng, true);
  replay(dev, g, identity(5), released);
  EXPECT_TRUE(released.released);
}

TEST(RoutingGraph, NodesOfOneBasisOnAWireNeedNoOrderAmongThem) {
  using W = WireAction;
  RoutingGraph g(6, 6);
  g.add_pair(0, 1, W::Z, W::X);  // 0: three CNOTs sharing control 0
  g.add_pair(0, 2, W::Z, W::X);  // 1
  g.add_pair(0, 3, W::Z, W::X);  // 2
  g.add_pair(4, 3, W::Z, W::X);  // 3: shares target 3 with node 2
  g.add_pair(1, 0);              // 4: general on both: after every CNOT on 0 and node 0 on 1
  g.add_pair(5, 2, W::Z, W::Z);  // 5: diagonal on 2, after node 1's X action there
  const std::uint32_t wires[] = {0, 5};
  g.add_free(wires);  // 6: a barrier over 0 and 5
  g.finish();
  auto preds = [&](std::uint32_t i) {
    std::vector<std::uint32_t> p(g.preds(i).begin(), g.preds(i).end());
    std::sort(p.begin(), p.end());
    p.erase(std::unique(p.begin(), p.end()), p.end());  // a predecessor repeats per shared wire
    return p;
  };
  using V = std::vector<std::uint32_t>;
  EXPECT_EQ(preds(1), V{});
  EXPECT_EQ(preds(2), V{});
  EXPECT_EQ(preds(3), V{});  // X on 3 joins node 2's X run
  EXPECT_EQ(preds(4), (V{0, 1, 2}));
  EXPECT_EQ(preds(5), V{1});
  EXPECT_EQ(preds(6), (V{4, 5}));
  // In the circuit's own order each node follows the last one on each wire.
  EXPECT_EQ(V(g.ordered_preds(3).begin(), g.ordered_preds(3).end()), V{2});
  EXPECT_EQ(V(g.ordered_preds(4).begin(), g.ordered_preds(4).end()), (V{0, 2}));
  // Reversed: the same dependencies backwards, in both orders.
  const RoutingGraph r = g.reversed();
  for (std::uint32_t i = 0; i < g.size(); ++i) {
    for (const auto p : g.preds(i)) {
      const auto s = r.succs(g.size() - 1 - i);
      EXPECT_NE(std::find(s.begin(), s.end(), g.size() - 1 - p), s.end());
    }
    EXPECT_EQ(r.ordered_succs(g.size() - 1 - i).size(), g.ordered_preds(i).size());
    // Only node 5 is diagonal on both wires, the one gate a merging SWAP is preferred after.
    EXPECT_EQ(g.is_diagonal_pair(i), i == 5);
    EXPECT_EQ(r.is_diagonal_pair(g.size() - 1 - i), i == 5);
  }
  // A run stops at its limit: the next node of the same basis waits for all of it.
  RoutingGraph fan(RoutingGraph::kRunLimit + 2, RoutingGraph::kRunLimit + 2);
  for (std::uint32_t t = 1; t <= RoutingGraph::kRunLimit + 1; ++t) fan.add_pair(0, t, W::Z, W::X);
  fan.finish();
  EXPECT_EQ(fan.preds(RoutingGraph::kRunLimit - 1).size(), 0u);
  EXPECT_EQ(fan.preds(RoutingGraph::kRunLimit).size(), RoutingGraph::kRunLimit);
}

TEST(RoutePass, CommutingNodesRouteValidly) {
  using W = WireAction;
  std::mt19937_64 gen(3);
  RoutingGraph g(20, 20);
  for (std::uint32_t i = 0; i < 300; ++i) {
    const std::uint32_t a = gen() % 20, b = (a + 1 + gen() % 19) % 20;
    const W acts[] = {W::General, W::Z, W::X};
    g.add_pair(a, b, acts[gen() % 3], acts[gen() % 3]);
  }
  g.finish();
  const RoutingDevice dev(CouplingMap::heavy_hex(25));
  HeuristicOptions whole_front;
  whole_front.score_in_order = false;
  for (const HeuristicOptions& opt : {HeuristicOptions{}, whole_front}) {
    for (std::uint64_t seed = 0; seed < 3; ++seed) {
      ov_ir::ChaChaRng rng(seed);
      replay(dev, g, identity(dev.n), route_pass(dev, g, identity(dev.n), opt, rng, true),
             opt.count_merges);
    }
  }
}

TEST(RoutePass, PairsInDifferentComponentsFail) {
  const RoutingDevice dev(CouplingMap::from_edges(4, {{0, 1}, {2, 3}}));
  RoutingGraph g(4, 4);
  for (std::uint32_t q = 0; q < 4; ++q) g.add_pair(q, (q + 1) % 4);  // no split keeps all pairs
  g.finish();
  ov_ir::ChaChaRng rng(1);
  EXPECT_FALSE(route_pass(dev, g, identity(4), HeuristicOptions{}, rng, true).ok);
  EXPECT_THROW(plan_routing(CouplingMap::from_edges(4, {{0, 1}, {2, 3}}), g, LayoutSettings{}),
               RouterError);
}

TEST(PerfectLayout, EmbedsWhatFitsAndRefusesWhatCannot) {
  auto check = [](const RoutingDevice& dev, std::uint32_t n,
                  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& e) {
    const auto layout = perfect_layout(dev, n, e, kPerfectLayoutBudget);
    ASSERT_TRUE(layout.has_value());
    std::vector<std::uint32_t> sorted = *layout;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, identity(dev.n));
    for (const auto& [a, b] : e) EXPECT_EQ(dev.distance((*layout)[a], (*layout)[b]), 1u);
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> chain;
  for (std::uint32_t i = 0; i + 1 < 100; ++i) chain.emplace_back(i, i + 1);
  check(RoutingDevice(CouplingMap::heavy_hex(127)), 100, chain);
  check(RoutingDevice(CouplingMap::grid(11, 12)), 100, chain);
  // A 3×3 grid of logical qubits inside a 4×5 device, labels scrambled.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> square;
  const std::uint32_t label[9] = {4, 7, 1, 8, 0, 3, 6, 2, 5};
  for (std::uint32_t r = 0; r < 3; ++r) {
    for (std::uint32_t c = 0; c < 3; ++c) {
      if (c < 2) square.emplace_back(label[3 * r + c], label[3 * r + c + 1]);
      if (r < 2) square.emplace_back(label[3 * r + c], label[3 * r + c + 3]);
    }
  }
  check(RoutingDevice(CouplingMap::grid(4, 5)), 9, square);
  // A triangle cannot sit on a line, nor a degree-5 star on a grid.
  const RoutingDevice line(CouplingMap::linear(6));
  EXPECT_FALSE(perfect_layout(line, 3, {{0, 1}, {1, 2}, {0, 2}}, kPerfectLayoutBudget));
  EXPECT_FALSE(perfect_layout(RoutingDevice(CouplingMap::grid(4, 4)), 6,
                              {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}, kPerfectLayoutBudget));
}

TEST(PlanRouting, SeededPlansRepeatAndUseThePerfectLayoutWhenThereIsOne) {
  const CouplingMap grid = CouplingMap::grid(4, 4);
  const RoutingGraph g = random_skeleton(14, 300, 8);
  LayoutSettings s;
  s.seed = 12;
  const RoutingPlan a = plan_routing(grid, g, s).front(), b = plan_routing(grid, g, s).front();
  EXPECT_EQ(a.initial, b.initial);
  EXPECT_EQ(a.final, b.final);
  EXPECT_EQ(a.swaps, b.swaps);
  EXPECT_FALSE(a.perfect);
  const RoutingDevice dev(grid);
  ov_ir::ChaChaRng rng(0);
  RoutePass pass;
  pass.ok = true;
  pass.events = a.events;
  pass.layout = a.final;
  pass.swaps = a.swaps;
  replay(dev, g, a.initial, pass);

  RoutingGraph chain(16, 16);
  for (std::uint32_t i = 0; i + 1 < 16; ++i) chain.add_pair(15 - i, 14 - i);
  chain.finish();
  const RoutingPlan p = plan_routing(grid, chain, s).front();
  EXPECT_TRUE(p.perfect);
  EXPECT_EQ(p.swaps, 0u);
}

}  // namespace
}  // namespace ov_router
