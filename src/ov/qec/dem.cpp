// The detector-error-model text reader: lines are parsed into nested blocks first, so the size
// of every repeat's expansion is known (and refused when too large) before anything is built.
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

namespace ov_qec {
namespace {

constexpr std::uint64_t kSeparator = ~std::uint64_t{0};
constexpr std::uint64_t kObservableBit = std::uint64_t{1} << 62;
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 62;  // beyond any real count

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return std::min(a + b, kSaturated); }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kSaturated / b ? kSaturated : std::min(a * b, kSaturated);
}

enum class Kind { Error, Detector, Observable, Shift, Repeat };

struct Item {
  Kind kind;
  std::uint64_t line;
  std::vector<double> args;
  // Detector targets as their index, observables with kObservableBit set, `^` as kSeparator;
  // the count of a repeat or the shift of shift_detectors.
  std::vector<std::uint64_t> targets;
  std::uint64_t count = 0;
  std::size_t body = 0;  // the block of a repeat
};

struct Block {
  std::vector<Item> items;
  std::uint64_t cost = 0;       // bytes, roughly, that one pass of the block adds to the graph
  std::uint64_t shift = 0;      // detector shift of one pass
  std::vector<double> coords;   // coordinate shift of one pass
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::vector<Block> parse() {
    blocks_.emplace_back();
    std::vector<std::size_t> open{0};
    std::uint64_t line_no = 0;
    std::size_t pos = 0;
    while (pos <= text_.size()) {
      const std::size_t end = std::min(text_.find('\n', pos), text_.size());
      std::string_view line = text_.substr(pos, end - pos);
      pos = end + 1;
      ++line_no;
      line_ = line_no;
      if (const auto hash = line.find('#'); hash != std::string_view::npos) {
        line = line.substr(0, hash);
      }
      line = trim(line);
      if (line.empty()) continue;
      if (line == "}") {
        if (open.size() == 1) fail("'}' without an open repeat block");
        open.pop_back();
        continue;
      }
      Item item = parse_line(line);
      if (item.kind == Kind::Repeat) {
        item.body = blocks_.size();
        blocks_.emplace_back();
        blocks_[open.back()].items.push_back(std::move(item));
        open.push_back(blocks_.size() - 1);
      } else {
        blocks_[open.back()].items.push_back(std::move(item));
      }
    }
    if (open.size() != 1) fail("a repeat block is not closed");
    return std::move(blocks_);
  }

 private:
  [[noreturn]] void fail(std::string_view why) const {
    throw ov::ValueError(fmt::format("detector error model, line {}: {}", line_, why));
  }

