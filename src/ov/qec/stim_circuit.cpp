// The circuit text reader: one pass over the lines, repeat blocks matched on a heap stack, and
// the counts of the whole expansion summed per block so that what an analysis will hold is
// known before it starts.
#include "ov/qec/stim_circuit.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/qec/matching_graph.h"
#include "ov/qec/text_parsing.h"

namespace ov_qec {
namespace {

// Counts of the expanded circuit stop growing at 2^62. Any two such values sum to at most 2^63, so
// sat_add cannot wrap. run rejects a saturated total instead of reporting a wrong one.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 62;
constexpr std::uint64_t kMaxQubits = std::uint64_t{1} << 32;

// Both operands are either already capped at kSaturated or a target count bounded by the text's
// length, so a + b fits in 64 bits before the min.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return std::min(a + b, kSaturated); }
// Returns 0 when either factor is 0, so a REPEAT of an empty body adds nothing. The division test
// caps a * b at kSaturated before the product could wrap.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kSaturated / b ? kSaturated : std::min(a * b, kSaturated);
}

// Every parse error carries the 1-based line number that line_ holds at the moment of the throw.
[[noreturn]] void fail(std::uint64_t line, std::string_view why) {
  throw ov::ValueError(fmt::format("circuit, line {}: {}", line, why));
}

std::string_view trim(std::string_view s) { return trim_blanks(s); }

// kGates is matched against the upper-cased instruction word, so "cx" and "Cnot" are accepted as
// well.
struct GateName {
  std::string_view name;
  CircuitGate gate;
};
// The supported set, with the aliases the format allows for the same operations.
constexpr GateName kGates[] = {
    {"R", CircuitGate::R},           {"RZ", CircuitGate::R},
    {"RX", CircuitGate::RX},         {"M", CircuitGate::M},
    {"MZ", CircuitGate::M},          {"MX", CircuitGate::MX},
    {"MR", CircuitGate::MR},         {"MRZ", CircuitGate::MR},
    {"MRX", CircuitGate::MRX},       {"H", CircuitGate::H},
    {"H_XZ", CircuitGate::H},        {"S", CircuitGate::S},
    {"SQRT_Z", CircuitGate::S},      {"CX", CircuitGate::CX},
    {"CNOT", CircuitGate::CX},       {"ZCX", CircuitGate::CX},
    {"CZ", CircuitGate::CZ},         {"ZCZ", CircuitGate::CZ},
    {"X_ERROR", CircuitGate::XError}, {"Z_ERROR", CircuitGate::ZError},
    {"DEPOLARIZE1", CircuitGate::Depolarize1}, {"DEPOLARIZE2", CircuitGate::Depolarize2},
    {"DETECTOR", CircuitGate::Detector}, {"OBSERVABLE_INCLUDE", CircuitGate::Observable},
    {"TICK", CircuitGate::Tick},     {"QUBIT_COORDS", CircuitGate::QubitCoords},
    {"SHIFT_COORDS", CircuitGate::ShiftCoords}, {"REPEAT", CircuitGate::Repeat},
};

// MR and MRX count as measurements, so they add to the record that rec[-k] targets look back into.
bool is_measurement(CircuitGate g) {
  return g == CircuitGate::M || g == CircuitGate::MX || g == CircuitGate::MR ||
         g == CircuitGate::MRX;
}

// What one pass of an open block adds, and where the block opened.
struct Frame {
  // Index in c_.ops of the block's REPEAT op, which close() patches. The four counts cover a
  // single pass of the block, with nested blocks already multiplied in.
  std::uint64_t op = 0;  // index of its Repeat; unused for the top level
  std::uint64_t measurements = 0, detectors = 0, ops = 0, targets = 0;
};

// Parses one text and is used once: run() moves the circuit out. All state is shared across lines:
// the line counter, the running measurement record, the stack of open blocks and the current
// line's arguments.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  StimCircuit run() {
    // Every target takes at least two characters and every instruction a line: bounds that
    // keep the arrays within a few times the text.
    ov::checked_size(text_.size(), 24, "reading the circuit");
    // The bottom frame is the top level. close() refuses to pop it, so frames_.back() is always
    // valid.
    frames_.push_back(Frame{});
    std::size_t pos = 0;
    // The <= also reads the text after the last newline. For "H 0\nM 0" the lines are "H 0" and "M
    // 0"; a trailing newline only yields an empty last line, which is skipped.
    while (pos <= text_.size()) {
      // line_ is incremented before use, so line numbers start at 1.
      if (++line_ % 1024 == 0) ov::interrupt_point();
      const std::size_t end = std::min(text_.find('\n', pos), text_.size());
      std::string_view line = text_.substr(pos, end - pos);
      pos = end + 1;
      // A '#' anywhere on the line starts a comment that runs to the end of the line.
      if (const auto hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
      line = trim(line);
      if (!line.empty()) parse_line(line);
    }
    if (frames_.size() != 1) fail(line_, "a REPEAT block is not closed");
    const Frame& top = frames_.back();
    c_.n_measurements = top.measurements;
    c_.n_detectors = top.detectors;
    c_.expanded_ops = top.ops;
    c_.expanded_targets = top.targets;
    // A count of 2^62 or more is shown as such, because the saturated number would not be the real
    // one.
    if (c_.n_detectors >= kMaxDetectors)
      throw ov::ValueError(fmt::format(
          "the circuit declares {} detectors: a matching graph holds fewer than 2^32 - 1",
          c_.n_detectors >= kSaturated ? "2^62 or more" : std::to_string(c_.n_detectors)));
    if (c_.n_measurements >= kSaturated)
      throw ov::ValueError("the circuit makes 2^62 or more measurements");
    return std::move(c_);
  }

