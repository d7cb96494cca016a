// The OpenQASM reader's pieces: angle expressions, the built-in gate table, and the writer's
// angle format.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "ov/common/errors.h"
#include "ov/ir/io/angle_expr.h"
#include "ov/ir/io/json.h"
#include "ov/ir/io/qasm2_gates.h"
#include "ov/ir/io/qasm2_reader.h"
#include "ov/ir/io/qasm3_writer.h"
#include "ov/ir/io/qasm_text.h"

namespace ov_ir {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double inf = std::numeric_limits<double>::infinity();

// The cases fix precedence and associativity. `-` and `/` group to the left: "1-2-3" is (1-2)-3 =
// -4 and "8/2/2" is 2. `^` groups to the right, "2^3^2" = 2^9 = 512, and binds tighter than unary
// minus, so "-2^2" = -4.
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
    // eval_param must give exactly the value eval_simple_expr accepted for every text in the
    // table.
    EXPECT_EQ(eval_param(c.text), *v) << c.text;
  }
  // These are checked outside the table because NaN never compares equal. Division by zero is not
  // a failure: it gives infinities or NaN.
  EXPECT_TRUE(std::isnan(eval_param("0/0")));
  EXPECT_TRUE(std::isnan(eval_param("nan")));
}

// eval_param turns every rejected text into 0.0. Constants match only as "pi" or "PI" ("Pi"
// fails), and "e" is no constant.
TEST(QasmExpr, TextThatIsNoExpressionGivesZero) {
  for (const char* text : {"", "2pi", "Pi", "1/", "*2", "(1", "1)", "()", "1 2", "1e", "1e+", "x",
                           "sin 1", "sin()", "pi pi", "1..2", "2*", "e", "1,2"}) {
    EXPECT_FALSE(eval_simple_expr(text).has_value()) << text;
    EXPECT_EQ(eval_param(text), 0.0) << text;
  }
}

// A million nested parentheses would exhaust the stack of a recursive parser, so this fixes that
// the evaluator handles them. A run of minus signs with no operand is still no expression. A
// million minus signs before 1 give 1, because the count is even.
TEST(QasmExpr, DeepNestingNeedsNoCallStack) {
  const std::size_t depth = 1'000'000;
  const std::string text = std::string(depth, '(') + "-pi" + std::string(depth, ')');
  EXPECT_EQ(eval_param(text), -pi);
  EXPECT_FALSE(eval_simple_expr(std::string(depth, '-')).has_value());
  EXPECT_EQ(eval_param(std::string(depth, '-') + "1"), 1.0);
}

// NameIndex numbers names by declaration order: theta 0, phi 1. evaluate takes values in that
// order, so with theta 0.5 and phi 3.0 the result is -0.25 + 9 = 8.75.
TEST(QasmExpr, ParametersAreReadByName) {
  qasm_text::NameIndex names;
  ASSERT_TRUE(names.add("theta"));
  ASSERT_TRUE(names.add("phi"));
  EXPECT_FALSE(names.add("theta"));  // declared twice
  AngleReader reader;
  qasm_text::Cursor cursor("-theta/2 + phi^2, rest");
  AngleExpr e;
  ASSERT_TRUE(reader.read(cursor, names, e.steps));
  // Reading stops at the first byte that cannot continue the expression and leaves it in place.
  EXPECT_EQ(cursor.peek(), ',');  // stops before the list's separator
  std::vector<double> stack;
  const double values[] = {0.5, 3.0};
  EXPECT_EQ(e.evaluate(values, stack), -0.5 / 2 + 9.0);
  // A name that is not a parameter is no expression.
  qasm_text::Cursor unknown("lambda/2");
  EXPECT_FALSE(reader.read(unknown, names, e.steps));
}

// For every table entry, the expansion must add exactly n_ops operations, name only local qubits
// below n_qubits, and be found again by its own name.
TEST(QasmBuiltins, EachCallAddsTheOperationsItAnnounces) {
  // The announced count bounds the memory check made before a call runs.
  const double params[4] = {0.1, 0.2, 0.3, 0.4};
  const std::uint64_t qubits[5] = {0, 1, 2, 3, 4};
  for (const QasmBuiltin& gate : qasm2_builtins()) {
    QasmOpList out;
    emit_qasm2_builtin(gate, params, qubits, out);
    EXPECT_EQ(out.ops.size(), gate.n_ops) << gate.name;
    for (const QasmOp& op : out.ops) {
      for (const auto q : op.qubits) EXPECT_LT(q, gate.n_qubits) << gate.name;
    }
    EXPECT_EQ(find_qasm2_builtin(gate.name), &gate);
    // Expansion keeps a call's angles and qubits in arrays of these sizes.
    EXPECT_LE(gate.n_params, 4) << gate.name;
    EXPECT_LE(gate.n_qubits, 5) << gate.name;
  }
}

TEST(QasmReader, StreamingBuildsTheCircuitOfTheRecords) {
  // from_qasm2 adds operations to the DAG as it reads; a declaration that changes the sizes
  // after operations makes it fall back to records. Both must give the records' circuit.
  const char* programs[] = {
      "qreg q[4]; gate g(t) a, b { cx a, b; rz(t / 2) b; barrier a, b; }\n"
      "h q; g(0.5) q[0], q[2]; reset q[1]; c3x q[0], q[1], q[2], q[3]; measure q[3];",
      "qreg a[2]; h a[0]; cx a[0], a[1]; qreg b[2]; cx a[1], b[0]; creg m[5];\n"
      "measure b[1] -> m[4]; x a;",
      "qreg q[1]; creg c[4]; measure q[0] -> c[3]; qreg r[2]; rzz(0.25) q[0], r[1];",
  };
  for (const char* text : programs) {
    const std::string_view program(text);
    // The two paths are compared through their JSON form, so any difference in operations or
    // register sizes fails.
    EXPECT_EQ(to_json(from_qasm2(program)), to_json(scan_qasm2(program).to_dag())) << program;
  }
}

// Signed zero keeps its sign, and large and tiny magnitudes are written out in full digits.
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
  // These are the smallest subnormal, the largest finite double and 0.1+0.2. Each must read back
  // exactly through strtod with no exponent.
  for (double v : {5e-324, 1.7976931348623157e308, 0.1 + 0.2}) {
    const std::string text = format_angle(v);
    EXPECT_EQ(text.find('e'), std::string::npos);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

}  // namespace
}  // namespace ov_ir
