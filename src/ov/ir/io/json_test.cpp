// JSON format cases that no Python entry point can build or reach: expression parameters, the
// record types.
#include "ov/ir/io/json.h"

#include <gtest/gtest.h>

namespace ov_ir {
namespace {

using Op = ParameterExpr::Op;

TEST(Serialize, ExpressionsAreStoredAsTheirValueOnly) {
  const Parameter theta = Parameter::variable("theta", 0);
  const Parameter twice = Parameter::expr(ParameterExpr(Op::Mul, Parameter::constant(2), theta));
  const Parameter bound =
      Parameter::expr(ParameterExpr(Op::Add, Parameter::constant(0.25), Parameter::constant(0.5)));
  QuantumDAG dag(1, 0);
  const std::uint64_t q[1] = {0};
  dag.add_op(OpType(OpKind::Rz, std::span(&twice, 1)), q);
  dag.add_op(OpType(OpKind::Rx, std::span(&bound, 1)), q);

  const auto records = SerializedCircuit::from_dag(dag);
  ASSERT_EQ(records.instructions.size(), 2u);
  EXPECT_EQ(records.instructions[0].params, std::vector<double>{0.0});  // free variable: no value
  EXPECT_EQ(records.instructions[0].param_names, std::vector<std::string>{""});
  EXPECT_EQ(records.instructions[1].params, std::vector<double>{0.75});

  const auto back = from_json(records.to_json()).to_instructions();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].op_type, OpType(OpKind::Rz));  // the constant 0.0
  const Parameter value = Parameter::constant(0.75);
  EXPECT_EQ(back[1].op_type, OpType(OpKind::Rx, std::span(&value, 1)));
}

TEST(Serialize, RecordsKeepWhichVariablesAreSet) {
  // The records' own round trip (text to records to text), beside the direct reading.
  const Parameter t = Parameter::variable("t", 0);
  QuantumDAG dag(1, 0);
  const std::uint64_t q[1] = {0};
  dag.add_op(OpType(OpKind::Rx, std::span(&t, 1)), q);
  dag.update_parameters(ParamValues({{"t", 0.5}}));
  dag.add_op(OpType(OpKind::Ry, std::span(&t, 1)), q);
  const std::string text = to_json(dag);
  const auto records = SerializedCircuit::from_json(text);
  ASSERT_EQ(records.instructions.size(), 2u);
  EXPECT_EQ(records.instructions[0].param_bound, std::vector<bool>{true});
  EXPECT_TRUE(records.instructions[1].param_bound.empty());
  EXPECT_EQ(records.to_json(), text);
  EXPECT_EQ(to_json(records.to_dag()), text);
}

}  // namespace
}  // namespace ov_ir
