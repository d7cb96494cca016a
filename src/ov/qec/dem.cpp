// The detector-error-model text reader. A first pass checks every line and sums what each
// repeat block adds per pass, so the size of the whole expansion is known (and refused when too
// large) before anything is built; a second pass re-reads the text and builds the graph. Both
// follow nesting on a stack of their own, never the native one, so any depth is read.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/qec/hyper_dem.h"
#include "ov/qec/matching_graph.h"
#include "ov/qec/text_parsing.h"

namespace ov_qec {
namespace {

constexpr std::uint64_t kSeparator = ~std::uint64_t{0};
constexpr std::uint64_t kObservableBit = std::uint64_t{1} << 62;
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 62;  // beyond any real count
constexpr std::uint64_t kLinesPerCheck = 1024;                // lines between interrupt points

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return std::min(a + b, kSaturated); }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kSaturated / b ? kSaturated : std::min(a * b, kSaturated);
}

// Upper bounds of what the builder holds at its peak, growth of its arrays included (an array
// that doubles holds up to three times its final size while it moves): per error of positive
// probability, its mechanism; per component of that error with detectors, an edge (with its
// hash-map node, bucket and observable list); per detector a declaration names. `t` is the
// line's target count. A line that adds nothing still counts kIdleBytes, so the number of
// lines a walk visits is bounded by the same check.
constexpr std::uint64_t kMechanismBytes = 72, kMechanismTargetBytes = 12;
constexpr std::uint64_t kEdgeBytes = 280, kEdgeTargetBytes = 16;
constexpr std::uint64_t kDeclarationBytes = 40, kCoordinateBytes = 48;
constexpr std::uint64_t kIdleBytes = 8;
enum class Kind { Error, Detector, Observable, Shift, Repeat, Close };

// One line, parsed into arrays reused from line to line. Detector targets are their index
// (below kMaxDetectors), observables carry kObservableBit, `^` is kSeparator.
struct Line {
  Kind kind = Kind::Error;
  std::vector<double> args;
  std::vector<std::uint64_t> targets;
  std::uint64_t count = 0;  // of a repeat
  std::uint64_t shift() const { return targets.empty() ? 0 : targets[0]; }
};

// A repeat block, numbered in the order its opening lines appear.
struct Repeat {
  std::uint64_t count = 0;
  std::size_t body = 0;         // text position after the opening line
  std::uint64_t body_line = 0;  // the opening line's number
  std::size_t end = 0;          // text position after the closing '}'
  std::uint64_t end_line = 0;
  std::size_t end_repeat = 0;  // the number after the last block nested in this one
  bool shifts_only = true;     // then its passes are applied at once, never walked
  std::uint64_t shift = 0;     // detector shift of one pass
  std::vector<double> coords;  // coordinate shift of one pass; kept only where it is read
};

// An open block of the first pass: what one of its passes adds so far.
struct OpenBlock {
  std::size_t repeat = ~std::size_t{0};  // none for the text's top level
  std::uint64_t cost = 0, shift = 0;
  bool shifts_only = true;
  std::vector<double> coords;
  std::vector<std::size_t> kept;  // nested blocks of shifts whose coordinate sums are kept
};

// A block of the second pass and the passes it has left.
struct Pass {
  std::size_t repeat;
  std::uint64_t left;
};

// The reader's own state: per repeat block its record, its places on the two stacks and in
// its parent's list (arrays that double hold up to three times their size while they move);
// per coordinate argument the sums it enters, which live at most three times over (an open
// block's, a kept block's, the builder's) in arrays that may double; per character of the
// longest line its parsed arguments and targets and the lists made of them.
constexpr std::uint64_t kRepeatStateBytes =
    sizeof(Repeat) + 3 * (sizeof(OpenBlock) + sizeof(Pass) + sizeof(std::size_t));
constexpr std::uint64_t kArgumentStateBytes = 3 * 2 * sizeof(double);
constexpr std::uint64_t kLineStateBytes = 96;

// Lines with their numbers; a repeat's passes move the cursor back to the body.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // The next line without its comment and surrounding blanks; false past the end.
  bool next(std::string_view& line) {
    if (pos_ > text_.size()) return false;
    const std::size_t end = std::min(text_.find('\n', pos_), text_.size());
    line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    ++line_;
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    line = trim(line);
    return true;
  }
  std::size_t pos() const { return pos_; }
  std::uint64_t line() const { return line_; }
  void seek(std::size_t pos, std::uint64_t line) {
    pos_ = pos;
    line_ = line;
  }

  static std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 0;
};

