// Angle expressions of the OpenQASM reader: numbers, `pi`, parameters, arithmetic and the six
// functions of the language, compiled by shunting-yard into postfix steps.
#include "ov/ir/io/angle_expr.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "ov/ir/circuit/op_type.h"

namespace ov_ir {
namespace {

using namespace qasm_text;
using Code = AngleExpr::Code;

// What waits on the operator stack: an operator, a group's `(`, or a function awaiting its
// group. Precedence: + - (left) < * / (left) < unary + - < ^ (right).
enum class Op : std::uint8_t {
  // The order matters: emit treats Add..Div and Pow as binary, and is_function takes everything
  // from Sin on.
  Add,
  Sub,
  Mul,
  Div,
  Neg,
  Plus,
  Pow,
  // Marks a group's start on the stack and is never emitted.
  Open,
  Sin,
  Cos,
  Tan,
  Exp,
  Ln,
  Sqrt
};

// Relies on the functions being the last enumerators.
bool is_function(Op op) { return op >= Op::Sin; }

// Open and functions get 0, but reduce_for stops at them before comparing.
int precedence(Op op) {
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

// The default case serves Sqrt; Plus and Open never get here, since emit drops Plus and Open is
// never emitted.
Code code_of(Op op) {
  switch (op) {
    case Op::Add:
      return Code::Add;
    case Op::Sub:
      return Code::Sub;
    case Op::Mul:
      return Code::Mul;
    case Op::Div:
      return Code::Div;
    case Op::Pow:
      return Code::Pow;
    case Op::Neg:
      return Code::Neg;
    case Op::Sin:
      return Code::Sin;
    case Op::Cos:
      return Code::Cos;
    case Op::Tan:
      return Code::Tan;
    case Op::Exp:
      return Code::Exp;
    case Op::Ln:
      return Code::Ln;
    default:
      return Code::Sqrt;
  }
}

// Borrows the reader's scratch operator stack and the output vector, clearing both so the buffers
// are reused across reads. depth_ counts the values the emitted steps would leave on the
// evaluation stack, so malformed text fails here rather than when evaluated.
class Compiler {
 public:
  Compiler(Cursor& c, const NameIndex& params, std::vector<std::uint8_t>& ops,
           std::vector<AngleExpr::Step>& out)
      : c_(c), params_(params), ops_(ops), out_(out) {
    ops_.clear();
    out_.clear();
  }

  // Alternates between expecting an operand and expecting an operator. It stops without consuming
  // at the end, at a top-level ',' or at an unmatched ')', leaving those to the caller. Example:
  // "-pi/2" pushes Neg, emits pi, and on '/' reduces Neg (3 ≥ 2). Then 2 is emitted and Div at the
  // end, giving pi Neg 2 Div.
  bool run() {
    bool want_operand = true;
    std::size_t open_groups = 0;
    while (true) {
      const char ch = c_.peek();
      if (c_.at_end()) break;
      if (want_operand) {
        // In operand position a sign is unary.
        if (ch == '+' || ch == '-') {
          c_.advance(1);
          push(ch == '-' ? Op::Neg : Op::Plus);
        } else if (ch == '(') {
          c_.advance(1);
          push(Op::Open);
          ++open_groups;
        } else if (is_digit(ch) || ch == '.') {
          if (!number()) return false;
          want_operand = false;
        } else if (is_alpha(ch)) {
          // word sets want_operand itself: false after a value, true after a function name and its
          // '('.
          if (!word(want_operand, open_groups)) return false;
        } else {
          return false;
        }
        continue;
      }
      // A top-level comma ends this argument and is left for the caller.
      if (ch == ',' && open_groups == 0) break;
      if (ch == ')') {
        if (open_groups == 0) break;  // closes the caller's list
        c_.advance(1);
        --open_groups;
        if (!close_group()) return false;
        continue;
      }
      // Any other character maps to Open, used here only to mean "not an operator".
      const Op op = ch == '+'   ? Op::Add
                    : ch == '-' ? Op::Sub
                    : ch == '*' ? Op::Mul
                    : ch == '/' ? Op::Div
                    : ch == '^' ? Op::Pow
                                : Op::Open;
      if (op == Op::Open) return false;
      c_.advance(1);
      if (!reduce_for(op)) return false;
      push(op);
      want_operand = true;
    }
    if (want_operand) return false;  // empty text or a dangling operator
    // An Open or function still stacked at the end means a '(' was never closed.
    while (!ops_.empty()) {
      const Op top = static_cast<Op>(ops_.back());
      if (top == Op::Open || is_function(top)) return false;
      if (!emit(top)) return false;
      ops_.pop_back();
    }
    // The steps must leave exactly one value.
    return depth_ == 1;
  }

 private:
  void push(Op op) { ops_.push_back(static_cast<std::uint8_t>(op)); }

  // from_chars must consume the whole literal, or the number is rejected.
  bool number() {
    const std::string_view text = c_.number_text();
    if (text.empty()) return false;
    double v = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
      // Literals past the double range round to infinity or zero, as strtod does.
      v = std::strtod(std::string(text).c_str(), nullptr);
    } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
      return false;
    }
    return value(AngleExpr::Step{Code::Number, 0, v});
  }

