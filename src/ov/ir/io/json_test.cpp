// JSON format cases that no Python entry point can build or reach: expressions of every shape,
// the record types.
#include "ov/ir/io/json.h"

#include <gtest/gtest.h>

#include <limits>

#include "ov/common/errors.h"
#include "ov/ir/io/param_text.h"

namespace ov_ir {
namespace {

using Op = ParameterExpr::Op;

// Builds one instruction per expression shape on qubit 0, checks the records written for each,
// then reads the JSON back and checks that the operations, the names and the text all survive. It
// then binds theta to check that a set value travels with its expression.
TEST(Serialize, ExpressionsKeepTheirStructureBesideTheirValue) {
  const Parameter theta = Parameter::variable("theta", 0);
  // Written in postfix with the left operand first, this becomes "2 'theta' *".
  const Parameter twice = Parameter::expr(ParameterExpr(Op::Mul, Parameter::constant(2), theta));
  // This expression holds only constants, so its record carries the computed value 0.25 + 0.5 =
  // 0.75 (checked below) beside its text.
  const Parameter bound =
      Parameter::expr(ParameterExpr(Op::Add, Parameter::constant(0.25), Parameter::constant(0.5)));
  const Parameter odd = Parameter::variable("it's a \\ name");
  // The operands come first in the text, so the nesting reads from the innermost operation
  // outward. Negative zero is written "-0" and infinity "inf".
  const Parameter deep = Parameter::expr(ParameterExpr(
      Op::Sub,
      Parameter::expr(ParameterExpr(
          Op::Exp, Parameter::expr(ParameterExpr(
                       Op::Cos, Parameter::expr(ParameterExpr(
                                    Op::Sin, Parameter::expr(ParameterExpr(Op::Neg, odd)))))))),
      Parameter::expr(
          ParameterExpr(Op::Div, Parameter::constant(-0.0),
                        Parameter::constant(std::numeric_limits<double>::infinity())))));
  QuantumDAG dag(1, 0);
  const std::uint64_t q[1] = {0};
  dag.add_op(OpType(OpKind::Rz, std::span(&twice, 1)), q);
  dag.add_op(OpType(OpKind::Rx, std::span(&bound, 1)), q);
  dag.add_op(OpType(OpKind::Ry, std::span(&deep, 1)), q);
  // A NaN the text keeps is left out of the pair, which JSON could not read back.
  const Parameter nan =
      Parameter::expr(ParameterExpr(Op::Div, Parameter::constant(0.0), Parameter::constant(0.0)));
  dag.add_op(OpType(OpKind::Rz, std::span(&nan, 1)), q);

  const auto records = SerializedCircuit::from_dag(dag);
  ASSERT_EQ(records.instructions.size(), 4u);
  EXPECT_EQ(records.instructions[3].params, std::vector<double>{0.0});
  EXPECT_EQ(records.instructions[3].param_exprs, std::vector<std::string>{"0 0 /"});
  // The pair stays as readers of the pair alone know it: no value while theta is free.
  EXPECT_EQ(records.instructions[0].params, std::vector<double>{0.0});
  EXPECT_EQ(records.instructions[0].param_names, std::vector<std::string>{""});
  EXPECT_EQ(records.instructions[0].param_exprs, std::vector<std::string>{"2 'theta' *"});
  EXPECT_EQ(records.instructions[1].params, std::vector<double>{0.75});
  EXPECT_EQ(records.instructions[2].param_exprs,
            std::vector<std::string>{"'it\\'s a \\\\ name' neg sin cos exp -0 inf / -"});
  // Each variable is listed once, in the order the instructions first use it: theta from
  // instruction 0, then the odd name from instruction 2.
  EXPECT_EQ(records.parameters, (std::vector<std::string>{"theta", "it's a \\ name"}));

  // The round trip must reproduce both the template and the concrete op type of each instruction,
  // the parameter names, and the exact JSON text.
  const QuantumDAG back = from_json(records.to_json());
  const auto got = back.to_instructions(), want = dag.to_instructions();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].template_op_type(), want[i].template_op_type());
    EXPECT_EQ(got[i].op_type, want[i].op_type);
  }
  EXPECT_EQ(back.parameter_names(), dag.parameter_names());
  EXPECT_EQ(to_json(back), records.to_json());

  // Set in place, the value is kept with the expression, which stays free in the template.
  dag.update_parameters(ParamValues({{"theta", 0.5}}));
  const auto set = SerializedCircuit::from_dag(dag);
  EXPECT_EQ(set.instructions[0].params, std::vector<double>{1.0});
  EXPECT_EQ(set.instructions[0].param_bound, std::vector<bool>{true});
  QuantumDAG again = from_json(set.to_json());
  const auto rz_now = [&] { return again.to_instructions()[0].op_type.parameters()[0]; };
  EXPECT_EQ(rz_now(), Parameter::constant(1.0));
  // After the read-back, the expression still answers to theta: 2 * -1.0 gives -2.0, and the
  // template is unchanged.
  again.update_parameters(ParamValues({{"theta", -1.0}}));
  EXPECT_EQ(rz_now(), Parameter::constant(-2.0));
  EXPECT_EQ(again.to_instructions()[0].template_op_type(),
            OpType(OpKind::Rz, std::span(&twice, 1)));
}

// Each bad text is placed as the expression of instruction 1 (the Rz after the H at index 0). The
// error must therefore name that instruction and begin with "expression '".
TEST(Serialize, ExpressionTextThatIsNotOneIsRefusedByEntry) {
  // This is 'a' under 2000 neg operators, exactly the deepest nesting the parser accepts. The last
  // case adds one more neg and must be refused.
  const std::string deep_ok = "'a'" + [] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += " neg";
    return s;
  }();
  EXPECT_EQ(parse_parameter_text(deep_ok).variable_names(), std::vector<std::string>{"a"});
  // Every case is refused. One space, a double space or a trailing space each leave an empty
  // token. "+" and "sin" lack operands. "1 2" leaves two operands. x, +inf and "nan)" are unknown
  // tokens. The quoted cases are unclosed, empty or not followed by a space.
  const std::string cases[] = {" ",   "+",      "1 2",           "1  2 +",   "1 x +",
                               "'a",  "'' 1 +", "'a'1 +",        "1 +inf +", "1 2 + ",
                               "sin", "nan)",   deep_ok + " neg"};
  for (const auto& text : cases) {
    const std::string doc = R"({"n_qubits": 1, "n_cbits": 0, "instructions": [)"
                            R"({"op_type": "H", "qubits": [0], "params": []},)"
                            R"({"op_type": "Rz", "qubits": [0], "params": [0.0],)"
                            R"( "param_exprs": [")" +
                            text + R"("]}]})";
    try {
      from_json(doc);
      ADD_FAILURE() << "accepted " << text;
    } catch (const ov::ValueError& e) {
      // rfind with position 0 matches only at the start, so this checks for a prefix.
      EXPECT_EQ(std::string(e.what()).rfind("Invalid instruction 1: expression '", 0), 0u)
          << e.what();
    }
  }
}

// The Rx is added before t is set and the Ry after it. Only the Rx record is marked bound; the
// Ry's flag list stays empty. Both the records and a rebuilt DAG must write the same text.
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