[[noreturn]] void fail(std::uint64_t line, std::string_view why) {
  throw ov::ValueError(fmt::format("detector error model, line {}: {}", line, why));
}

// Parses one line into `out`; ValueError for anything that is not a valid line. Only the
// limits that shifts can break are left to the builder.
class LineParser {
 public:
  void parse(std::string_view line, std::uint64_t line_no, Line& out) {
    line_ = line_no;
    out.args.clear();
    out.targets.clear();
    out.count = 0;
    if (line == "}") {
      out.kind = Kind::Close;
      return;
    }
    std::size_t i = 0;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_'))
      ++i;
    out.kind = instruction(line.substr(0, i));
    std::string_view rest = line.substr(i);
    if (!rest.empty() && rest[0] == '[') {  // a tag: carried by the format, not by the model
      const auto close = rest.find(']');
      if (close == std::string_view::npos) fail(line_, "unclosed tag");
      rest = rest.substr(close + 1);
    }
    if (!rest.empty() && rest[0] == '(') {
      const auto close = rest.find(')');
      if (close == std::string_view::npos) fail(line_, "unclosed '('");
      const std::string_view args = rest.substr(1, close - 1);
      if (!Cursor::trim(args).empty()) {
        std::size_t start = 0;
        for (;;) {
          const auto comma = args.find(',', start);
          out.args.push_back(number(args.substr(start, comma - start)));
          if (comma == std::string_view::npos) break;
          start = comma + 1;
        }
      }
      rest = rest.substr(close + 1);
    } else if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') {
      fail(line_, fmt::format("unexpected '{}' after '{}'", rest[0], line.substr(0, i)));
    }
    if (out.kind == Kind::Repeat) {
      rest = Cursor::trim(rest);
      if (rest.empty() || rest.back() != '{') fail(line_, "repeat needs a count and '{'");
      out.count = integer(Cursor::trim(rest.substr(0, rest.size() - 1)));
      if (out.count == 0) fail(line_, "repeat count must be positive");
      if (!out.args.empty()) fail(line_, "repeat takes no arguments");
      return;
    }
    targets(Cursor::trim(rest), out);
    check(out);
  }

 private:
  Kind instruction(std::string_view word) const {
    std::string name(word);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "error") return Kind::Error;
    if (name == "detector") return Kind::Detector;
    if (name == "logical_observable") return Kind::Observable;
    if (name == "shift_detectors") return Kind::Shift;
    if (name == "repeat") return Kind::Repeat;
    fail(line_, fmt::format("unknown instruction '{}'", word));
  }

  std::uint64_t integer(std::string_view s) const {
    std::uint64_t v = 0;
    if (!parse_integer(s, v))
      fail(line_, fmt::format("'{}' is not a non-negative integer below 2^64", s));
    return v;
  }

  // An index or shift a graph can hold: below kMaxDetectors, whatever the text says.
  std::uint64_t index(std::string_view s, std::string_view what) const {
    const std::uint64_t v = integer(s);
    if (v >= kMaxDetectors)
      fail(line_, fmt::format("{}{} is too large: a matching graph holds fewer than 2^32 - 1 "
                              "detectors and observables",
                              what, v));
    return v;
  }

  double number(std::string_view s) const {
    s = Cursor::trim(s);
    double v = 0;
    if (!parse_finite(s, v)) fail(line_, fmt::format("'{}' is not a finite number", s));
    return v;
  }

  void targets(std::string_view rest, Line& out) const {
    std::size_t pos = 0;
    while (pos < rest.size()) {
      while (pos < rest.size() && (rest[pos] == ' ' || rest[pos] == '\t')) ++pos;
      if (pos == rest.size()) break;
      std::size_t end = pos;
      while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '^') ++end;
      if (end == pos) end = pos + 1;  // a lone '^'
      const std::string_view tok = rest.substr(pos, end - pos);
      pos = end;
      if (tok == "^") {
        out.targets.push_back(kSeparator);
      } else if (out.kind == Kind::Shift) {
        out.targets.push_back(index(tok, "shift_detectors "));
      } else if ((tok[0] == 'D' || tok[0] == 'd') && out.kind != Kind::Observable) {
        out.targets.push_back(index(tok.substr(1), "detector D"));
      } else if ((tok[0] == 'L' || tok[0] == 'l') && out.kind != Kind::Detector) {
        out.targets.push_back(index(tok.substr(1), "observable L") | kObservableBit);
      } else {
        fail(line_, fmt::format("unexpected target '{}'", tok));
      }
    }
  }

  void check(Line& out) {
    const auto& t = out.targets;
    const bool separators = std::count(t.begin(), t.end(), kSeparator) > 0;
    switch (out.kind) {
      case Kind::Error:
        if (out.args.size() != 1) fail(line_, "error takes one probability");
        if (!(out.args[0] >= 0.0 && out.args[0] <= 1.0))
          fail(line_, fmt::format("error probability {} is outside [0, 1]", out.args[0]));
        if (!t.empty() && (t.front() == kSeparator || t.back() == kSeparator))
          fail(line_, "'^' must stand between two components");
        for (std::size_t k = 1; k < t.size(); ++k) {
          if (t[k] == kSeparator && t[k - 1] == kSeparator)
            fail(line_, "empty component between '^'");
        }
        break;
      case Kind::Shift:
        if (t.size() > 1 || separators) fail(line_, "shift_detectors takes one count");
        break;
      default:
        if (separators) fail(line_, "'^' only separates the components of an error");
    }
  }

  std::uint64_t line_ = 0;
};

