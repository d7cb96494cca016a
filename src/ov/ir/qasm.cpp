// OpenQASM 2 reader (one forward scan, line by line, plain string handling) and OpenQASM 3 writer.
#include "ov/ir/qasm.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <unordered_map>

#include "ov/common/errors.h"

namespace ov_ir {
namespace {

// ---- text helpers ----

// Byte length of the Unicode white-space character starting at s[i] (UTF-8), or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Reads byte s[i + k] as unsigned so the 0x80-and-above comparisons work whatever the signedness
  // of char. It does no bounds check, so every multi-byte test below first checks `left`. Callers
  // pass i < s.size().
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  const unsigned char c = b(0);
  // The ASCII space and bytes 9 to 13 (tab, line feed, vertical tab, form feed, carriage return)
  // are each one byte long.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Every other ASCII byte, every continuation byte and the lead bytes 0xC0 and 0xC1 start none of
  // the listed space characters.
  if (c < 0xC2) return 0;
  if (c == 0xC2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  // All remaining cases are three-byte sequences, so a shorter tail cannot match.
  if (left < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80) {                          // U+2000..200A, U+2028, U+2029, U+202F
    const unsigned char t = b(2);
    return (t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF ? 3 : 0;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Byte length of a white-space character that ends exactly at s[end), or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  // Walks back at most three bytes, the longest sequence space_at accepts, and never before the
  // start of the string.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    const std::size_t start = end - len;
    // Only a lead byte can start a character; continuation bytes are 10xxxxxx.
    if ((static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) continue;
    // The first lead byte found decides: the character starting there must be a space whose length
    // reaches exactly to end. Example: for "a" followed by C2 A0 with end = 3, len 1 lands on the
    // continuation byte A0, len 2 finds the lead C2, space_at gives 2, so 2 is returned.
    return space_at(s, start) == len ? len : 0;
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  // Strips leading spaces one character at a time, so a multi-byte space is removed whole or not
  // at all.
  while (begin < end) {
    const std::size_t n = space_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  // The end > begin bound keeps the trailing pass from crossing what the leading pass removed; an
  // all-space input gives an empty view.
  while (end > begin) {
    const std::size_t n = space_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

enum class IndexRead { Ok, Overflow, NotIndex };

// `+`? digits, nothing else; Overflow when the digits do not fit 64 bits.
IndexRead read_index(std::string_view s, std::uint64_t& out) {
  // std::from_chars for integers rejects a leading `+`, so it is dropped here first. Only one is
  // removed, so "++1" is NotIndex.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return IndexRead::NotIndex;
  // Checking every character first makes "12a" or "-1" NotIndex rather than a partial read, and
  // leaves overflow as the only way from_chars can fail below.
  for (char c : s) {
    if (!is_digit(c)) return IndexRead::NotIndex;
  }
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // Example: "18446744073709551616", one past the largest 64-bit value, gives Overflow.
  return r.ec == std::errc() ? IndexRead::Ok : IndexRead::Overflow;
}

// Text between the first `[` at or after `from` and the next `]`; `next` is just past the `]`.
std::optional<std::string_view> bracket_text(std::string_view s, std::size_t from,
                                             std::size_t* next = nullptr) {
  const std::size_t open = s.find('[', from);
  if (open == std::string_view::npos) return std::nullopt;
  // The search for `]` starts after the `[`, so "[]" yields an empty view, which read_index treats
  // as NotIndex.
  const std::size_t close = s.find(']', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  // `next` is written only on success, so a caller looping on it keeps its last position once no
  // bracket remains.
  if (next) *next = close + 1;
  return s.substr(open + 1, close - open - 1);
}

// ---- angle expressions ----

// Shunting-yard over explicit stacks, so nesting depth costs heap and never the call stack.
// Precedence: + - (left) < * / (left) < unary + - < ^ (right).
class ExprEvaluator {
 public:
  explicit ExprEvaluator(std::string_view s) : s_(s) {}

  // Alternates between expecting an operand and expecting an operator. Numbers go on values_ and
  // pending operators on ops_, and each apply replaces the top values with its result. Example:
  // for "-2^2", Neg is pushed, then 2. reduce_for(Pow) stops at Neg because 3 < 4, so Pow and 2
  // are pushed. The final drain applies Pow and then Neg, giving -4.
  std::optional<double> run() {
    bool want_operand = true;
    while (true) {
      skip_spaces();
      if (pos_ == s_.size()) break;
      const char c = s_[pos_];
      if (want_operand) {
        // In operand position `+` and `-` are unary; they wait on ops_ until a weaker binary
        // operator, a `)` or the end applies them.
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
          // A function name leaves want_operand true because its `(` has already been consumed and
          // an operand must follow; constants set it false through push_value.
          if (!word(want_operand)) return std::nullopt;
        } else {
          return std::nullopt;
        }
      } else {
        // A `)` completes an operand, so want_operand stays false after it.
        if (c == ')') {
          ++pos_;
          if (!close_group()) return std::nullopt;
        } else {
          // Open is not a binary operator, so it doubles as the marker for a character that is
          // none of the five.
          const Op op = c == '+'   ? Op::Add
                        : c == '-' ? Op::Sub
                        : c == '*' ? Op::Mul
                        : c == '/' ? Op::Div
                        : c == '^' ? Op::Pow
                                   : Op::Open;
          if (op == Op::Open) return std::nullopt;
          ++pos_;
          // Reducing before pushing keeps ops_ ordered so that everything below the new operator
          // binds less tightly, which close_group and the final drain rely on.
          if (!reduce_for(op)) return std::nullopt;
          ops_.push_back(op);
          want_operand = true;
        }
      }
    }
    if (want_operand) return std::nullopt;  // empty text or a dangling operator
    // Every pending operator is applied from the top. A remaining Open or function means a `(` was
    // never closed, as in "sin(1".
    while (!ops_.empty()) {
      if (ops_.back() == Op::Open || is_function(ops_.back())) return std::nullopt;
      if (!apply(ops_.back())) return std::nullopt;
      ops_.pop_back();
    }
    // A well-formed expression leaves exactly one value; anything else is refused rather than
    // returning a partial result.
    if (values_.size() != 1) return std::nullopt;
    return values_.back();
  }

 private:
  // The order matters: every kind from Sin on is a function, which is_function tests with a single
  // comparison.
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
  // Open and the functions get 0, but reduce_for stops at them before comparing precedence.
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

  // Only space and tab separate tokens here; other white space inside the expression makes run
  // fail.
  void skip_spaces() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }

  // digits [. digits] [e [+-] digits], at least one digit in the mantissa.
  bool number() {
    // Example: ".5" and "5." are accepted. "." fails for lack of digits, and "1e" or "1e+" fails
    // because an exponent needs a digit.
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
    // The ptr check makes sure from_chars consumed exactly the text the scan above delimited.
    const auto r = std::from_chars(s_.data() + start, s_.data() + pos_, v);
    // Example: "1e400" reads as +inf here instead of failing the expression.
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
    // `pi` matches only in these two spellings, while the non-finite literals below match
    // case-insensitively, so "Inf" and "NaN" are accepted but "Pi" is not.
    if (w == "pi" || w == "PI") return push_value(std::numbers::pi, want_operand);
    const std::string lw = ascii_lower(w);
    if (lw == "inf" || lw == "infinity") return push_value(INFINITY, want_operand);
    if (lw == "nan") return push_value(NAN, want_operand);
    static constexpr std::pair<std::string_view, Op> kFunctions[] = {
        {"sin", Op::Sin}, {"cos", Op::Cos}, {"tan", Op::Tan},
        {"exp", Op::Exp}, {"ln", Op::Ln},   {"sqrt", Op::Sqrt}};
    // Function names match exactly in lower case; an unknown word falls through to false and makes
    // the whole expression invalid.
    for (const auto& [name, op] : kFunctions) {
      if (w != name) continue;
      skip_spaces();
      // A function must be followed by `(`, after optional spaces; "sin 1" is refused.
      if (pos_ == s_.size() || s_[pos_] != '(') return false;
      ++pos_;
      // The function sits just below its Open, so close_group finds it right after popping the
      // Open and applies it to the group's value.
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
      // Equal precedence reduces for left-associative operators but not for `^`. So "2^3^2"
      // computes 3^2 first and gives 512, while "8-2-1" gives 5. Unary signs rank above `*`, so
      // "-2*3" negates before multiplying. In "2^-1" the Neg waits until the 1 is read, giving
      // 0.5.
      if (q < p || (q == p && incoming == Op::Pow)) break;
      if (!apply(top)) return false;
      ops_.pop_back();
    }
    return true;
  }

  bool close_group() {
    // Applies everything back to the nearest Open; reduce_for keeps these operators in evaluation
    // order.
    while (!ops_.empty() && ops_.back() != Op::Open) {
      if (!apply(ops_.back())) return false;
      ops_.pop_back();
    }
    // Example: "1)" reaches this with no Open left and fails.
    if (ops_.empty()) return false;  // `)` without `(`
    ops_.pop_back();
    // If the group belonged to a function call, the function applies to the group's single result
    // at once, so "sin(0)*2" multiplies sin(0) by 2.
    if (!ops_.empty() && is_function(ops_.back())) {
      if (!apply(ops_.back())) return false;
      ops_.pop_back();
    }
    return true;
  }

  bool apply(Op op) {
    // Every operator needs at least one value. This guard and the one below turn a short stack
    // into a parse failure instead of reading past values_.
    if (values_.empty()) return false;
    // One-operand operators rewrite the top value in place; x refers into values_, which is not
    // resized before these cases return.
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
    // Binary operators combine the two top values: the right operand is popped, and the left one,
    // now on top, receives the result.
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
        // Open or any other kind reaching here is reported as failure.
        return false;
    }
    return true;
  }

  // A view into the caller's text, which must outlive the evaluator. pos_ and the stacks are never
  // reset, so a second call to run starts at the end and returns nullopt.
  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<double> values_;
  std::vector<Op> ops_;
};

// ---- the reader ----

// Gate names of the reader. Case folding is ASCII-only: the one non-ASCII letter whose lower
// case is ASCII (KELVIN SIGN -> k) appears in no name here, so the lookup is the same.
const std::unordered_map<std::string_view, OpKind>& qasm2_names() {
  // Built once on first use. The keys are string literals, so the views stay valid. Several
  // spellings share a kind: u1 and p give P, u3 and u give U, and cphase and cr1 give CP.
  static const std::unordered_map<std::string_view, OpKind> table = {
      {"h", OpKind::H},         {"x", OpKind::X},
      {"y", OpKind::Y},         {"z", OpKind::Z},
      {"s", OpKind::S},         {"sdg", OpKind::Sdg},
      {"t", OpKind::T},         {"tdg", OpKind::Tdg},
      {"sx", OpKind::SX},       {"sxdg", OpKind::SXdg},
      {"id", OpKind::Id},       {"rx", OpKind::Rx},
      {"ry", OpKind::Ry},       {"rz", OpKind::Rz},
      {"r1", OpKind::R1},       {"p", OpKind::P},
      {"u1", OpKind::P},        {"u", OpKind::U},
      {"u3", OpKind::U},        {"cx", OpKind::CNOT},
      {"cnot", OpKind::CNOT},   {"cz", OpKind::CZ},
      {"cy", OpKind::CY},       {"swap", OpKind::SWAP},
      {"iswap", OpKind::ISWAP}, {"ecr", OpKind::ECR},
      {"rzz", OpKind::Rzz},     {"rxx", OpKind::Rxx},
      {"ryy", OpKind::Ryy},     {"crx", OpKind::CRx},
      {"crz", OpKind::CRz},     {"cp", OpKind::CP},
      {"cphase", OpKind::CP},   {"cr1", OpKind::CP},
      {"ccx", OpKind::CCX},     {"toffoli", OpKind::CCX},
      {"cswap", OpKind::CSWAP}, {"barrier", OpKind::Barrier},
      {"reset", OpKind::Reset}, {"measure", OpKind::Measure},
  };
  return table;
}

// The scan keeps only the last declaration's operations and builds the DAG once at the end,
// so files that redeclare large registers pay for one allocation, not one per declaration.
using Register = QasmProgram;

std::string shorten(std::string_view s) {
  // Keeps error messages short: a 50-character index becomes its first 37 characters plus "...",
  // 40 in all.
  return s.size() <= 40 ? std::string(s) : std::string(s.substr(0, 37)) + "...";
}

[[noreturn]] void fail_line(std::size_t line, std::string_view what) {
  throw ov::ValueError(fmt::format("Could not parse QASM line {}: {}", line, what));
}

// Maps one operand index to its DAG qubit (the reader mirrors indices: k -> n-1-k).
std::optional<std::uint64_t> operand_qubit(std::string_view index_text, std::uint64_t n,
                                           std::size_t line, const char* what) {
  // Mirrors against n: with n = 5, index 0 maps to qubit 4 and index 4 to qubit 0.
  std::uint64_t k = 0;
  switch (read_index(index_text, k)) {
    case IndexRead::NotIndex:
      return std::nullopt;  // not a plain index: skipped
    case IndexRead::Overflow:
      // An index too large for 64 bits is treated as the largest value, so it fails the range
      // check with the same message as any other out-of-range index.
      k = UINT64_MAX;
      [[fallthrough]];
    case IndexRead::Ok:
      if (k >= n) {
        fail_line(line, fmt::format("{} index {} is outside the register of size {}", what,
                                    shorten(index_text), n));
      }
      return n - 1 - k;
  }
  // Reached only if read_index returns a value outside the three listed.
  return std::nullopt;
}

void read_measure(Register& reg, std::string_view operands, std::size_t line) {
  // Operands look like "q[1] -> c[0]"; without an arrow the whole text is the qubit side.
  const std::size_t arrow = operands.find("->");
  const std::string_view qside =
      arrow == std::string_view::npos ? operands : operands.substr(0, arrow);
  const auto qtext = bracket_text(qside, 0);
  if (!qtext) return;  // whole-register form
  const auto q = operand_qubit(*qtext, reg.n_qubits, line, "qubit");
  if (!q) return;
  // Without a readable classical index, the bit defaults to the measured DAG qubit. A classical
  // index is mirrored and range-checked against the qubit count, since the reader keeps no
  // classical register size.
  std::uint64_t bit = *q;
  if (arrow != std::string_view::npos) {
    if (const auto ctext = bracket_text(operands.substr(arrow + 2), 0)) {
      if (const auto c = operand_qubit(*ctext, reg.n_qubits, line, "classical bit")) bit = *c;
    }
  }
  // The single measured qubit is wrapped in a one-element array to form the span QubitList takes.
  const std::uint64_t wire[1] = {*q};
  reg.ops.push_back(QasmOp{OpKind::Measure, {}, QubitList(std::span(wire)), bit});
}

void read_gate(Register& reg, OpKind kind, const QasmStatement& st, std::size_t line,
               std::vector<std::uint64_t>& qubits) {
  // qubits is the caller's scratch vector, cleared for each statement so its capacity carries over
  // between lines.
  qubits.clear();
  std::size_t from = 0, next = 0;
  // Reads every bracket in order; a bracket whose text is not a plain index, such as q[i], is
  // skipped without error.
  while (const auto text = bracket_text(st.operands, from, &next)) {
    from = next;
    if (const auto q = operand_qubit(*text, reg.n_qubits, line, "qubit")) qubits.push_back(*q);
  }
  if (qubits.empty()) return;  // whole-register or unreadable operands
  const std::uint32_t arity = kind_arity(kind);
  // Barrier accepts any number of qubits; every other kind must name exactly its arity, so "cx
  // q[0]" fails.
  if (kind != OpKind::Barrier && arity != qubits.size()) {
    fail_line(line, fmt::format("'{}' acts on {} qubit(s), got {}", st.name, arity, qubits.size()));
  }
  const auto duplicate = [&](std::uint64_t q) {
    // The message maps the DAG qubit back to the index as written in the file.
    fail_line(line, fmt::format("qubit index {} is named twice", reg.n_qubits - 1 - q));
  };
  // For at most eight qubits the pairwise check costs at most 28 comparisons and needs no copy.
  if (qubits.size() <= 8) {
    for (std::size_t i = 0; i < qubits.size(); ++i) {
      for (std::size_t j = i + 1; j < qubits.size(); ++j) {
        if (qubits[i] == qubits[j]) duplicate(qubits[i]);
      }
    }
  } else {
    // Barriers can name many qubits; sort a copy instead of comparing every pair.
    std::vector<std::uint64_t> sorted = qubits;
    std::sort(sorted.begin(), sorted.end());
    if (const auto dup = std::adjacent_find(sorted.begin(), sorted.end()); dup != sorted.end()) {
      duplicate(*dup);
    }
  }
  // angles starts zeroed. Up to three evaluated parameters are copied in; extras are dropped and
  // missing ones stay 0.0.
  QasmOp& op = reg.ops.emplace_back(QasmOp{kind, {}, QubitList(std::span(qubits)), 0});
  std::copy_n(st.params.begin(), std::min<std::size_t>(st.params.size(), 3), op.angles.begin());
}

}  // namespace

// Example: "pi/2" gives about 1.5708, while "theta" or "" gives 0.0 with no error.
double eval_param(std::string_view text) { return eval_simple_expr(text).value_or(0.0); }

std::optional<double> eval_simple_expr(std::string_view text) {
  return ExprEvaluator(trim(text)).run();
}

std::optional<std::uint64_t> parse_bracket_size(std::string_view text) {
  // Example: "qreg q[5];" gives 5 and "q[+3]" gives 3, while "q[n]" or "q[-1]" gives nullopt.
  const auto inner = bracket_text(text, 0);
  std::uint64_t v = 0;
  if (!inner || read_index(*inner, v) != IndexRead::Ok) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> parse_first_bracket_index(std::string_view text) {
  // Gives the same result as parse_bracket_size: the first bracket's unsigned index.
  return parse_bracket_size(text);
}

std::optional<QasmStatement> split_qasm2_line(std::string_view st) {
  QasmStatement out;
  const std::size_t open = st.find('(');
  if (open != std::string_view::npos) {
    // The last `)` closes the parameter list, so nested parentheses in an angle, as in
    // "rz(sin(pi/2)) q[0]", stay inside the parameter text.
    const std::size_t close = st.rfind(')');
    if (close == std::string_view::npos || close < open) return std::nullopt;
    out.name = ascii_lower(trim(st.substr(0, open)));
    std::string_view params = st.substr(open + 1, close - open - 1);
    // Each comma-separated piece becomes one parameter. The loop runs at least once, so "()"
    // yields a single 0.0 parameter.
    while (true) {
      const std::size_t comma = params.find(',');
      out.params.push_back(eval_param(params.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      params.remove_prefix(comma + 1);
    }
    out.operands = trim(st.substr(close + 1));
    return out;
  }
  // Without parentheses the name runs to the first white-space character. "h q[0]" gives name "h"
  // and operands "q[0]"; a line with no space, such as "barrier", is refused.
  std::size_t i = 0;
  while (i < st.size() && space_at(st, i) == 0) ++i;
  if (i == st.size()) return std::nullopt;  // a bare word
  // Names are lower-cased so "CX" finds the same entry as "cx".
  out.name = ascii_lower(st.substr(0, i));
  out.operands = trim(st.substr(i));
  return out;
}

QasmProgram scan_qasm2(std::string_view text) {
  std::optional<Register> reg;
  const auto& names = qasm2_names();
  std::vector<std::uint64_t> scratch;
  // Roughly one operation per line; reserving avoids moving every operation as the list grows.
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  std::size_t line_no = 0;
  // Using <= also processes the text after the last newline, including an empty final line.
  // Setting pos to end + 1 past the last line ends the loop.
  for (std::size_t pos = 0; pos <= text.size();) {
    ++line_no;
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Removes the carriage return of a CRLF line ending before trimming.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty()) continue;
    if ((line.size() >= 2 && line.starts_with("//")) || line.starts_with("OPENQASM") ||
        line.starts_with("include")) {
      continue;
    }
    // Each valid declaration starts a fresh register and drops the operations read for the
    // previous one. An unreadable size clears the register, so later statements are skipped until
    // the next valid declaration.
    if (line.starts_with("qreg") || line.starts_with("qubit[")) {
      const auto n = parse_bracket_size(line);
      if (n) {
        reg.emplace();
        reg->n_qubits = *n;
        // A statement takes at least six bytes, which bounds the guess for files of blank lines.
        reg->ops.reserve(std::min(lines - line_no, (text.size() - std::min(pos, text.size())) / 6));
      } else {
        reg.reset();
      }
      continue;
    }
    // Statements before the first register, or after an unreadable declaration, are ignored.
    if (!reg) continue;
    while (!line.empty() && line.back() == ';') line.remove_suffix(1);
    const auto st = split_qasm2_line(trim(line));
    if (!st) continue;
    const auto it = names.find(st->name);
    // Names outside the table, such as creg or gate, are skipped without error.
    if (it == names.end()) continue;
    if (it->second == OpKind::Measure) {
      read_measure(*reg, st->operands, line_no);
    } else {
      read_gate(*reg, it->second, *st, line_no, scratch);
    }
  }
  // Also raised when the last declaration could not be read.
  if (!reg) throw ov::ValueError("Could not parse QASM: no qubit declaration found");
  return std::move(*reg);
}

QuantumDAG QasmProgram::to_dag() const {
  // The DAG gets as many classical bits as qubits, matching the reader, which checks classical
  // indices against the qubit count.
  QuantumDAG dag(n_qubits, n_qubits);
  // One node per operation, and each wire it joins adds one edge net; growing the graph once
  // avoids moving every node as it fills.
  std::size_t wires = 0;
  for (const auto& op : ops) wires += op.qubits.size();
  // Example: 3 qubits and 4 operations touching 6 qubits in all reserve 10 nodes and 9 edges.
  dag.graph().reserve(2 * n_qubits + ops.size(), n_qubits + wires);
  for (const auto& op : ops) {
    if (op.kind == OpKind::Measure) {
      // A measurement takes its single qubit and the bit chosen by read_measure.
      dag.add_measure(op.qubits[0], op.cbit);
    } else {
      // All three angle slots are wrapped as constants whatever the kind uses; slots that were not
      // read hold 0.0.
      const std::array<Parameter, 3> angles = {Parameter::constant(op.angles[0]),
                                               Parameter::constant(op.angles[1]),
                                               Parameter::constant(op.angles[2])};
      dag.add_op(OpType(op.kind, angles), op.qubits);
    }
  }
  return dag;
}

// ---- the writer ----

std::string format_angle(double v) {
  // These are spelled as words because fixed notation has no digits for them; the reader accepts
  // "inf" and "NaN" case-insensitively.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Fixed notation without a precision is the shortest form that reads back exactly; the
  // smallest subnormal needs about 330 characters.
  char buf[512];
  // Example: 0.5 gives "0.5", and 1e20 gives "100000000000000000000" rather than an exponent form.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

namespace {

void put(fmt::memory_buffer& out, std::string_view s) { out.append(s.data(), s.data() + s.size()); }

struct Spelling {
  std::string_view name;  // empty: no faithful spelling, written as a comment
  // The number of qubits written; any further qubits in a node are not printed.
  std::uint32_t operands;
  bool defined;  // needs a gate definition (absent from the standard library)
};

// Kinds with the same meaning share a spelling: both R1 and P write "p". Barrier and Measure fall
// to the default, but write_op handles them before asking here.
Spelling spelling(OpKind k) {
  switch (k) {
    case OpKind::H:
      return {"h", 1, false};
    case OpKind::X:
      return {"x", 1, false};
    case OpKind::Y:
      return {"y", 1, false};
    case OpKind::Z:
      return {"z", 1, false};
    case OpKind::S:
      return {"s", 1, false};
    case OpKind::Sdg:
      return {"sdg", 1, false};
    case OpKind::T:
      return {"t", 1, false};
    case OpKind::Tdg:
      return {"tdg", 1, false};
    case OpKind::SX:
      return {"sx", 1, false};
    case OpKind::SXdg:
      return {"sxdg", 1, true};
    case OpKind::Id:
      return {"id", 1, false};
    case OpKind::Rx:
      return {"rx", 1, false};
    case OpKind::Ry:
      return {"ry", 1, false};
    case OpKind::Rz:
      return {"rz", 1, false};
    case OpKind::R1:
      return {"p", 1, false};
    case OpKind::U:
      return {"U", 1, false};
    case OpKind::P:
      return {"p", 1, false};
    case OpKind::CNOT:
      return {"cx", 2, false};
    case OpKind::CZ:
      return {"cz", 2, false};
    case OpKind::CY:
      return {"cy", 2, false};
    case OpKind::SWAP:
      return {"swap", 2, false};
    case OpKind::ISWAP:
      return {"iswap", 2, true};
    case OpKind::ECR:
      return {"ecr", 2, true};
    case OpKind::Rzz:
      return {"rzz", 2, true};
    case OpKind::Rxx:
      return {"rxx", 2, true};
    case OpKind::Ryy:
      return {"ryy", 2, true};
    case OpKind::CRx:
      return {"crx", 2, false};
    case OpKind::CRz:
      return {"crz", 2, false};
    case OpKind::CP:
      return {"cp", 2, false};
    case OpKind::CCX:
      return {"ccx", 3, false};
    case OpKind::CSWAP:
      return {"cswap", 3, false};
    case OpKind::Reset:
      return {"reset", 1, false};
    default:
      return {"", 0, false};
  }
}

// Definitions of the kinds the standard library lacks, exact to the global phase.
std::string_view definition(OpKind k) {
  // to_qasm3 emits the returned text once per used kind, ahead of the register declarations.
  switch (k) {
    case OpKind::SXdg:
      return "gate sxdg a { s a; h a; s a; gphase(-pi/4); }\n";
    case OpKind::ISWAP:
      return "gate iswap a, b { s a; s b; h a; cx a, b; cx b, a; h b; }\n";
    case OpKind::ECR:
      return "gate ecr a, b { s a; sx b; cx a, b; x a; gphase(-pi/4); }\n";
    case OpKind::Rzz:
      return "gate rzz(theta) a, b { cx a, b; rz(theta) b; cx a, b; }\n";
    case OpKind::Rxx:
      return "gate rxx(theta) a, b { h a; h b; cx a, b; rz(theta) b; cx a, b; h a; h b; }\n";
    case OpKind::Ryy:
      return "gate ryy(theta) a, b { rx(pi/2) a; rx(pi/2) b; cx a, b; rz(theta) b; cx a, b; "
             "rx(-pi/2) a; rx(-pi/2) b; }\n";
    // Only kinds flagged defined in spelling are asked for, and each of those has text above.
    default:
      return "";
  }
}

// used records which defined gates appeared, so their definitions can be written once in the
// header.
void write_op(fmt::memory_buffer& out, const QuantumOp& node, std::array<bool, kNumOpKinds>& used) {
  const auto& op = node.op_type;
  const OpKind k = op.kind();
  const auto q = [&](std::uint32_t i) { return node.qubits[i]; };
  if (k == OpKind::Barrier) {
    // A barrier is written without operands, whatever qubits it joined.
    fmt::format_to(std::back_inserter(out), "barrier;\n");
    return;
  }
  if (k == OpKind::Measure && !node.qubits.empty()) {
    // With a classical bit, the result is assigned, as in "c[0] = measure q[2];". Indices are
    // written as stored in the DAG, with no mirroring.
    if (!node.classical_bits.empty()) {
      fmt::format_to(std::back_inserter(out), "c[{}] = measure q[{}];\n", node.classical_bits[0],
                     q(0));
    } else {
      fmt::format_to(std::back_inserter(out), "measure q[{}];\n", q(0));
    }
    return;
  }
  const Spelling sp = spelling(k);
  // A kind without a spelling, or one holding fewer qubits than its spelling needs.
  if (sp.name.empty() || node.qubits.size() < sp.operands) {
    // The kind's display name goes into a comment so the output still parses.
    fmt::format_to(std::back_inserter(out), "// {}\n", display_name(k));
    return;
  }
  // Marked here so to_qasm3 can emit the definition ahead of the body.
  if (sp.defined) used[static_cast<std::size_t>(k)] = true;
  put(out, sp.name);
  const auto params = op.parameters();
  if (!params.empty()) {
    out.push_back('(');
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (i) put(out, ", ");
      // Angles go through format_angle so they read back exactly, giving text such as "rz(0.5)
      // q[3];".
      put(out, format_angle(params[i].value()));
    }
    out.push_back(')');
  }
  for (std::uint32_t i = 0; i < sp.operands; ++i) {
    // The first operand follows the name after a space, and the rest after ", ".
    fmt::format_to(std::back_inserter(out), "{}q[{}]", i ? ", " : " ", q(i));
  }
  put(out, ";\n");
}

}  // namespace

std::string to_qasm3(const QuantumDAG& dag) {
  // The body is written first into its own buffer, because which definitions the header needs is
  // known only after every node is seen.
  fmt::memory_buffer body;
  std::array<bool, kNumOpKinds> used{};
  const auto& graph = dag.graph();
  // Topological order puts each gate after the ones that feed its qubits.
  for (const auto n : dag.topological_order()) write_op(body, graph[n], used);

  fmt::memory_buffer out;
  put(out, "OPENQASM 3.0;\ninclude \"stdgates.inc\";\n");
  // Definitions come out in OpKind order, each at most once however often it is used.
  for (std::size_t k = 0; k < used.size(); ++k) {
    if (used[k]) put(out, definition(static_cast<OpKind>(k)));
  }
  fmt::format_to(std::back_inserter(out), "qubit[{}] q;\n", dag.n_qubits());
  // A DAG with zero classical bits gets no bit declaration.
  if (dag.n_cbits() != 0) fmt::format_to(std::back_inserter(out), "bit[{}] c;\n", dag.n_cbits());
  out.push_back('\n');
  // The body follows the header and the blank line.
  out.append(body.data(), body.data() + body.size());
  return fmt::to_string(out);
}

}  // namespace ov_ir
