// The listed router's gate graph: dependency order per wire and its reversal; and a placement
// whose SWAP walk locks into a loop.
#include "ov/router/sabre.h"

#include <gtest/gtest.h>

namespace ov_router {
namespace {

using ov_ir::OpKind;
using ov_ir::OpType;

using V = std::vector<std::uint32_t>;

// The listed router counts a dependency per shared wire, so a successor shared on several wires
// is freed at the last of them; its reversal lists each node's successors by wire, repeats and
// all, which decides the order a backward walk meets them in.
TEST(ListedGateGraph, DependenciesRepeatPerWireAndTheReversalKeepsTheirOrder) {
  RoutingGraph g(3, 3);
  const std::uint32_t q1[] = {1}, q012[] = {0, 1, 2};
  g.add_pair(0, 2);  // 0
  g.add_free(q1);    // 1
  g.add_free(q012);  // 2: gate 0 on wire 0, gate 1 on wire 1, gate 0 on wire 2
  g.add_pair(1, 0);  // 3: gate 2 on both wires
  g.finish();
  EXPECT_EQ(V(g.preds(2).begin(), g.preds(2).end()), (V{0, 1, 0}));
  EXPECT_EQ(V(g.preds(3).begin(), g.preds(3).end()), (V{2, 2}));
  EXPECT_EQ(V(g.succs(0).begin(), g.succs(0).end()), (V{2, 2}));
  // Node 1 is gate 2 reversed: gates 0, 1, 0 become nodes 3, 2, 3.
  const RoutingGraph listed = g.reversed(RoutingGraph::SuccessorOrder::Listed);
  EXPECT_EQ(V(listed.succs(1).begin(), listed.succs(1).end()), (V{3, 2, 3}));
  const RoutingGraph increasing = g.reversed();
  EXPECT_EQ(V(increasing.succs(1).begin(), increasing.succs(1).end()), (V{2, 3, 3}));
  EXPECT_EQ(V(listed.preds(3).begin(), listed.preds(3).end()), (V{1, 1}));
  EXPECT_EQ(V(listed.succs(0).begin(), listed.succs(0).end()), (V{1, 1}));
}

// From the identity placement on a line of five, SABRE's walk for this circuit repeats the same
// SWAPs forever. One trial (that placement alone) must still route it, and a device split in two
// must still refuse a pair across the split.
TEST(SabreRouting, ALockedWalkIsReleasedButASplitPairIsRefused) {
  const std::uint64_t pairs[][2] = {{3, 4}, {4, 3}, {2, 3}, {2, 4}, {1, 3}, {4, 0}, {0, 1},
                                    {4, 2}, {4, 0}, {1, 2}, {1, 2}, {3, 1}, {2, 1}, {3, 4},
                                    {4, 0}, {2, 0}, {2, 1}, {3, 0}, {4, 2}, {4, 2}, {4, 1},
                                    {0, 2}, {2, 0}, {1, 3}, {1, 3}, {4, 3}};
  ov_ir::QuantumDAG dag(5, 0);
  for (const auto& q : pairs) dag.add_op(OpType(OpKind::CNOT), q);
  SabreSettings one;
  one.seed = 0;
  one.trials = 1;
  const CouplingMap line = CouplingMap::linear(5);
  const RoutedCircuit routed = route_multi_trial(one, line, dag);
  // Read back through the placement, each logical wire carries the source's CNOTs in order.
  using Wires = std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>;
  Wires expected(5), got(5);
  for (const auto& q : pairs) {
    expected[q[0]].emplace_back(q[0], q[1]);
    expected[q[1]].emplace_back(q[0], q[1]);
  }
  ov_ir::QubitMapping at = routed.initial;
  std::uint64_t swaps = 0;
  for (const auto node : routed.dag.topological_order()) {
    const auto& op = routed.dag.graph()[node];
    ASSERT_EQ(op.qubits.size(), 2u);
    EXPECT_TRUE(line.is_connected(op.qubits[0], op.qubits[1]));
    if (op.op_type.kind() == OpKind::SWAP) {
      at.swap_physical(op.qubits[0], op.qubits[1]);
      ++swaps;
      continue;
    }
    const std::uint64_t c = at.physical_to_logical[op.qubits[0]];
    const std::uint64_t t = at.physical_to_logical[op.qubits[1]];
    got[c].emplace_back(c, t);
    got[t].emplace_back(c, t);
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(at.logical_to_physical, routed.final.logical_to_physical);
  EXPECT_EQ(swaps, routed.swaps);

  const CouplingMap halves = CouplingMap::from_edges(5, {{0, 1}, {1, 2}, {3, 4}});
  try {
    route_multi_trial(one, halves, dag);
    FAIL() << "a pair across the split was routed";
  } catch (const RouterError& e) {
    EXPECT_STREQ(e.what(), "No valid SWAP found to make progress (stuck at gate on qubits [])");
  }
}

}  // namespace
}  // namespace ov_router