void add_scaled(std::vector<double>& into, const std::vector<double>& c, double times) {
  if (into.size() < c.size()) into.resize(c.size(), 0.0);
  for (std::size_t i = 0; i < c.size(); ++i) into[i] += c[i] * times;
}

// What the reader itself will hold, from one look at the text: its repeats, coordinate
// arguments and longest line. MemoryError before the first pass when that is out of reach.
std::vector<Repeat> reserve_state(std::string_view text) {
  std::uint64_t opens = 0, arguments = 0, longest = 0, line_start = 0;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  for (std::size_t begin = 0; begin < text.size(); begin += kChunk) {
    ov::interrupt_point();
    const std::size_t end = std::min(text.size(), begin + kChunk);
    for (std::size_t i = begin; i < end; ++i) {
      switch (text[i]) {
        case '{':
          ++opens;
          break;
        case '(':
        case ',':
          ++arguments;
          break;
        case '\n':
          longest = std::max(longest, i - line_start);
          line_start = i + 1;
          break;
        default:
          break;
      }
    }
  }
  longest = std::max<std::uint64_t>(longest, text.size() - line_start);
  const long double need = static_cast<long double>(opens) * kRepeatStateBytes +
                           static_cast<long double>(arguments) * kArgumentStateBytes +
                           static_cast<long double>(longest) * kLineStateBytes;
  ov::checked_size(static_cast<std::uint64_t>(std::min<long double>(need, kSaturated)), 1,
                   "reading the detector error model");
  std::vector<Repeat> repeats;
  repeats.reserve(opens);
  return repeats;
}

// The first pass: every line checked, every repeat block recorded with what one of its passes
// adds. Returns the bytes the whole expansion may hold.
class Scanner {
 public:
  // hyperedges: errors of any number of detectors are kept (as mechanisms, without edges).
  Scanner(std::string_view text, std::vector<Repeat>& repeats, bool hyperedges = false)
      : cursor_(text), repeats_(repeats), hyperedges_(hyperedges) {}

  std::uint64_t run() {
    frames_.push_back(OpenBlock{});
    std::string_view text;
    std::uint64_t lines = 0;
    while (cursor_.next(text)) {
      if (++lines % kLinesPerCheck == 0) ov::interrupt_point();
      if (text.empty()) continue;
      parser_.parse(text, cursor_.line(), line_);
      OpenBlock& top = frames_.back();
      switch (line_.kind) {
        case Kind::Repeat:
          open();
          break;
        case Kind::Close:
          if (frames_.size() == 1) fail(cursor_.line(), "'}' without an open repeat block");
          close();
          break;
        case Kind::Shift:
          top.shift = sat_add(top.shift, line_.shift());
          add_scaled(top.coords, line_.args, 1.0);
          break;
        default:
          top.shifts_only = false;
          top.cost = sat_add(top.cost, cost());
      }
    }
    if (frames_.size() != 1) fail(cursor_.line(), "a repeat block is not closed");
    return frames_.back().cost;
  }