  static std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
  }

  std::uint64_t integer(std::string_view s) const {
    std::uint64_t v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty())
      fail(fmt::format("'{}' is not a non-negative integer below 2^64", s));
    return v;
  }

  double number(std::string_view s) const {
    s = trim(s);
    double v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty() || !std::isfinite(v))
      fail(fmt::format("'{}' is not a finite number", s));
    return v;
  }

  Item parse_line(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_'))
      ++i;
    std::string name(line.substr(0, i));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    Item item{Kind::Error, line_, {}, {}, 0, 0};
    if (name == "error") {
      item.kind = Kind::Error;
    } else if (name == "detector") {
      item.kind = Kind::Detector;
    } else if (name == "logical_observable") {
      item.kind = Kind::Observable;
    } else if (name == "shift_detectors") {
      item.kind = Kind::Shift;
    } else if (name == "repeat") {
      item.kind = Kind::Repeat;
    } else {
      fail(fmt::format("unknown instruction '{}'", line.substr(0, i)));
    }
    std::string_view rest = line.substr(i);
    if (!rest.empty() && rest[0] == '[') {  // a tag: carried by the format, not by the model
      const auto close = rest.find(']');
      if (close == std::string_view::npos) fail("unclosed tag");
      rest = rest.substr(close + 1);
    }
    if (!rest.empty() && rest[0] == '(') {
      const auto close = rest.find(')');
      if (close == std::string_view::npos) fail("unclosed '('");
      std::string_view args = rest.substr(1, close - 1);
      if (!trim(args).empty()) {
        std::size_t start = 0;
        for (;;) {
          const auto comma = args.find(',', start);
          item.args.push_back(number(args.substr(start, comma - start)));
          if (comma == std::string_view::npos) break;
          start = comma + 1;
        }
      }
      rest = rest.substr(close + 1);
    } else if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') {
      fail(fmt::format("unexpected '{}' after '{}'", rest[0], line.substr(0, i)));
    }
    if (item.kind == Kind::Repeat) {
      rest = trim(rest);
      if (rest.empty() || rest.back() != '{') fail("repeat needs a count and '{'");
      rest = trim(rest.substr(0, rest.size() - 1));
      item.count = integer(rest);
      if (item.count == 0) fail("repeat count must be positive");
      if (!item.args.empty()) fail("repeat takes no arguments");
      return item;
    }
    targets(trim(rest), item);
    return item;
  }

  void targets(std::string_view rest, Item& item) {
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
        item.targets.push_back(kSeparator);
      } else if (item.kind == Kind::Shift) {
        item.targets.push_back(integer(tok));
      } else if ((tok[0] == 'D' || tok[0] == 'd') && item.kind != Kind::Observable) {
        item.targets.push_back(integer(tok.substr(1)));
      } else if ((tok[0] == 'L' || tok[0] == 'l') && item.kind != Kind::Detector) {
        const std::uint64_t k = integer(tok.substr(1));
        if (k >= kMaxDetectors) fail(fmt::format("observable index {} is too large", k));
        item.targets.push_back(k | kObservableBit);
      } else {
        fail(fmt::format("unexpected target '{}'", tok));
      }
    }
    const auto& t = item.targets;
    const bool separators = std::count(t.begin(), t.end(), kSeparator) > 0;
    switch (item.kind) {
      case Kind::Error:
        if (item.args.size() != 1) fail("error takes one probability");
        if (!(item.args[0] >= 0.0 && item.args[0] <= 1.0))
          fail(fmt::format("error probability {} is outside [0, 1]", item.args[0]));
        if (!t.empty() && (t.front() == kSeparator || t.back() == kSeparator))
          fail("'^' must stand between two components");
        for (std::size_t k = 1; k < t.size(); ++k) {
          if (t[k] == kSeparator && t[k - 1] == kSeparator) fail("empty component between '^'");
        }
        break;
      case Kind::Shift:
        if (t.size() > 1 || separators) fail("shift_detectors takes one count");
        break;
      default:
        if (separators) fail("'^' only separates the components of an error");
    }
  }

  std::string_view text_;
  std::vector<Block> blocks_;
  std::uint64_t line_ = 0;
};

// Totals of one pass of every block, innermost first (a body always comes after its repeat).
void summarise(std::vector<Block>& blocks) {
  for (std::size_t b = blocks.size(); b-- > 0;) {
    Block& block = blocks[b];
    auto add_coords = [&](const std::vector<double>& c, double times) {
      if (block.coords.size() < c.size()) block.coords.resize(c.size(), 0.0);
      for (std::size_t i = 0; i < c.size(); ++i) block.coords[i] += c[i] * times;
    };
    for (const Item& item : block.items) {
      switch (item.kind) {
        case Kind::Shift:
          block.shift = sat_add(block.shift, item.targets.empty() ? 0 : item.targets[0]);
          add_coords(item.args, 1.0);
          break;
        case Kind::Repeat: {
          const Block& body = blocks[item.body];
          block.cost = sat_add(block.cost, sat_mul(item.count, body.cost));
          block.shift = sat_add(block.shift, sat_mul(item.count, body.shift));
          add_coords(body.coords, static_cast<double>(item.count));
          break;
        }
        default:
          block.cost = sat_add(block.cost, 64 + 8 * item.targets.size());
      }
    }
  }
}

class Expander {
 public:
  explicit Expander(const std::vector<Block>& blocks) : blocks_(blocks) {}

  MatchingGraph run() {
    run_block(0);
    return std::move(builder_).finish(n_detectors_, n_observables_);
  }

 private:
  [[noreturn]] void fail(const Item& item, std::string_view why) const {
    throw ov::ValueError(fmt::format("detector error model, line {}: {}", item.line, why));
  }

  std::uint32_t detector(const Item& item, std::uint64_t relative) {
    const std::uint64_t d = sat_add(relative, offset_);
    if (d >= kMaxDetectors) fail(item, fmt::format("detector D{} is too large", d));
    n_detectors_ = std::max<std::uint64_t>(n_detectors_, d + 1);
    return static_cast<std::uint32_t>(d);
  }

