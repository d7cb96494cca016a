// Gate angles in OpenQASM text: arithmetic over numbers and `pi`, evaluated without recursion.
#pragma once

#include <optional>
#include <string_view>

namespace ov_ir {

// A gate angle: an arithmetic expression over numbers and `pi`; text that is not one gives 0.0.
double eval_param(std::string_view text);

// Evaluates an expression, or nullopt when the text is not one.
std::optional<double> eval_simple_expr(std::string_view text);

}  // namespace ov_ir