  // A parameter, `pi`, a non-finite literal, or a function name followed by `(`. Parameters
  // come first: a definition that names one `nan` means its parameter.
  bool word(bool& want_operand, std::size_t& open_groups) {
    const std::string_view w = c_.identifier();
    want_operand = false;
    // Parameter names are tried before pi, inf, nan and the functions.
    if (const auto i = params_.find(w)) return value(AngleExpr::Step{Code::Param, *i, 0.0});
    if (w == "pi" || w == "PI") return value(AngleExpr::Step{Code::Number, 0, std::numbers::pi});
    const std::string lw = ascii_lower(w);
    // inf and nan match in any case, while pi has only two spellings.
    if (lw == "inf" || lw == "infinity") return value(AngleExpr::Step{Code::Number, 0, INFINITY});
    if (lw == "nan") return value(AngleExpr::Step{Code::Number, 0, NAN});
    static constexpr std::pair<std::string_view, Op> kFunctions[] = {
        {"sin", Op::Sin}, {"cos", Op::Cos}, {"tan", Op::Tan},
        {"exp", Op::Exp}, {"ln", Op::Ln},   {"sqrt", Op::Sqrt}};
    for (const auto& [name, op] : kFunctions) {
      if (w != name) continue;
      // The function is pushed under its Open, so close_group emits it after its argument: sin(x)
      // compiles to x Sin.
      if (!c_.accept('(')) return false;
      push(op);
      push(Op::Open);
      ++open_groups;
      want_operand = true;
      return true;
    }
    return false;
  }

  bool value(AngleExpr::Step step) {
    out_.push_back(step);
    ++depth_;
    return true;
  }

  // Emits stacked operators that bind at least as tightly as the incoming binary operator.
  bool reduce_for(Op incoming) {
    const int p = precedence(incoming);
    while (!ops_.empty()) {
      const Op top = static_cast<Op>(ops_.back());
      if (top == Op::Open || is_function(top)) break;
      const int q = precedence(top);
      if (q < p || (q == p && incoming == Op::Pow)) break;
      if (!emit(top)) return false;
      ops_.pop_back();
    }
    return true;
  }

  // Emits down to the matching Open, removes it, and then applies a function waiting beneath it.
  bool close_group() {
    while (!ops_.empty() && static_cast<Op>(ops_.back()) != Op::Open) {
      if (!emit(static_cast<Op>(ops_.back()))) return false;
      ops_.pop_back();
    }
    if (ops_.empty()) return false;
    ops_.pop_back();
    if (!ops_.empty() && is_function(static_cast<Op>(ops_.back()))) {
      if (!emit(static_cast<Op>(ops_.back()))) return false;
      ops_.pop_back();
    }
    return true;
  }

  // A unary op needs one value; a binary op needs two and leaves one fewer. Plus emits nothing, so
  // +x compiles to x.
  bool emit(Op op) {
    if (depth_ == 0) return false;
    if (op == Op::Plus) return true;
    const bool binary = op <= Op::Div || op == Op::Pow;
    if (binary) {
      if (depth_ < 2) return false;
      --depth_;
    }
    out_.push_back(AngleExpr::Step{code_of(op)});
    return true;
  }

  Cursor& c_;
  const NameIndex& params_;
  std::vector<std::uint8_t>& ops_;
  std::vector<AngleExpr::Step>& out_;
  std::size_t depth_ = 0;  // values the steps so far leave on the stack
};

}  // namespace

// A stack machine that trusts the Compiler's depth checks, so back() is never taken on an empty
// stack. Unary codes replace the top in place; binary codes pop the right operand and combine it
// into the left. Only Pow reaches the last default.
double AngleExpr::evaluate_steps(std::span<const Step> steps, std::span<const double> params,
                                 std::vector<double>& stack) {
  stack.clear();
  for (const Step& s : steps) {
    if (s.code == Code::Number) {
      stack.push_back(s.value);
      continue;
    }
    if (s.code == Code::Param) {
      stack.push_back(params[s.index]);
      continue;
    }
    double& x = stack.back();
    switch (s.code) {
      case Code::Neg:
        x = -x;
        continue;
      case Code::Sin:
        x = std::sin(x);
        continue;
      case Code::Cos:
        x = std::cos(x);
        continue;
      case Code::Tan:
        x = std::tan(x);
        continue;
      case Code::Exp:
        x = std::exp(x);
        continue;
      case Code::Ln:
        x = std::log(x);
        continue;
      case Code::Sqrt:
        x = std::sqrt(x);
        continue;
      default:
        break;
    }
    const double y = stack.back();
    stack.pop_back();
    double& l = stack.back();
    switch (s.code) {
      case Code::Add:
        l = l + y;
        break;
      case Code::Sub:
        l = l - y;
        break;
      case Code::Mul:
        l = l * y;
        break;
      case Code::Div:
        l = l / y;  // IEEE: pi/0 is +inf
        break;
      default:
        l = std::pow(l, y);
        break;
    }
  }
  return stack.back();
}

// ops_ is reused as scratch by every read.
bool AngleReader::read(Cursor& cursor, const NameIndex& params, std::vector<AngleExpr::Step>& out) {
  return Compiler(cursor, params, ops_, out).run();
}

// With no parameters, any identifier other than pi, inf, nan or a function name fails.
std::optional<double> AngleReader::read_value(Cursor& cursor) {
  static const NameIndex kNoParams;
  if (!read(cursor, kNoParams, steps_)) return std::nullopt;
  return AngleExpr::evaluate_steps(steps_, {}, stack_);
}

// Unreadable text gives 0.0.
double eval_param(std::string_view text) { return eval_simple_expr(text).value_or(0.0); }

// The cursor must be at the end, so "pi,1", where the compiler stops at the comma, fails here.
std::optional<double> eval_simple_expr(std::string_view text) {
  Cursor cursor(text);
  AngleReader reader;
  const auto v = reader.read_value(cursor);
  if (!v || !cursor.at_end()) return std::nullopt;
  return v;
}

}  // namespace ov_ir