 private:
  void open() {
    Repeat r;
    r.count = line_.count;
    r.body = cursor_.pos();
    r.body_line = cursor_.line();
    frames_.push_back(OpenBlock{repeats_.size(), 0, 0, true, {}, {}});
    repeats_.push_back(std::move(r));
  }

  void close() {
    OpenBlock done = std::move(frames_.back());
    frames_.pop_back();
    Repeat& r = repeats_[done.repeat];
    r.end = cursor_.pos();
    r.end_line = cursor_.line();
    r.end_repeat = repeats_.size();
    r.shifts_only = done.shifts_only;
    r.shift = done.shift;
    OpenBlock& parent = frames_.back();
    parent.cost = sat_add(parent.cost, sat_mul(r.count, done.cost));
    parent.shift = sat_add(parent.shift, sat_mul(r.count, done.shift));
    add_scaled(parent.coords, done.coords, static_cast<double>(r.count));
    if (done.shifts_only) {
      // The builder skips this block whole, so what is kept for the blocks inside it is never
      // read; only this block's own sums are.
      for (std::size_t k : done.kept) std::vector<double>().swap(repeats_[k].coords);
      r.coords = std::move(done.coords);
      parent.kept.push_back(done.repeat);
    } else {
      parent.shifts_only = false;
    }
  }

  // What one pass of the current line may make the builder hold.
  std::uint64_t cost() {
    const std::uint64_t t = line_.targets.size();
    switch (line_.kind) {
      case Kind::Error: {
        const std::uint64_t edges = edge_components();
        if (line_.args[0] == 0.0) return kIdleBytes;
        return kMechanismBytes + kMechanismTargetBytes * t +
               edges * (kEdgeBytes + kEdgeTargetBytes * t);
      }
      case Kind::Detector:
        return std::max<std::uint64_t>(
            kIdleBytes, t * (kDeclarationBytes + kCoordinateBytes * line_.args.size()));
      default:
        return kIdleBytes;
    }
  }

  // The components of the error with detectors. A component of more than two detectors is
  // refused here: shifts move every detector of a line alike, so no pass can change that.
  std::uint64_t edge_components() {
    std::uint64_t edges = 0;
    const auto& t = line_.targets;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= t.size(); ++k) {
      if (k < t.size() && t[k] != kSeparator) continue;
      dets_.clear();
      for (std::size_t j = start; j < k; ++j) {
        if (!(t[j] & kObservableBit)) dets_.push_back(t[j]);
      }
      cancel_pairs(dets_);
      if (dets_.size() > 2 && hyperedges_) {
        start = k + 1;
        continue;
      }
      if (dets_.size() > 2) {
        std::string list;
        for (auto d : dets_) list += fmt::format(" D{}", d);
        fail(cursor_.line(),
             fmt::format("error({}) flips {} detectors in one component ({}); only components "
                         "of one or two detectors are edges (decompose it with '^')",
                         line_.args[0], dets_.size(), list.substr(1)));
      }
      if (!dets_.empty()) ++edges;
      start = k + 1;
    }
    return edges;
  }

  Cursor cursor_;
  std::vector<Repeat>& repeats_;
  bool hyperedges_;
  LineParser parser_;
  Line line_;
  std::vector<OpenBlock> frames_;
  std::vector<std::uint64_t> dets_;
};

// The second pass: the checked text read again, repeat passes walked on a stack of its own.
class Builder {
 public:
  Builder(std::string_view text, const std::vector<Repeat>& repeats)
      : cursor_(text), repeats_(repeats) {}

  MatchingGraph run() {
    std::string_view text;
    std::uint64_t lines = 0;
    std::size_t next_repeat = 0;
    while (cursor_.next(text)) {
      if (++lines % kLinesPerCheck == 0) ov::interrupt_point();
      if (text.empty()) continue;
      parser_.parse(text, cursor_.line(), line_);
      switch (line_.kind) {
        case Kind::Repeat: {
          const std::size_t r = next_repeat++;
          const Repeat& block = repeats_[r];
          if (block.shifts_only) {
            offset_ = sat_add(offset_, sat_mul(block.count, block.shift));
            add_scaled(coord_shift_, block.coords, static_cast<double>(block.count));
            cursor_.seek(block.end, block.end_line);
            next_repeat = block.end_repeat;
          } else {
            passes_.push_back({r, block.count});
          }
          break;
        }
        case Kind::Close: {
          auto& [r, left] = passes_.back();
          if (--left > 0) {
            cursor_.seek(repeats_[r].body, repeats_[r].body_line);
            next_repeat = r + 1;
          } else {
            passes_.pop_back();
          }
          break;
        }
        case Kind::Error:
          error();
          break;
        case Kind::Detector:
          for (std::size_t i = 0; i < line_.args.size() && i < coord_shift_.size(); ++i)
            line_.args[i] += coord_shift_[i];
          for (std::uint64_t t : line_.targets) builder_.set_coordinates(detector(t), line_.args);
          break;
        case Kind::Observable:
          for (std::uint64_t t : line_.targets) observable(t);
          break;
        case Kind::Shift:
          offset_ = sat_add(offset_, line_.shift());
          add_scaled(coord_shift_, line_.args, 1.0);
          break;
      }
    }
    return std::move(builder_).finish(n_detectors_, n_observables_);
  }

