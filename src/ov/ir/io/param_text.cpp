// Writing and reading expression text; reading keeps operands on a stack of its own, so hostile
// nesting costs no native stack.
#include "ov/ir/io/param_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "ov/common/errors.h"

namespace ov_ir {
namespace {

using Op = ParameterExpr::Op;

// As deep as the binary saving form reads.
constexpr std::size_t kMaxDepth = 2000;

// Both directions use this table: writing maps an Op to its token, and parsing looks a token up
// among these eight by a linear search.
constexpr std::array<std::pair<std::string_view, Op>, 8> kOps = {{{"+", Op::Add},
                                                                  {"-", Op::Sub},
                                                                  {"*", Op::Mul},
                                                                  {"/", Op::Div},
                                                                  {"neg", Op::Neg},
                                                                  {"sin", Op::Sin},
                                                                  {"cos", Op::Cos},
                                                                  {"exp", Op::Exp}}};

// Every NaN is written as plain "nan", whatever its sign bit. The number written by to_chars is
// the shortest text that reads back to the same double, so 0.25 stays "0.25".
void write_number(double v, std::string& out) {
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  char buf[40];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);  // shortest exact form; inf
}

// Writes postfix: the operands first, then the operator. Separate adds a space only when something
// is already written, so there is no leading space and exactly one space between tokens, the
// spacing the parser demands. For example, 2 * theta gives "2", then " 'theta'", then " *".
void write(const Parameter& p, std::string& out) {
  const auto separate = [&] {
    if (!out.empty()) out.push_back(' ');
  };
  switch (p.kind()) {
    case Parameter::Kind::Const:
      separate();
      write_number(p.const_value(), out);
      return;
    case Parameter::Kind::Variable:
      separate();
      out.push_back('\'');
      for (const char c : p.var().name) {
        if (c == '\'' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      out.push_back('\'');
      return;
    case Parameter::Kind::Expr:
      break;
  }
  const ParameterExpr& e = p.expression();
  write(e.left(), out);
  if (e.binary()) write(e.right(), out);
  separate();
  // Only one entry matches e.op(), so exactly one name is appended.
  for (const auto& [name, op] : kOps) {
    if (op == e.op()) out.append(name);
  }
}

// Shows at most the first 60 characters of the text, with "..." when it is cut.
[[noreturn]] void refuse(std::string_view text, std::string_view why) {
  const std::string_view shown = text.substr(0, 60);
  throw ov::ValueError(
      fmt::format("expression '{}{}' {}", shown, shown.size() < text.size() ? "..." : "", why));
}

}  // namespace

std::string parameter_text(const Parameter& p) {
  std::string out;
  write(p, out);
  return out;
}

// Parses without recursion. Constants and variables have depth 0, and an operator's result is one
// deeper than its deepest operand. Empty text skips the loop and is refused as empty.
Parameter parse_parameter_text(std::string_view text) {
  std::vector<std::pair<Parameter, std::size_t>> stack;  // operands with their depth
  std::size_t i = 0;
  while (i < text.size()) {
    // Each token after the first consumes exactly one preceding space. A double or trailing space
    // leaves an empty token, which is refused below as unknown.
    if (i > 0) {
      if (text[i] != ' ') refuse(text, "has tokens not separated by one space");
      ++i;
    }
    if (i < text.size() && text[i] == '\'') {
      std::string name;
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        // A backslash keeps the next character whatever it is. A backslash at the very end leaves
        // i at the end, which reports an unclosed quote.
        if (text[i] == '\\' && ++i == text.size()) break;
        name.push_back(text[i]);
      }
      if (i == text.size()) refuse(text, "has an unclosed quote");
      if (name.empty()) refuse(text, "names a variable without a name");
      ++i;
      stack.emplace_back(Parameter::variable(std::move(name), 0), 0);
      continue;
    }
    const std::size_t end = std::min(text.find(' ', i), text.size());
    const std::string_view token = text.substr(i, end - i);
    i = end;
    const auto op =
        std::find_if(kOps.begin(), kOps.end(), [&](const auto& o) { return o.first == token; });
    if (op == kOps.end()) {
      double v = 0.0;
      // from_chars accepts "nan", "inf" and "-inf" but not a leading '+'. The end-pointer check
      // refuses trailing characters, as in "nan)".
      const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
      if (token.empty() || ec != std::errc() || ptr != token.data() + token.size()) {
        refuse(text, fmt::format("has an unknown token '{}'", token));
      }
      stack.emplace_back(Parameter::constant(v), 0);
      continue;
    }
    // Every op that compares at or below Op::Div takes two operands; the rest take one.
    const bool binary = op->second <= Op::Div;
    if (stack.size() < (binary ? 2u : 1u))
      refuse(text, fmt::format("lacks an operand of '{}'", token));
    // The top of the stack is the right operand, since it was pushed last. For "1 2 -" this gives
    // a = 2 and left = 1, so the result is 1 - 2.
    auto [a, da] = std::move(stack.back());
    stack.pop_back();
    std::size_t depth = da + 1;
    Parameter e;
    if (binary) {
      auto [left, dl] = std::move(stack.back());
      stack.pop_back();
      depth = std::max(depth, dl + 1);
      e = Parameter::expr(ParameterExpr(op->second, std::move(left), std::move(a)));
    } else {
      e = Parameter::expr(ParameterExpr(op->second, std::move(a)));
    }
    if (depth > kMaxDepth) refuse(text, "nests too deeply");
    stack.emplace_back(std::move(e), depth);
  }
  // A well-formed text leaves exactly one operand. "1 2" leaves two and is refused.
  if (stack.size() != 1)
    refuse(text, stack.empty() ? "is empty" : "leaves operands without an operator");
  return std::move(stack.back().first);
}

}  // namespace ov_ir
