// Parameter expressions: evaluation order, binding, names and equality.
#include "ov/ir/circuit/parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "ov/common/errors.h"

namespace ov_ir {
namespace {

using Op = ParameterExpr::Op;
// Short builders so that nested trees can be written inline; V's id defaults to 0.
Parameter C(double v) { return Parameter::constant(v); }
Parameter V(const char* n, std::uint64_t id = 0) { return Parameter::variable(n, id); }
Parameter E(Op op, Parameter a, Parameter b) { return Parameter::expr(ParameterExpr(op, a, b)); }
Parameter E(Op op, Parameter a) { return Parameter::expr(ParameterExpr(op, a)); }

TEST(Parameter, EvaluatesEveryOperator) {
  struct Case {
    Parameter p;
    double expected;
  };
  // Every case is built from constants only, so value and try_evaluate must agree. The last case
  // checks nesting: 2*3 - (-1) = 7.
  const Case cases[] = {
      {E(Op::Add, C(1.5), C(2)), 3.5},
      {E(Op::Sub, C(1), C(3)), -2},
      {E(Op::Mul, C(2), C(-4)), -8},
      {E(Op::Div, C(1), C(4)), 0.25},
      {E(Op::Neg, C(2)), -2},
      {E(Op::Sin, C(0.5)), std::sin(0.5)},
      {E(Op::Cos, C(0.5)), std::cos(0.5)},
      {E(Op::Exp, C(1)), std::exp(1.0)},
      {E(Op::Sub, E(Op::Mul, C(2), C(3)), E(Op::Neg, C(1))), 7},
  };
  for (const auto& c : cases) {
    // Exact comparison holds because apply calls the same std functions as the expected values.
    EXPECT_EQ(c.p.value(), c.expected);
    EXPECT_EQ(c.p.try_evaluate(), c.expected);
  }
}

// Division is not guarded, so infinities and NaN come out as IEEE gives them.
TEST(Parameter, IeeeDivisionIsKept) {
  EXPECT_EQ(E(Op::Div, C(1), C(0)).try_evaluate(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(E(Op::Div, C(-1), C(0)).value(), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(E(Op::Div, C(0), C(0)).value()));
}

TEST(Parameter, UnboundVariableNamesTheLeftOperandFirst) {
  const Parameter p = E(Op::Add, V("a"), V("b"));
  EXPECT_FALSE(p.try_evaluate().has_value());
  try {
    p.value();
    FAIL() << "expected an internal failure";
  } catch (const ov::InternalFailure& f) {
    // Both operands are unbound; 'a' is named because evaluate reads the left operand first.
    EXPECT_EQ(f.message(), "Cannot evaluate unbound variable 'a'. Call dag.bind() first.");
  }
  EXPECT_THROW(V("x").value(), ov::InternalFailure);
}

TEST(Parameter, BindCollapsesFullyBoundExpressions) {
  const Parameter p = E(Op::Mul, C(2), V("t"));
  const Parameter full = p.bind(ParamValues({{"t", 0.25}}));
  ASSERT_TRUE(full.is_const());
  EXPECT_EQ(full.const_value(), 0.5);
  // Binding with no values leaves a tree structurally equal to the original.
  EXPECT_EQ(p.bind(ParamValues()), p);
  const Parameter partial = E(Op::Add, V("a"), V("b")).bind(ParamValues({{"b", 1.0}}));
  EXPECT_EQ(partial, E(Op::Add, V("a"), C(1.0)));
  EXPECT_EQ(V("a").bind(ParamValues({{"b", 1.0}})), V("a"));
  // The id does not block binding, which matches by name.
  EXPECT_EQ(V("a", 7).bind(ParamValues({{"a", 2.0}})), C(2.0));
}

TEST(Parameter, VariableNamesKeepOrderAndDuplicates) {
  const Parameter p = E(Op::Add, E(Op::Mul, V("x"), V("x")), V("y"));
  EXPECT_EQ(p.variable_names(), (std::vector<std::string>{"x", "x", "y"}));
  EXPECT_EQ(E(Op::Add, V("x"), E(Op::Sin, V("x"))).variable_names(),
            (std::vector<std::string>{"x", "x"}));
  EXPECT_TRUE(C(1).variable_names().empty());
}

TEST(Parameter, Equality) {
  // Constant equality is double ==, so signed zeros are equal and NaN never is.
  EXPECT_EQ(C(0.0), C(-0.0));
  EXPECT_NE(C(NAN), C(NAN));
  EXPECT_NE(V("a", 0), V("a", 1));
  EXPECT_EQ(V("a", 3), V("a", 3));
  EXPECT_NE(C(1), V("a"));
  EXPECT_EQ(E(Op::Sin, V("a")), E(Op::Sin, V("a")));
  EXPECT_NE(E(Op::Sin, V("a")), E(Op::Cos, V("a")));
  EXPECT_NE(E(Op::Add, C(1), C(2)), E(Op::Add, C(1), C(3)));
}

// Each by_x is the derivative worked out by hand at x=0.5, y=-2. For example, exp(x*y) has value
// exp(-1) and derivative y·exp(-1) = -2exp(-1).
TEST(Parameter, ValueAndDerivativeByOneVariable) {
  const ParamValues at({{"x", 0.5}, {"y", -2.0}});
  struct Case {
    Parameter p;
    double value, by_x;
  };
  const Case cases[] = {
      {C(3), 3, 0},
      {V("x"), 0.5, 1},
      {V("y"), -2, 0},
      {E(Op::Add, V("x"), C(std::numbers::pi)), 0.5 + std::numbers::pi, 1},
      {E(Op::Sub, V("y"), V("x")), -2.5, -1},
      {E(Op::Mul, C(0.5), V("x")), 0.25, 0.5},
      {E(Op::Mul, V("x"), V("x")), 0.25, 1},
      {E(Op::Div, V("y"), V("x")), -4, 8},
      {E(Op::Neg, V("x")), -0.5, -1},
      {E(Op::Sin, E(Op::Mul, C(2), V("x"))), std::sin(1.0), 2 * std::cos(1.0)},
      {E(Op::Cos, V("x")), std::cos(0.5), -std::sin(0.5)},
      {E(Op::Exp, E(Op::Mul, V("x"), V("y"))), std::exp(-1.0), -2 * std::exp(-1.0)},
  };
  // The derivative formulas round differently from the hand-written values, so the checks use
  // EXPECT_DOUBLE_EQ's tolerance.
  for (const auto& c : cases) {
    const auto got = c.p.value_and_derivative("x", at);
    ASSERT_TRUE(got.has_value());
    EXPECT_DOUBLE_EQ(got->first, c.value);
    EXPECT_DOUBLE_EQ(got->second, c.by_x);
  }
  // z has no value, so the whole pair is nullopt.
  EXPECT_FALSE(E(Op::Add, V("x"), V("z")).value_and_derivative("x", at).has_value());
}

}  // namespace
}  // namespace ov_ir
