// Gate angles in OpenQASM text: arithmetic over numbers, `pi` and the parameters of a gate
// definition, compiled once to postfix steps and evaluated without recursion.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ov/ir/io/qasm_text.h"

namespace ov_ir {

// A compiled angle expression. Evaluation applies the same operations in the same order as
// reading the text would, so a compiled angle gives the bits of a directly read one.
class AngleExpr {
 public:
  enum class Code : std::uint8_t {
    Number,  // push `value`
    Param,   // push params[index]
    Add,
    Sub,
    Mul,
    Div,
    Pow,
    Neg,
    Sin,
    Cos,
    Tan,
    Exp,
    Ln,
    Sqrt
  };
  struct Step {
    Code code;
    std::uint32_t index = 0;
    double value = 0.0;
  };

  // `stack` is scratch space the caller may reuse between calls.
  double evaluate(std::span<const double> params, std::vector<double>& stack) const {
    return evaluate_steps(steps, params, stack);
  }
  static double evaluate_steps(std::span<const Step> steps, std::span<const double> params,
                               std::vector<double>& stack);

  std::vector<Step> steps;
};

// Reads expressions at a cursor. Keeps its buffers between calls, so reading the angles of a
// long program allocates nothing per angle.
class AngleReader {
 public:
  // Reads one expression and stops before a `,` or `)` outside parentheses (or at the end of
  // the text). Identifiers in `params` become parameter references. On text that is no
  // expression, returns false with the cursor where reading stopped.
  bool read(qasm_text::Cursor& cursor, const qasm_text::NameIndex& params,
            std::vector<AngleExpr::Step>& out);
  // Reads and evaluates an expression without parameters; nullopt for text that is none.
  std::optional<double> read_value(qasm_text::Cursor& cursor);

 private:
  std::vector<std::uint8_t> ops_;  // pending operators, groups and functions
  std::vector<AngleExpr::Step> steps_;
  std::vector<double> stack_;
};

// A whole text as one angle: an arithmetic expression over numbers and `pi`; text that is not
// one gives 0.0.
double eval_param(std::string_view text);

// Evaluates a whole text as an expression, or nullopt when it is not one.
std::optional<double> eval_simple_expr(std::string_view text);

}  // namespace ov_ir