  void run_block(std::size_t b) {
    for (const Item& item : blocks_[b].items) {
      switch (item.kind) {
        case Kind::Error:
          error(item);
          break;
        case Kind::Detector: {
          std::vector<double> coords = item.args;
          for (std::size_t i = 0; i < coords.size() && i < coord_shift_.size(); ++i)
            coords[i] += coord_shift_[i];
          for (std::uint64_t t : item.targets) builder_.set_coordinates(detector(item, t), coords);
          break;
        }
        case Kind::Observable:
          for (std::uint64_t t : item.targets)
            n_observables_ = std::max<std::uint64_t>(n_observables_, (t & ~kObservableBit) + 1);
          break;
        case Kind::Shift:
          offset_ = sat_add(offset_, item.targets.empty() ? 0 : item.targets[0]);
          shift_coords(item.args, 1.0);
          break;
        case Kind::Repeat: {
          const Block& body = blocks_[item.body];
          if (body.cost == 0) {  // only shifts: no need to walk the passes
            offset_ = sat_add(offset_, sat_mul(item.count, body.shift));
            shift_coords(body.coords, static_cast<double>(item.count));
            break;
          }
          for (std::uint64_t k = 0; k < item.count; ++k) {
            ov::interrupt_point();
            run_block(item.body);
          }
          break;
        }
      }
    }
  }

  void shift_coords(const std::vector<double>& c, double times) {
    if (coord_shift_.size() < c.size()) coord_shift_.resize(c.size(), 0.0);
    for (std::size_t i = 0; i < c.size(); ++i) coord_shift_[i] += c[i] * times;
  }

  // Each component (between '^') with one or two detectors is an edge; the whole error, its
  // components' detectors and observables added modulo 2, is the mechanism the sampler draws.
  void error(const Item& item) {
    const double p = item.args[0];
    all_det_.clear();
    all_obs_.clear();
    std::size_t start = 0;
    const auto& t = item.targets;
    for (std::size_t k = 0; k <= t.size(); ++k) {
      if (k < t.size() && t[k] != kSeparator) continue;
      comp_det_.clear();
      comp_obs_.clear();
      for (std::size_t j = start; j < k; ++j) {
        if (t[j] & kObservableBit) {
          const auto o = static_cast<std::uint32_t>(t[j] & ~kObservableBit);
          n_observables_ = std::max<std::uint64_t>(n_observables_, std::uint64_t{o} + 1);
          comp_obs_.push_back(o);
        } else {
          comp_det_.push_back(detector(item, t[j]));
        }
      }
      cancel_pairs(comp_det_);
      cancel_pairs(comp_obs_);
      if (comp_det_.size() > 2) {
        std::string dets;
        for (auto d : comp_det_) dets += fmt::format(" D{}", d);
        fail(item, fmt::format("error({}) flips {} detectors in one component ({}); only "
                               "components of one or two detectors are edges (decompose it "
                               "with '^')",
                               p, comp_det_.size(), dets.substr(1)));
      }
      if (!comp_det_.empty()) {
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

  // Sorts and drops items that appear an even number of times (flips add modulo 2).
  static void cancel_pairs(std::vector<std::uint32_t>& v) {
    std::sort(v.begin(), v.end());
    std::size_t out = 0;
    for (std::size_t i = 0; i < v.size();) {
      std::size_t j = i;
      while (j < v.size() && v[j] == v[i]) ++j;
      if ((j - i) % 2 == 1) v[out++] = v[i];
      i = j;
    }
    v.resize(out);
  }

  const std::vector<Block>& blocks_;
  GraphBuilder builder_;
  std::uint64_t offset_ = 0, n_detectors_ = 0, n_observables_ = 0;
  std::vector<double> coord_shift_;
  std::vector<std::uint32_t> comp_det_, comp_obs_, all_det_, all_obs_;
};

}  // namespace

MatchingGraph MatchingGraph::from_dem(std::string_view text) {
  std::vector<Block> blocks = Reader(text).parse();
  summarise(blocks);
  // Refuse before expanding a model whose repeats multiply beyond what memory holds.
  ov::checked_size(blocks[0].cost, 1, "the expanded detector error model");
  return Expander(blocks).run();
}

}  // namespace ov_qec
