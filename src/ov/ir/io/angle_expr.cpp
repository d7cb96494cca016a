// Angle expressions of the OpenQASM reader: numbers, `pi`, arithmetic and a few functions.
#include "ov/ir/io/angle_expr.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "ov/ir/circuit/op_type.h"
#include "ov/ir/io/qasm_text.h"

namespace ov_ir {
namespace {

using namespace qasm_text;

// Shunting-yard over explicit stacks, so nesting depth costs heap and never the call stack.
// Precedence: + - (left) < * / (left) < unary + - < ^ (right).
class ExprEvaluator {
 public:
  explicit ExprEvaluator(std::string_view s) : s_(s) {}

  std::optional<double> run() {
    bool want_operand = true;
    while (true) {
      skip_spaces();
      if (pos_ == s_.size()) break;
      const char c = s_[pos_];
      if (want_operand) {
        if (c == '+' || c == '-') {
          ++pos_;
          ops_.push_back(c == '-' ? Op::Neg : Op::Plus);
        } else if (c == '(') {
          ++pos_;
          ops_.push_back(Op::Open);
        } else if (is_digit(c) || c == '.') {
          if (!number()) return std::nullopt;
          want_operand = false;
        } else if (is_alpha(c)) {
          if (!word(want_operand)) return std::nullopt;
        } else {
          return std::nullopt;
        }
      } else {
        if (c == ')') {
          ++pos_;
          if (!close_group()) return std::nullopt;
        } else {
          const Op op = c == '+'   ? Op::Add
                        : c == '-' ? Op::Sub
                        : c == '*' ? Op::Mul
                        : c == '/' ? Op::Div
                        : c == '^' ? Op::Pow
                                   : Op::Open;
          if (op == Op::Open) return std::nullopt;
          ++pos_;
          if (!reduce_for(op)) return std::nullopt;
          ops_.push_back(op);
          want_operand = true;
        }
      }
    }
    if (want_operand) return std::nullopt;  // empty text or a dangling operator
    while (!ops_.empty()) {
      if (ops_.back() == Op::Open || is_function(ops_.back())) return std::nullopt;
      if (!apply(ops_.back())) return std::nullopt;
      ops_.pop_back();
    }
    if (values_.size() != 1) return std::nullopt;
    return values_.back();
  }

 private:
  enum class Op : std::uint8_t {
    Add,
    Sub,
    Mul,
    Div,
    Neg,
    Plus,
    Pow,
    Open,
    Sin,
    Cos,
    Tan,
    Exp,
    Ln,
    Sqrt
  };

  static bool is_function(Op op) { return op >= Op::Sin; }
  static int precedence(Op op) {
    switch (op) {
      case Op::Add:
      case Op::Sub:
        return 1;
      case Op::Mul:
      case Op::Div:
        return 2;
      case Op::Neg:
      case Op::Plus:
        return 3;
      case Op::Pow:
        return 4;
      default:
        return 0;
    }
  }

  void skip_spaces() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }

  // digits [. digits] [e [+-] digits], at least one digit in the mantissa.
  bool number() {
    const std::size_t start = pos_;
    std::size_t digits = 0;
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_, ++digits;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_, ++digits;
    }
    if (digits == 0) return false;
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      std::size_t p = pos_ + 1;
      if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
      if (p == s_.size() || !is_digit(s_[p])) return false;
      while (p < s_.size() && is_digit(s_[p])) ++p;
      pos_ = p;
    }
    double v = 0.0;
    const auto r = std::from_chars(s_.data() + start, s_.data() + pos_, v);
    if (r.ec == std::errc::result_out_of_range) {
      // Literals past the double range round to infinity or zero, as strtod does.
      v = std::strtod(std::string(s_.substr(start, pos_ - start)).c_str(), nullptr);
    } else if (r.ec != std::errc() || r.ptr != s_.data() + pos_) {
      return false;
    }
    values_.push_back(v);
    return true;
  }

  // `pi`, the non-finite literals, or a function name followed by `(`.
  bool word(bool& want_operand) {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && (is_alpha(s_[pos_]) || is_digit(s_[pos_]))) ++pos_;
    const std::string_view w = s_.substr(start, pos_ - start);
    if (w == "pi" || w == "PI") return push_value(std::numbers::pi, want_operand);
    const std::string lw = ascii_lower(w);
    if (lw == "inf" || lw == "infinity") return push_value(INFINITY, want_operand);
    if (lw == "nan") return push_value(NAN, want_operand);
    static constexpr std::pair<std::string_view, Op> kFunctions[] = {
        {"sin", Op::Sin}, {"cos", Op::Cos}, {"tan", Op::Tan},
        {"exp", Op::Exp}, {"ln", Op::Ln},   {"sqrt", Op::Sqrt}};
    for (const auto& [name, op] : kFunctions) {
      if (w != name) continue;
      skip_spaces();
      if (pos_ == s_.size() || s_[pos_] != '(') return false;
      ++pos_;
      ops_.push_back(op);
      ops_.push_back(Op::Open);
      return true;
    }
    return false;
  }

  bool push_value(double v, bool& want_operand) {
    values_.push_back(v);
    want_operand = false;
    return true;
  }

  // Applies stacked operators that bind at least as tightly as the incoming binary operator.
  bool reduce_for(Op incoming) {
    const int p = precedence(incoming);
    while (!ops_.empty()) {
      const Op top = ops_.back();
      if (top == Op::Open || is_function(top)) break;
      const int q = precedence(top);
      if (q < p || (q == p && incoming == Op::Pow)) break;
      if (!apply(top)) return false;
      ops_.pop_back();
    }
    return true;
  }

  bool close_group() {
    while (!ops_.empty() && ops_.back() != Op::Open) {
      if (!apply(ops_.back())) return false;
      ops_.pop_back();
    }
    if (ops_.empty()) return false;  // `)` without `(`
    ops_.pop_back();
    if (!ops_.empty() && is_function(ops_.back())) {
      if (!apply(ops_.back())) return false;
      ops_.pop_back();
    }
    return true;
  }

  bool apply(Op op) {
    if (values_.empty()) return false;
    double& x = values_.back();
    switch (op) {
      case Op::Neg:
        x = -x;
        return true;
      case Op::Plus:
        return true;
      case Op::Sin:
        x = std::sin(x);
        return true;
      case Op::Cos:
        x = std::cos(x);
        return true;
      case Op::Tan:
        x = std::tan(x);
        return true;
      case Op::Exp:
        x = std::exp(x);
        return true;
      case Op::Ln:
        x = std::log(x);
        return true;
      case Op::Sqrt:
        x = std::sqrt(x);
        return true;
      default:
        break;
    }
    if (values_.size() < 2) return false;
    const double y = values_.back();
    values_.pop_back();
    double& l = values_.back();
    switch (op) {
      case Op::Add:
        l = l + y;
        break;
      case Op::Sub:
        l = l - y;
        break;
      case Op::Mul:
        l = l * y;
        break;
      case Op::Div:
        l = l / y;
        break;  // IEEE: pi/0 is +inf
      case Op::Pow:
        l = std::pow(l, y);
        break;
      default:
        return false;
    }
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<double> values_;
  std::vector<Op> ops_;
};

}  // namespace

double eval_param(std::string_view text) { return eval_simple_expr(text).value_or(0.0); }

std::optional<double> eval_simple_expr(std::string_view text) {
  return ExprEvaluator(trim(text)).run();
}

}  // namespace ov_ir