 private:
  std::uint32_t detector(std::uint64_t written) {
    const std::uint64_t d = sat_add(written, offset_);
    if (d >= kMaxDetectors) {
      fail(cursor_.line(),
           fmt::format("detector D{} shifted by {} is too large: a matching graph holds fewer "
                       "than 2^32 - 1 detectors",
                       written, offset_ >= kSaturated ? "2^62 or more" : std::to_string(offset_)));
    }
    n_detectors_ = std::max<std::uint64_t>(n_detectors_, d + 1);
    return static_cast<std::uint32_t>(d);
  }

  std::uint32_t observable(std::uint64_t target) {
    const std::uint64_t o = target & ~kObservableBit;
    n_observables_ = std::max<std::uint64_t>(n_observables_, o + 1);
    return static_cast<std::uint32_t>(o);
  }

  // Each component (between '^') with one or two detectors is an edge; the whole error, its
  // components' detectors and observables added modulo 2, is the mechanism the sampler draws.
  void error() {
    const double p = line_.args[0];
    all_det_.clear();
    all_obs_.clear();
    std::size_t start = 0;
    const auto& t = line_.targets;
    for (std::size_t k = 0; k <= t.size(); ++k) {
      if (k < t.size() && t[k] != kSeparator) continue;
      comp_det_.clear();
      comp_obs_.clear();
      for (std::size_t j = start; j < k; ++j) {
        if (t[j] & kObservableBit) {
          comp_obs_.push_back(observable(t[j]));
        } else {
          comp_det_.push_back(detector(t[j]));
        }
      }
      cancel_pairs(comp_det_);
      cancel_pairs(comp_obs_);
      // The first pass refused components of more than two detectors, unless they were asked
      // for; those are mechanisms only.
      if (!comp_det_.empty() && comp_det_.size() <= 2) {
        builder_.add_edge(comp_det_[0], comp_det_.size() == 2 ? comp_det_[1] : kBoundary, p,
                          comp_obs_, -1);
      }
      all_det_.insert(all_det_.end(), comp_det_.begin(), comp_det_.end());
      all_obs_.insert(all_obs_.end(), comp_obs_.begin(), comp_obs_.end());
      start = k + 1;
    }
    cancel_pairs(all_det_);
    cancel_pairs(all_obs_);
    builder_.add_mechanism(p, all_det_, all_obs_);
  }

  Cursor cursor_;
  const std::vector<Repeat>& repeats_;
  LineParser parser_;
  Line line_;
  std::vector<Pass> passes_;
  GraphBuilder builder_;
  std::uint64_t offset_ = 0, n_detectors_ = 0, n_observables_ = 0;
  std::vector<double> coord_shift_;
  std::vector<std::uint32_t> comp_det_, comp_obs_, all_det_, all_obs_;
};

// hyperedges: errors of any number of detectors are kept as mechanisms without edges.
MatchingGraph read_model(std::string_view text, bool hyperedges) {
  std::vector<Repeat> repeats = reserve_state(text);
  const std::uint64_t cost = Scanner(text, repeats, hyperedges).run();
  // Refuse before expanding a model whose repeats multiply beyond what memory holds.
  ov::checked_size(cost, 1, "the expanded detector error model");
  return Builder(text, repeats).run();
}

}  // namespace

MatchingGraph MatchingGraph::from_dem(std::string_view text) { return read_model(text, false); }

MatchingGraph dem_mechanisms(std::string_view text) { return read_model(text, true); }

}  // namespace ov_qec
