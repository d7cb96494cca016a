// Mutations that run out of memory part way leave their object exactly as it was: every
// allocation of the call is made to fail in turn, and the object is compared after each.
#include <gtest/gtest.h>

#include "ov/common/testing/failing_alloc.h"
#include "ov/ir/circuit/dag.h"
#include "ov/ir/circuit/gate_sequence.h"

namespace ov_ir {
namespace {

using ov::testing::for_each_failing_allocation;

// Everything a caller can observe of a DAG: its operations in order (kind, qubits, bits and
// parameters, free ones by name), its parameter names, and the wiring behind them.
struct DagPicture {
  std::vector<std::string> ops;
  std::vector<std::string> names;
  std::size_t nodes, edges;
  explicit DagPicture(const QuantumDAG& d)
      : names(d.parameter_names()), nodes(d.graph().node_count()), edges(d.graph().edge_count()) {
    for (const auto n : d.topological_order()) {
      const QuantumOp& op = d.graph()[n];
      std::string text = op.op_type.name();
      // Appended piece by piece: `" " + std::string` trips GCC 12's -Wrestrict (PR 105329).
      for (auto q : op.qubits) text.append(" q").append(std::to_string(q));
      for (auto c : op.classical_bits) text.append(" c").append(std::to_string(c));
      for (const auto& p : op.op_type.parameters()) {
        text.append(" ").append(p.is_variable() ? p.var().name
                                                : std::to_string(p.try_evaluate().value_or(0)));
      }
      ops.push_back(std::move(text));
    }
  }
  bool operator==(const DagPicture&) const = default;
};

QuantumDAG sample_dag() {
  QuantumDAG dag(5, 2);
  const std::uint64_t q01[] = {0, 1}, q2[] = {2};
  dag.add_op(OpType(OpKind::CNOT), q01);
  const std::vector<Parameter> a = {Parameter::variable("a")};
  dag.add_op(OpType(OpKind::Rx, a), q2);
  return dag;
}

TEST(UnchangedOnFailure, QuantumDagAddOpAndMeasure) {
  QuantumDAG dag = sample_dag();
  const DagPicture before(dag);
  // New and known variables, and a qubit list too long to store inline.
  const std::vector<Parameter> params = {Parameter::variable("a"), Parameter::variable("fresh"),
                                         Parameter::constant(0.5)};
  const std::uint64_t q[] = {0, 1, 2, 3, 4};
  const int failures =
      for_each_failing_allocation([&] { dag.add_op(OpType::custom("g", params), q); },
                                  [&] { EXPECT_EQ(DagPicture(dag), before); });
  EXPECT_GT(failures, 2);
  EXPECT_EQ(dag.parameter_names(), (std::vector<std::string>{"a", "fresh"}));
  const std::vector<Parameter> u = {Parameter::variable("b"), Parameter::variable("a"),
                                    Parameter::variable("b")};
  const std::uint64_t q3[] = {3};
  const DagPicture middle(dag);
  EXPECT_GT(for_each_failing_allocation([&] { dag.add_op(OpType(OpKind::U, u), q3); },
                                        [&] { EXPECT_EQ(DagPicture(dag), middle); }),
            0);
  EXPECT_EQ(dag.parameter_names(), (std::vector<std::string>{"a", "fresh", "b"}));
  EXPECT_EQ(dag.parameters().nodes("b").size(), 2u);
  const DagPicture last(dag);
  for_each_failing_allocation([&] { dag.add_measure(4, 1); },
                              [&] { EXPECT_EQ(DagPicture(dag), last); });
  EXPECT_EQ(dag.gate_count(), 5u);
}

TEST(UnchangedOnFailure, GateSequencePushExtendAndUnitary) {
  GateSequence seq(4, 0);
  const std::uint64_t q01[] = {0, 1};
  const double angle[] = {0.25};
  seq.push("CX", q01, {});
  seq.push("RZ", std::span<const std::uint64_t>(q01, 1), angle);
  const auto before = seq.to_gate_records();
  const std::vector<GateRecord> records = {
      {"H", {2}, {}},
      {"A_LONGER_NAME_THAT_DOES_NOT_FIT_INLINE", {0, 1, 2, 3}, {1.0, 2.0, 3.0}},
      {"RY", {3}, {0.5}}};
  const int failures = for_each_failing_allocation(
      [&] { seq.extend(records); }, [&] { EXPECT_EQ(seq.to_gate_records(), before); });
  EXPECT_GT(failures, 1);
  EXPECT_EQ(seq.size(), 5u);
  const auto middle = seq.to_gate_records();
  for_each_failing_allocation([&] { seq.add_unitary(q01, GateMatrix::identity(4)); },
                              [&] {
                                EXPECT_EQ(seq.to_gate_records(), middle);
                                EXPECT_EQ(seq.to_dag().gate_count(), 5u);
                              });
  EXPECT_EQ(seq.to_dag().count_ops_of_type("UNITARY"), 1u);
}

}  // namespace
}  // namespace ov_ir
