// The gate graph the router walks: dependency order pinned per wire, and its reversal; and a
// placement whose SWAP walk locks into a loop.
#include "ov/router/sabre.h"

#include <gtest/gtest.h>

namespace ov_router {
namespace {

using ov_ir::OpKind;
using ov_ir::OpType;

std::vector<std::uint32_t> slice(const std::vector<std::uint32_t>& begin,
                                 const std::vector<std::uint32_t>& list, std::uint32_t i) {
  return {list.begin() + begin[i], list.begin() + begin[i + 1]};
}

TEST(GateGraph, PredecessorsFollowTheQubitListAndRepeatPerWire) {
  ov_ir::QuantumDAG dag(3, 0);
  const std::uint64_t q01[] = {0, 1}, q10[] = {1, 0}, q2[] = {2}, q21[] = {2, 1};
  dag.add_op(OpType(OpKind::CNOT), q01);  // 0
  dag.add_op(OpType(OpKind::H), q2);      // 1
  dag.add_op(OpType(OpKind::CZ), q10);    // 2: gate 0 on both wires
  dag.add_op(OpType(OpKind::CNOT), q21);  // 3: gate 1 on qubit 2, gate 2 on qubit 1
  const GateGraph g = build_gate_graph(dag);
  ASSERT_EQ(g.size(), 4u);
  // The order is the DAG's topological order; find each gate by its kind and qubits.
  std::vector<std::uint32_t> at(4);
  for (std::uint32_t i = 0; i < 4; ++i) {
    const auto& op = g.ops[i];
    if (op.op_type.kind() == OpKind::H) at[1] = i;
    if (op.op_type.kind() == OpKind::CZ) at[2] = i;
    if (op.op_type.kind() == OpKind::CNOT) at[op.qubits[0] == 0 ? 0 : 3] = i;
  }
  EXPECT_EQ(slice(g.pred_begin, g.preds, at[2]), (std::vector<std::uint32_t>{at[0], at[0]}));
  EXPECT_EQ(slice(g.pred_begin, g.preds, at[3]), (std::vector<std::uint32_t>{at[1], at[2]}));
  EXPECT_EQ(slice(g.succ_begin, g.succs, at[0]), (std::vector<std::uint32_t>{at[2], at[2]}));

  const GateGraph r = reverse_gates(g);
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t j = 3 - i;
    EXPECT_EQ(r.ops[j].op_type, g.ops[i].op_type);
    std::vector<std::uint32_t> expected;
    for (auto s : slice(g.succ_begin, g.succs, i)) expected.push_back(3 - s);
    EXPECT_EQ(slice(r.pred_begin, r.preds, j), expected);
    expected.clear();
    for (auto p : slice(g.pred_begin, g.preds, i)) expected.push_back(3 - p);
    EXPECT_EQ(slice(r.succ_begin, r.succs, j), expected);
  }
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
