// Binary saving form of circuits: what no Python entry point builds (expression parameters),
// and saved graphs that are not circuits.
#include "ov/ir/io/binary.h"

#include <gtest/gtest.h>

#include "ov/common/errors.h"

namespace ov_ir {
namespace {

using Op = ParameterExpr::Op;

QuantumDAG round_trip(const QuantumDAG& dag) {
  ov::ByteWriter w;
  save(w, dag);
  const std::string data = std::move(w).finish();
  ov::ByteReader r(data, "circuit");
  QuantumDAG out = load_dag(r);
  r.finish();
  return out;
}

TEST(BinaryForm, ExpressionsAndVariableIdsSurvive) {
  const Parameter theta = Parameter::variable("theta", 7);
  const Parameter expr = Parameter::expr(ParameterExpr(
      Op::Sin, Parameter::expr(ParameterExpr(Op::Mul, Parameter::constant(2), theta))));
  QuantumDAG dag(2, 0);
  const std::uint64_t q[2] = {1, 0};
  dag.add_op(OpType(OpKind::Rz, std::span(&expr, 1)), std::span(q, 1));
  dag.add_op(OpType(OpKind::CRx, std::span(&theta, 1)), q);
  const QuantumDAG back = round_trip(dag);
  const auto a = dag.to_instructions(), b = back.to_instructions();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i].op_type == b[i].op_type);
  EXPECT_EQ(back.parameters().ids(), dag.parameters().ids());
}

// Slots of a small circuit, to be damaged by each case.
struct Slots {
  std::vector<DagGraph::Node> nodes;
  std::vector<DagGraph::Edge> edges;
};

Slots slots_of(const QuantumDAG& dag) {
  return {dag.graph().node_slots(), dag.graph().edge_slots()};
}

TEST(BinaryForm, InconsistentGraphsAreRefused) {
  QuantumDAG dag(2, 0);
  const std::uint64_t q[2] = {0, 1};
  dag.add_op(OpType(OpKind::CNOT), q);
  dag.add_op(OpType(OpKind::H), std::span(q, 1));
  const auto adopt = [](Slots s) {
    return DagGraph::from_slots(std::move(s.nodes), std::move(s.edges), kNoIndex, kNoIndex);
  };
  ASSERT_TRUE(adopt(slots_of(dag)).has_value());

  Slots listed_twice = slots_of(dag);  // an outgoing list that loops back on itself
  const std::uint32_t e = listed_twice.nodes[4].first_out;
  listed_twice.edges[e].next_out = e;
  EXPECT_FALSE(adopt(listed_twice).has_value());

  Slots dangling = slots_of(dag);  // an edge into a slot that does not exist
  dangling.edges[0].target = 99;
  EXPECT_FALSE(adopt(dangling).has_value());

  // Lists that are consistent, wires that are locally right, and a cycle: on a wire
  // in -> H -> X -> out, the input now feeds the output and X feeds H.
  QuantumDAG line(1, 0);
  line.add_op(OpType(OpKind::H), std::span(q, 1));
  line.add_op(OpType(OpKind::X), std::span(q, 1));
  Slots cycle = slots_of(line);
  std::uint32_t from_input = kNoIndex, into_output = kNoIndex;
  for (std::uint32_t i = 0; i < cycle.edges.size(); ++i) {
    if (cycle.edges[i].source == 0) from_input = i;
    if (cycle.edges[i].target == 1) into_output = i;
  }
  ASSERT_EQ(cycle.edges[from_input].target, 2u);
  ASSERT_EQ(cycle.edges[into_output].source, 3u);
  cycle.edges[from_input].target = 1;
  cycle.edges[into_output].target = 2;
  cycle.nodes[1].first_in = from_input;
  cycle.nodes[2].first_in = into_output;
  auto relinked = adopt(cycle);
  ASSERT_TRUE(relinked.has_value());
  EXPECT_THROW(QuantumDAG::from_saved(std::move(*relinked), 1, 0, {}), ov::ValueError);

  auto no_boundary = adopt(slots_of(dag));
  EXPECT_THROW(QuantumDAG::from_saved(std::move(*no_boundary), 3, 0, {}), ov::ValueError);
}

}  // namespace
}  // namespace ov_ir
