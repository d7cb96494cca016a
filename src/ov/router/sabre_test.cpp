// The gate graph the router walks: dependency order pinned per wire, and its reversal.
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

}  // namespace
}  // namespace ov_router