 private:
  // A closing brace is recognised only when it stands alone on its line after trimming.
  void parse_line(std::string_view line) {
    if (line == "}") {
      close();
      return;
    }
    std::size_t i = 0;
    // The instruction word is the leading run of letters, digits and underscores. "H0" is
    // therefore read as the unknown word "H0", not as H on qubit 0.
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_'))
      ++i;
    const std::string_view word = line.substr(0, i);
    if (word.empty()) fail(line_, fmt::format("'{}' is not an instruction", line));
    CircuitOp op;
    op.line = line_;
    op.gate = gate(word);
    std::string_view rest = line.substr(i);
    args_.clear();
    // Arguments must touch the word. In "X_ERROR (0.1) 0" the space leaves "(0.1)" to be read as a
    // target, and it fails as a qubit index.
    if (!rest.empty() && rest[0] == '(') {
      const auto close_at = rest.find(')');
      if (close_at == std::string_view::npos) fail(line_, "unclosed '('");
      const std::string_view list = rest.substr(1, close_at - 1);
      // An empty or blank list "()" yields no arguments. Otherwise each comma-separated item is
      // parsed as a finite number.
      if (!trim(list).empty()) {
        std::size_t start = 0;
        for (;;) {
          const auto comma = list.find(',', start);
          args_.push_back(number(list.substr(start, comma - start)));
          if (comma == std::string_view::npos) break;
          start = comma + 1;
        }
      }
      rest = rest.substr(close_at + 1);
    } else if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') {
      fail(line_, fmt::format("unexpected '{}' after '{}'", rest[0], word));
    }
    rest = trim(rest);
    // REPEAT takes a count and a brace, not targets, and opens a frame instead of being counted
    // here.
    if (op.gate == CircuitGate::Repeat) {
      open(op, rest);
      return;
    }
    // [begin, end) indexes this op's targets in the shared c_.targets array.
    op.begin = c_.targets.size();
    targets(op, rest);
    op.end = c_.targets.size();
    check(op, word);
    Frame& top = frames_.back();
    const std::uint64_t n = op.end - op.begin;
    top.ops = sat_add(top.ops, 1);
    top.targets = sat_add(top.targets, n);
    if (is_measurement(op.gate)) {
      top.measurements = sat_add(top.measurements, n);
      // measured_ is the record seen by later rec[-k] lookups. The frame count is what one pass
      // contributes to its parent.
      measured_ = sat_add(measured_, n);
    } else if (op.gate == CircuitGate::Detector) {
      top.detectors = sat_add(top.detectors, 1);
    }
    // Only DETECTOR and SHIFT_COORDS keep their arguments as coordinates. QUBIT_COORDS arguments
    // are validated by nothing and not stored.
    if (op.gate == CircuitGate::Detector || op.gate == CircuitGate::ShiftCoords) {
      op.coords_begin = c_.coords.size();
      c_.coords.insert(c_.coords.end(), args_.begin(), args_.end());
      op.coords_end = c_.coords.size();
    }
    c_.ops.push_back(op);
  }

  // Linear scan of the table after upper-casing. An unknown word throws, so the function never
  // falls off its end.
  CircuitGate gate(std::string_view word) const {
    std::string name(word);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    for (const auto& g : kGates) {
      if (g.name == name) return g.gate;
    }
    fail(line_, fmt::format("unsupported instruction '{}'", word));
  }

  std::uint64_t integer(std::string_view s) const {
    std::uint64_t v = 0;
    if (!parse_integer(s, v))
      fail(line_, fmt::format("'{}' is not a non-negative integer below 2^64", s));
    return v;
  }

  double number(std::string_view s) const {
    s = trim(s);
    double v = 0;
    if (!parse_finite(s, v)) fail(line_, fmt::format("'{}' is not a finite number", s));
    return v;
  }

  // Detector and observable targets are stored as the lookback k of rec[-k], not as absolute
  // measurement indices.
  void targets(const CircuitOp& op, std::string_view rest) {
    const bool records = op.gate == CircuitGate::Detector || op.gate == CircuitGate::Observable;
    std::size_t pos = 0;
    while (pos < rest.size()) {
      while (pos < rest.size() && (rest[pos] == ' ' || rest[pos] == '\t')) ++pos;
      if (pos == rest.size()) break;
      std::size_t end = pos;
      while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
      const std::string_view tok = rest.substr(pos, end - pos);
      pos = end;
      if (records) {
        // "rec[-]" passes the length test but fails in integer() on its empty middle.
        if (tok.size() < 6 || tok.substr(0, 5) != "rec[-" || tok.back() != ']')
          fail(line_, fmt::format("expected a record target rec[-k], got '{}'", tok));
        const std::uint64_t k = integer(tok.substr(5, tok.size() - 6));
        if (k == 0) fail(line_, "rec[-0] is not a record target; the latest is rec[-1]");
        // Checking the first pass suffices, since later passes of a block have more measurements
        // before them. For example, after "M 0 1", rec[-2] is accepted and rec[-3] fails.
        if (k > measured_)
          fail(line_, fmt::format("rec[-{}] looks back past the start of the record ({} "
                                  "measurements so far)",
                                  k, measured_));
        c_.targets.push_back(k);
      } else {
        if (!std::isdigit(static_cast<unsigned char>(tok[0])))
          fail(line_, fmt::format("expected a qubit index, got '{}'", tok));
        const std::uint64_t q = integer(tok);
        if (q >= kMaxQubits) fail(line_, fmt::format("qubit {} is past 2^32 - 1", q));
        // n_qubits is one past the largest qubit index seen, so "H 7" alone gives 8.
        c_.n_qubits = std::max(c_.n_qubits, q + 1);
        c_.targets.push_back(q);
      }
    }
  }

  void need_args(std::size_t lo, std::size_t hi, std::string_view word) const {
    if (args_.size() < lo || args_.size() > hi) {
      fail(line_, lo == hi ? fmt::format("{} takes {} argument{}", word, lo, lo == 1 ? "" : "s")
                           : fmt::format("{} takes {} to {} arguments", word, lo, hi));
    }
  }

  // A missing argument counts as 0, which covers measurements without a flip probability. The
  // negated test also rejects NaN.
  void probability(CircuitOp& op, double max, std::string_view word) const {
    const double p = args_.empty() ? 0.0 : args_[0];
    if (!(p >= 0.0 && p <= 1.0))
      fail(line_, fmt::format("{} probability {} is outside [0, 1]", word, p));
    // With max 2.0 this never fires, because p <= 1 was already checked. Only the depolarizing
    // caps 3/4 and 15/16 can be reached, which is why the message names just those two.
    if (p >= max) {
      fail(line_, fmt::format("{}({}) mixes past the fully random channel (probability must be "
                              "below {})",
                              word, p, max == 0.75 ? "3/4" : "15/16"));
    }
    op.arg = p;
  }

  void check(CircuitOp& op, std::string_view word) {
    const std::uint64_t n = c_.targets.size() - op.begin;
    // Targets are taken two at a time. "CX 0 1 2 2" fails on the pair (2, 2), and an odd count
    // fails before k + 1 could run past the end.
    auto pairs = [&] {
      if (n % 2 != 0) fail(line_, fmt::format("{} needs an even number of targets", word));
      for (std::uint64_t k = op.begin; k < c_.targets.size(); k += 2) {
        if (c_.targets[k] == c_.targets[k + 1])
          fail(line_, fmt::format("{} on qubit {} with itself", word, c_.targets[k]));
      }
    };
    switch (op.gate) {
      case CircuitGate::R:
      case CircuitGate::RX:
      case CircuitGate::H:
      case CircuitGate::S:
        need_args(0, 0, word);
        break;
      case CircuitGate::CX:
      case CircuitGate::CZ:
        need_args(0, 0, word);
        pairs();
        break;
      case CircuitGate::M:
      case CircuitGate::MX:
      case CircuitGate::MR:
      case CircuitGate::MRX:
        need_args(0, 1, word);
        probability(op, 2.0, word);
        break;
      case CircuitGate::XError:
      case CircuitGate::ZError:
        need_args(1, 1, word);
        probability(op, 2.0, word);
        break;
      case CircuitGate::Depolarize1:
        need_args(1, 1, word);
        probability(op, 0.75, word);
        break;
      case CircuitGate::Depolarize2:
        need_args(1, 1, word);
        probability(op, 15.0 / 16.0, word);
        pairs();
        break;
      case CircuitGate::Observable: {
        need_args(1, 1, word);
        const double k = args_[0];
        // The index must be a whole number below kMaxDetectors. It is kept in op.arg as a double,
        // and n_observables becomes the largest index plus one.
        if (!(k >= 0 && k < static_cast<double>(kMaxDetectors) && k == std::floor(k)))
          fail(line_, fmt::format("observable index {} is not an integer in [0, 2^32 - 2]", k));
        op.arg = k;
        c_.n_observables = std::max<std::uint64_t>(c_.n_observables,
                                                   static_cast<std::uint64_t>(k) + 1);
        break;
      }
      case CircuitGate::Tick:
      case CircuitGate::ShiftCoords:
        if (n != 0) fail(line_, fmt::format("{} takes no targets", word));
        if (op.gate == CircuitGate::Tick) need_args(0, 0, word);
        break;
      default:  // DETECTOR and QUBIT_COORDS: any coordinates
        break;
    }
  }

  // In "REPEAT 3 {", rest is "3 {", and the text before the brace is parsed as the count. op.begin
  // holds the repeat count rather than a target index.
  void open(CircuitOp& op, std::string_view rest) {
    if (rest.empty() || rest.back() != '{') fail(line_, "REPEAT needs a count and '{'");
    if (!args_.empty()) fail(line_, "REPEAT takes no arguments");
    op.begin = integer(trim(rest.substr(0, rest.size() - 1)));
    if (op.begin == 0) fail(line_, "REPEAT count must be positive");
    frames_.push_back(Frame{c_.ops.size(), 0, 0, 0, 0});
    c_.ops.push_back(op);
  }

  void close() {
    if (frames_.size() == 1) fail(line_, "'}' without an open REPEAT block");
    const Frame done = frames_.back();
    frames_.pop_back();
    CircuitOp& open_op = c_.ops[done.op];
    const std::uint64_t count = open_op.begin;
    // The REPEAT op's end points at the End op about to be pushed, and End.begin points back at
    // the REPEAT. This lets a walker jump either way across the block.
    open_op.end = c_.ops.size();
    CircuitOp end;
    end.gate = CircuitGate::End;
    end.line = line_;
    end.begin = done.op;
    c_.ops.push_back(end);
    Frame& parent = frames_.back();
    // For "REPEAT 3 { M 0 / DETECTOR rec[-1] }" the pass holds 2 ops, 1 measurement and 1
    // detector. The parent gains 9 ops, 3 measurements and 3 detectors, and measured_ gains 2.
    parent.measurements = sat_add(parent.measurements, sat_mul(count, done.measurements));
    parent.detectors = sat_add(parent.detectors, sat_mul(count, done.detectors));
    // The pass itself costs a step even when its body is empty.
    parent.ops = sat_add(parent.ops, sat_mul(count, sat_add(done.ops, 1)));
    parent.targets = sat_add(parent.targets, sat_mul(count, done.targets));
    // Lines after the block see every pass's measurements; the first pass was counted.
    measured_ = sat_add(measured_, sat_mul(count - 1, done.measurements));
  }

  // A view only: the parsed text must outlive the Reader.
  std::string_view text_;
  std::uint64_t line_ = 0;
  std::uint64_t measured_ = 0;  // measurements before this line in the block's first pass
  StimCircuit c_;
  std::vector<Frame> frames_;
  // Arguments of the current line only. They are cleared at the start of each line and read by
  // check, probability and need_args.
  std::vector<double> args_;
};

}  // namespace

// Each call gets a fresh Reader, so no state carries over from one parse to the next.
StimCircuit StimCircuit::parse(std::string_view text) { return Reader(text).run(); }

}  // namespace ov_qec
