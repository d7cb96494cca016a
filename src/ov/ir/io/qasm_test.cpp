// The OpenQASM reader's pieces: angle expressions, bracket indices, statement splitting, and the
// writer's angle format.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "ov/ir/io/angle_expr.h"
#include "ov/ir/io/qasm2_reader.h"
#include "ov/ir/io/qasm3_writer.h"

namespace ov_ir {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(QasmExpr, FollowsTheUsualGrammar) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"-pi+1", -pi + 1},
      {"1-2-3", -4},
      {"8/2/2", 2},
      {"2*-pi", -2 * pi},
      {"-2*3", -6},
      {"1/2", 0.5},
      {"1e-3*pi", 1e-3 * pi},
      {"2.5E+2", 250},
      {"(pi/2)", pi / 2},
      {"-(1+2)*3", -9},
      {"((1))", 1},
      {".5+5.", 5.5},
      {"--1", 1},
      {"+-+2", -2},
      {"2^3^2", 512},
      {"-2^2", -4},
      {"2^-1", 0.5},
      {"sin(pi/2)", 1},
      {"cos(0)+ln(1)", 1},
      {"sqrt(4)*exp(0)", 2},
      {"tan(0)", 0},
      {" 1 + 2 ", 3},
      {"PI", pi},
      {"INF", inf},
      {"pi/0", inf},
      {"-pi/0", -inf},
      {"1e999", inf},
      {"1e-999", 0},
  };
  for (const auto& c : cases) {
    const auto v = eval_simple_expr(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_DOUBLE_EQ(*v, c.expected) << c.text;
    EXPECT_EQ(eval_param(c.text), *v) << c.text;
  }
  EXPECT_TRUE(std::isnan(eval_param("0/0")));
  EXPECT_TRUE(std::isnan(eval_param("nan")));
}

TEST(QasmExpr, TextThatIsNoExpressionGivesZero) {
  for (const char* text : {"", "2pi", "Pi", "1/", "*2", "(1", "1)", "()", "1 2", "1e", "1e+", "x",
                           "sin 1", "sin()", "pi pi", "1..2", "2*", "e", "1,2"}) {
    EXPECT_FALSE(eval_simple_expr(text).has_value()) << text;
    EXPECT_EQ(eval_param(text), 0.0) << text;
  }
}

TEST(QasmExpr, DeepNestingNeedsNoCallStack) {
  const std::size_t depth = 1'000'000;
  const std::string text = std::string(depth, '(') + "-pi" + std::string(depth, ')');
  EXPECT_EQ(eval_param(text), -pi);
  EXPECT_FALSE(eval_simple_expr(std::string(depth, '-')).has_value());
  EXPECT_EQ(eval_param(std::string(depth, '-') + "1"), 1.0);
}

TEST(QasmBrackets, ReadsOnlyPlainUnsignedIndices) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"qreg q[5];", 5},
      {"q[+3]", 3},
      {"a[0] b[1]", 0},
      {"q[18446744073709551615]", UINT64_MAX},
      {"q[18446744073709551616]", std::nullopt},
      {"q[ 1 ]", std::nullopt},
      {"q[-1]", std::nullopt},
      {"q[+]", std::nullopt},
      {"q[]", std::nullopt},
      {"q[1", std::nullopt},
      {"q]1[", std::nullopt},
      {"q", std::nullopt},
      {"q[1a]", std::nullopt},
      {"q[++1]", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_bracket_size(c.text), c.expected) << c.text;
    EXPECT_EQ(parse_first_bracket_index(c.text), c.expected) << c.text;
  }
}

TEST(QasmSplit, SeparatesNameParametersAndOperands) {
  auto s = split_qasm2_line("U3 ( pi/2 , ,0.25) q[0]");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "u3");
  EXPECT_EQ(s->params, (std::vector<double>{pi / 2, 0.0, 0.25}));
  EXPECT_EQ(s->operands, "q[0]");

  s = split_qasm2_line("rx() q[1]");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->params, std::vector<double>{0.0});

  // Parameters run to the last `)`, so nested groups stay whole.
  s = split_qasm2_line("rz(sin(1)*(2)) a[3]");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->params, std::vector<double>{std::sin(1.0) * 2});

  s = split_qasm2_line("CX\u3000q[0],q[1]");  // split at Unicode white space
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "cx");
  EXPECT_EQ(s->operands, "q[0],q[1]");

  for (const char* text : {"h", "rx(1 q[0]", "rx)1( q[0]"}) {
    EXPECT_FALSE(split_qasm2_line(text).has_value()) << text;
  }
}

TEST(QasmAngle, ShortestRoundTripWithoutExponent) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {0.5, "0.5"},
      {1.0, "1"},
      {-0.0, "-0"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {pi, "3.141592653589793"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_angle(c.v), c.text);
  for (double v : {5e-324, 1.7976931348623157e308, 0.1 + 0.2}) {
    const std::string text = format_angle(v);
    EXPECT_EQ(text.find('e'), std::string::npos);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

}  // namespace
}  // namespace ov_ir
