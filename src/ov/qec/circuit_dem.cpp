// The backward sweep of a circuit's error analysis, the merging of its mechanisms and their
// decomposition into graph-like parts (the model's text and graph forms: circuit_error_model).
#include "ov/qec/circuit_dem.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/qec/circuit_error_table.h"
#include "ov/qec/text_parsing.h"

namespace ov_qec {
namespace {

using Targets = std::vector<std::uint64_t>;
using View = std::span<const std::uint64_t>;

constexpr std::uint64_t kMaxSweepSteps = std::uint64_t{1} << 36;

// out = a xor b for sorted lists without repeats.
void xor_merge(View a, View b, Targets& out) {
  out.resize(a.size() + b.size());
  std::uint64_t* o = out.data();
  const std::uint64_t *i = a.data(), *ie = i + a.size(), *j = b.data(), *je = j + b.size();
  while (i != ie && j != je) {
    if (*i < *j) {
      *o++ = *i++;
    } else if (*j < *i) {
      *o++ = *j++;
    } else {
      ++i;
      ++j;
    }
  }
  while (i != ie) *o++ = *i++;
  while (j != je) *o++ = *j++;
  out.resize(static_cast<std::size_t>(o - out.data()));
}

// The probability of each of X, Y and Z (of the 15 two-qubit Paulis) as independent channels
// whose combination is the depolarizing channel of total probability p: with q each, every
// non-trivial character of the Pauli group averages to (1 - 2q)^2 (resp. ^8), which the
// channel makes 1 - 4p/3 (resp. 1 - 16p/15).
double independent_depolarize1(double p) { return 0.5 - 0.5 * std::sqrt(1.0 - 4.0 * p / 3.0); }
double independent_depolarize2(double p) {
  return 0.5 - 0.5 * std::pow(1.0 - 16.0 * p / 15.0, 0.125);
}

class Analyzer {
 public:
  explicit Analyzer(const StimCircuit& c) : c_(c) {
    ov::checked_size(c.n_qubits, 2 * sizeof(Targets), "the error analysis's qubit frames");
    // A model holds a few dozen mechanisms per detector in memory experiments; refuse a
    // circuit whose detectors alone put that out of reach before sweeping it.
    ov::checked_size(c.n_detectors, 2048, "the detector error model");
    // The sweep walks every pass of every repeat block. Past 2^36 steps it would run for many
    // minutes; a circuit that long with its detectors within memory is only an idle loop
    // repeated without end, which is refused rather than walked.
    if (c.expanded_ops + c.expanded_targets > kMaxSweepSteps) {
      throw ov::ValueError(fmt::format(
          "the circuit's repeat blocks expand to {} instructions and targets: the analysis "
          "walks each one and stops at 2^36",
          c.expanded_ops + c.expanded_targets >= (std::uint64_t{1} << 62)
              ? std::string("2^62 or more")
              : std::to_string(c.expanded_ops + c.expanded_targets)));
    }
    xs_.resize(c.n_qubits);
    zs_.resize(c.n_qubits);
    measured_ = c.n_measurements;
    detector_ = c.n_detectors;
  }

  CircuitErrorModel run() {
    sweep();
    for (std::uint64_t q = 0; q < c_.n_qubits; ++q) check_collapse(zs_[q], 0, "the initial |0>", q);
    if (has_hyperedges()) decompose_remaining(sorted_errors());
    return finish(sorted_errors());
  }

 private:
  // The circuit from its last instruction to its first; a repeat block is entered at its End
  // and left at its Repeat once its passes are done, on a stack of its own.
  //
  // A block without nested blocks is folded once its passes reach a steady state: when a pass
  // leaves the frames and the pending record exactly as the pass before left them, shifted
  // by the detectors and measurements of one pass, every later pass repeats that pass's
  // mechanisms shifted likewise (the analysis treats every detector alike). Those are then
  // added from the pass's log, and the state shifted past them, without walking the passes.
  struct Active {
    std::uint64_t end, left;
    bool fold;
    std::uint64_t passes = 0, detectors = 0, measurements = 0;
  };

  void sweep() {
    std::vector<Active> blocks;
    std::uint64_t steps = 0;
    for (std::uint64_t i = c_.ops.size(); i-- > 0;) {
      if ((++steps & 1023) == 0) ov::interrupt_point();
      const CircuitOp& op = c_.ops[i];
      if (op.gate == CircuitGate::End) {
        blocks.push_back(enter(i));
      } else if (op.gate == CircuitGate::Repeat) {
        Active& top = blocks.back();
        if (top.fold) pass_done(top);
        if (--top.left > 0) {
          i = top.end;
        } else {
          blocks.pop_back();
        }
      } else {
        apply(op);
      }
    }
  }

  static constexpr std::uint64_t kFoldAttempts = 12;

  Active enter(std::uint64_t end) {
    const std::uint64_t open = c_.ops[end].begin;
    Active a{end, c_.ops[open].begin, c_.ops[open].begin > 2};
    std::uint64_t work = 0;
    for (std::uint64_t k = open + 1; k < end && a.fold; ++k) {
      const CircuitOp& op = c_.ops[k];
      if (op.gate == CircuitGate::Repeat) a.fold = false;
      work += 1 + op.end - op.begin;
      if (op.gate == CircuitGate::Detector) ++a.detectors;
      if (op.gate == CircuitGate::M || op.gate == CircuitGate::MX || op.gate == CircuitGate::MR ||
          op.gate == CircuitGate::MRX)
        a.measurements += op.end - op.begin;
    }
    // A comparison copies every qubit's frames: worth it only where a pass does more.
    a.fold = a.fold && 2 * work >= c_.n_qubits;
    if (a.fold) {
      log_p_.clear();
      log_keys_.clear();
      log_offset_.assign(1, 0);
      logging_ = true;
      snapshot(before_);
    }
    return a;
  }

  void pass_done(Active& a) {
    ++a.passes;
    snapshot(after_);
    if (a.left > 1 && shifted_equal(after_, before_, a.detectors, a.measurements)) {
      logging_ = false;
      a.fold = false;
      const std::uint64_t rest = a.left - 1;
      replay(rest, a.detectors);
      shift_state(rest * a.detectors, rest * a.measurements);
      a.left = 1;
      return;
    }
    if (a.passes >= kFoldAttempts || a.left <= 1) {
      logging_ = false;
      a.fold = false;
      return;
    }
    std::swap(before_, after_);
    log_p_.clear();
    log_keys_.clear();
    log_offset_.assign(1, 0);
  }

  void add(double p, View key) {
    if (logging_ && !key.empty() && p != 0.0) {
      log_p_.push_back(p);
      log_keys_.insert(log_keys_.end(), key.begin(), key.end());
      log_offset_.push_back(log_keys_.size());
    }
    table_.add(p, key);
  }

  // The frames and the pending record in a form to compare: each pending list with its pairs
  // cancelled, empty ones left out, in order of measurement.
  struct State {
    std::vector<Targets> xs, zs;
    std::vector<std::pair<std::uint64_t, Targets>> pending;
  };

  void snapshot(State& s) {
    s.xs = xs_;
    s.zs = zs_;
    s.pending.clear();
    for (auto& [m, list] : pending_) {
      cancel_pairs(list);
      if (!list.empty()) s.pending.emplace_back(m, list);
    }
    std::sort(s.pending.begin(), s.pending.end());
  }

  static bool shifted_list_equal(const Targets& now, const Targets& before, std::uint64_t d) {
    if (now.size() != before.size()) return false;
    for (std::size_t k = 0; k < now.size(); ++k) {
      const std::uint64_t b = before[k];
      if (is_detector(b) ? (b < d || now[k] != b - d) : now[k] != b) return false;
    }
    return true;
  }

  // Whether `now` is `before` with every detector d lower and every measurement m lower.
  static bool shifted_equal(const State& now, const State& before, std::uint64_t d,
                            std::uint64_t m) {
    for (std::size_t q = 0; q < now.xs.size(); ++q) {
      if (!shifted_list_equal(now.xs[q], before.xs[q], d)) return false;
      if (!shifted_list_equal(now.zs[q], before.zs[q], d)) return false;
    }
    if (now.pending.size() != before.pending.size()) return false;
    for (std::size_t k = 0; k < now.pending.size(); ++k) {
      if (before.pending[k].first < m || now.pending[k].first != before.pending[k].first - m)
        return false;
      if (!shifted_list_equal(now.pending[k].second, before.pending[k].second, d)) return false;
    }
    return true;
  }

  // The logged pass's mechanisms again for each of `passes` later passes.
  void replay(std::uint64_t passes, std::uint64_t d) {
    Targets key;
    for (std::uint64_t r = 1; r <= passes; ++r) {
      ov::interrupt_point();
      const std::uint64_t shift = r * d;
      for (std::size_t e = 0; e < log_p_.size(); ++e) {
        key.assign(log_keys_.begin() + static_cast<std::ptrdiff_t>(log_offset_[e]),
                   log_keys_.begin() + static_cast<std::ptrdiff_t>(log_offset_[e + 1]));
        for (auto& t : key) {
          if (is_detector(t)) t -= shift;
        }
        table_.add(log_p_[e], key);
      }
    }
  }

  void shift_state(std::uint64_t d, std::uint64_t m) {
    auto shift = [&](Targets& v) {
      for (auto& t : v) {
        if (is_detector(t)) t -= d;
      }
    };
    for (auto& v : xs_) shift(v);
    for (auto& v : zs_) shift(v);
    std::unordered_map<std::uint64_t, Targets> moved;
    for (auto& [key, list] : pending_) {
      shift(list);
      moved.emplace(key - m, std::move(list));
    }
    pending_.swap(moved);
    detector_ -= d;
    measured_ -= m;
  }

  void apply(const CircuitOp& op) {
    line_ = op.line;
    const View t = c_.targets_of(op);
    switch (op.gate) {
      case CircuitGate::R:
      case CircuitGate::RX:
        for (std::size_t k = t.size(); k-- > 0;) reset(op.gate == CircuitGate::RX, t[k]);
        break;
      case CircuitGate::M:
      case CircuitGate::MX:
        for (std::size_t k = t.size(); k-- > 0;) measure(op.gate == CircuitGate::MX, t[k], op.arg);
        break;
      case CircuitGate::MR:
      case CircuitGate::MRX:
        for (std::size_t k = t.size(); k-- > 0;) {
          reset(op.gate == CircuitGate::MRX, t[k]);
          measure(op.gate == CircuitGate::MRX, t[k], op.arg);
        }
        break;
      case CircuitGate::H:
        for (std::size_t k = t.size(); k-- > 0;) xs_[t[k]].swap(zs_[t[k]]);
        break;
      case CircuitGate::S:
        // An X before S is a Y after it.
        for (std::size_t k = t.size(); k-- > 0;) xor_into(xs_[t[k]], zs_[t[k]]);
        break;
      case CircuitGate::CX:
        for (std::size_t k = t.size(); k >= 2; k -= 2) {
          xor_into(xs_[t[k - 2]], xs_[t[k - 1]]);
          xor_into(zs_[t[k - 1]], zs_[t[k - 2]]);
        }
        break;
      case CircuitGate::CZ:
        for (std::size_t k = t.size(); k >= 2; k -= 2) {
          xor_into(xs_[t[k - 2]], zs_[t[k - 1]]);
          xor_into(xs_[t[k - 1]], zs_[t[k - 2]]);
        }
        break;
      case CircuitGate::XError:
        for (std::uint64_t q : t) add(op.arg, xs_[q]);
        break;
      case CircuitGate::ZError:
        for (std::uint64_t q : t) add(op.arg, zs_[q]);
        break;
      case CircuitGate::Depolarize1:
        if (op.arg == 0.0) break;
        for (std::uint64_t q : t)
          combinations<2>(independent_depolarize1(op.arg), {View(zs_[q]), View(xs_[q])});
        break;
      case CircuitGate::Depolarize2:
        if (op.arg == 0.0) break;
        for (std::size_t k = 0; k + 1 < t.size(); k += 2) {
          combinations<4>(
              independent_depolarize2(op.arg),
              {View(zs_[t[k]]), View(xs_[t[k]]), View(zs_[t[k + 1]]), View(xs_[t[k + 1]])});
        }
        break;
      case CircuitGate::Detector: {
        const std::uint64_t id = --detector_;
        for (std::uint64_t back : t) pending_[measured_ - back].push_back(id);
        break;
      }
      case CircuitGate::Observable: {
        const std::uint64_t id = kObservableTarget | static_cast<std::uint64_t>(op.arg);
        for (std::uint64_t back : t) pending_[measured_ - back].push_back(id);
        break;
      }
      default:  // TICK and coordinates change no frame
        break;
    }
  }

  void xor_into(Targets& dst, View src) {
    if (src.empty()) return;
    xor_merge(dst, src, scratch_);
    dst.swap(scratch_);
  }

  // A reset makes what came before it invisible; whatever anticommutes with the prepared state
  // would be random, which a detector or observable must not be.
  void reset(bool x_basis, std::uint64_t q) {
    check_collapse(x_basis ? xs_[q] : zs_[q], line_, x_basis ? "RX" : "R", q);
    xs_[q].clear();
    zs_[q].clear();
  }

  void measure(bool x_basis, std::uint64_t q, double flip) {
    const std::uint64_t m = --measured_;
    Targets flipped;
    if (auto it = pending_.find(m); it != pending_.end()) {
      flipped = std::move(it->second);
      pending_.erase(it);
      cancel_pairs(flipped);
    }
    add(flip, flipped);
    xor_into(x_basis ? zs_[q] : xs_[q], flipped);
    check_collapse(x_basis ? xs_[q] : zs_[q], line_, x_basis ? "MX" : "M", q);
  }

  [[noreturn]] void fail(std::string_view why) const {
    throw ov::ValueError(fmt::format("circuit, line {}: {}", line_, why));
  }

  void check_collapse(const Targets& anticommuting, std::uint64_t line, std::string_view what,
                      std::uint64_t q) const {
    if (anticommuting.empty()) return;
    const std::string where =
        line == 0 ? std::string("circuit") : fmt::format("circuit, line {}", line);
    throw ov::ValueError(fmt::format(
        "{}: {} on qubit {} makes {} random: detectors and observables must be deterministic",
        where, what, q, list_targets(anticommuting)));
  }

  // The 2^S - 1 products of a channel's S basis errors, each of independent probability p,
  // split into graph-like parts of the same channel where that is how they are best seen.
  template <int S>
  void combinations(double p, std::array<View, S> basis) {
    constexpr int N = 1 << S;
    std::array<std::uint64_t, N> mask{};
    std::array<std::uint64_t, N + 1> begin{}, end{};
    std::uint64_t involved[64];
    int n_involved = 0;
    combo_.clear();
    for (int k = 0; k < S; ++k) {
      const int at = 1 << k;
      begin[at] = combo_.size();
      for (std::uint64_t t : basis[k]) {
        combo_.push_back(t);
        if (!is_detector(t)) continue;
        int pos = 0;
        while (pos < n_involved && involved[pos] != t) ++pos;
        if (pos == n_involved) {
          if (n_involved == 64) fail("one noise channel flips more than 64 detectors");
          involved[n_involved++] = t;
        }
        mask[at] ^= std::uint64_t{1} << pos;
      }
      end[at] = combo_.size();
    }
    auto ids = [&](int k) { return View(combo_.data() + begin[k], combo_.data() + end[k]); };
    for (int k = 3; k < N; ++k) {
      const int c1 = k & (k - 1), c2 = k ^ c1;
      if (c1 == 0) continue;
      xor_merge(ids(c1), ids(c2), scratch_);
      begin[k] = combo_.size();
      combo_.insert(combo_.end(), scratch_.begin(), scratch_.end());
      end[k] = combo_.size();
      mask[k] = mask[c1] ^ mask[c2];
    }
    decompose_within<N>(mask, begin, end);
    for (int k = 1; k < N; ++k) add(p, ids(k));
  }

  template <int N>
  void decompose_within(const std::array<std::uint64_t, N>& mask,
                        std::array<std::uint64_t, N + 1>& begin,
                        std::array<std::uint64_t, N + 1>& end) {
    std::array<int, N> count{};
    std::uint32_t solved = 0;
    std::uint64_t singles = 0;
    for (int k = 1; k < N; ++k) {
      count[k] = std::popcount(mask[k]);
      if (count[k] == 1) {
        singles |= mask[k];
        solved |= 1u << k;
      }
    }
    int pairs[N];
    int n_pairs = 0;
    for (int k = 1; k < N; ++k) {
      if (count[k] == 2 && (mask[k] & ~singles)) {
        pairs[n_pairs++] = k;
        solved |= 1u << k;
      }
    }
    auto ids = [&](int k) { return View(combo_.data() + begin[k], combo_.data() + end[k]); };
    auto append = [&](int k) {
      const View v = ids(k);
      tail_.insert(tail_.end(), v.begin(), v.end());
      tail_.push_back(kPartSeparator);
    };
    for (int k = 1; k < N; ++k) {
      if (count[k] == 0 || ((solved >> k) & 1)) continue;
      tail_.clear();
      const std::uint64_t goal = mask[k];
      std::uint64_t remnants = 0;
      if ((goal & ~singles) == 0) {
        remnants = goal;
      } else {
        bool found = false;
        for (int a = 0; a < n_pairs && !found; ++a) {
          const std::uint64_t m = mask[pairs[a]];
          if ((goal & m) == m && (goal & ~(singles | m)) == 0) {
            append(pairs[a]);
            remnants = goal & ~m;
            found = true;
          }
        }
        for (int a = 0; a < n_pairs && !found; ++a) {
          for (int b = a + 1; b < n_pairs && !found; ++b) {
            const std::uint64_t m1 = mask[pairs[a]], m2 = mask[pairs[b]];
            if ((m1 & m2) == 0 && (goal & ~(singles | m1 | m2)) == 0) {
              int k1 = pairs[a], k2 = pairs[b];
              const View v1 = ids(k1), v2 = ids(k2);
              if (std::lexicographical_compare(v2.begin(), v2.end(), v1.begin(), v1.end()))
                std::swap(k1, k2);
              append(k1);
              append(k2);
              remnants = goal & ~(m1 | m2);
              found = true;
            }
          }
        }
        if (!found) append(k);  // left whole for the model-wide stage
      }
      for (int k2 = 0; remnants != 0 && k2 < N; ++k2) {
        if (count[k2] == 1 && (mask[k2] & ~remnants) == 0) {
          remnants &= ~mask[k2];
          append(k2);
        }
      }
      if (!tail_.empty()) tail_.pop_back();
      begin[k] = combo_.size();
      combo_.insert(combo_.end(), tail_.begin(), tail_.end());
      end[k] = combo_.size();
    }
  }

  // Indices of the errors of positive probability, in increasing order of their targets: a
  // counting sort on the first target (each detector a bucket, observables one bucket after
  // them), then each bucket, small in practice, on the second target held beside the index (a
  // missing one as 0, which only ties), comparing whole lists only on a tie.
  std::vector<std::uint64_t> sorted_errors() {
    const std::uint64_t n_det = c_.n_detectors;
    auto bucket = [&](std::uint64_t t) { return is_detector(t) ? t : n_det; };
    std::vector<std::uint64_t> start(n_det + 2, 0);
    std::uint64_t n = 0;
    for (std::uint64_t i = 0; i < table_.size(); ++i) {
      if (table_.p(i) == 0.0) continue;
      ++start[bucket(table_.key(i)[0]) + 1];
      ++n;
    }
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    struct Entry {
      std::uint64_t t1, index;
    };
    std::vector<Entry> entries(n);
    std::vector<std::uint64_t> fill(start.begin(), start.end() - 1);
    for (std::uint64_t i = 0; i < table_.size(); ++i) {
      if (table_.p(i) == 0.0) continue;
      const View k = table_.key(i);
      entries[fill[bucket(k[0])]++] = {k.size() > 1 ? k[1] : 0, i};
    }
    auto less = [&](const Entry& a, const Entry& b) {
      if (a.t1 != b.t1) return a.t1 < b.t1;
      const View x = table_.key(a.index), y = table_.key(b.index);
      return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
    };
    auto whole = [&](const Entry& a, const Entry& b) {
      const View x = table_.key(a.index), y = table_.key(b.index);
      return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
    };
    for (std::size_t b = 0; b + 1 < start.size(); ++b) {
      if ((b & 65535) == 0) ov::interrupt_point();
      if (start[b + 1] - start[b] < 2) continue;
      const auto first = entries.begin() + static_cast<std::ptrdiff_t>(start[b]);
      const auto last = entries.begin() + static_cast<std::ptrdiff_t>(start[b + 1]);
      if (b < n_det) {
        std::sort(first, last, less);
      } else {
        std::sort(first, last, whole);
      }
    }
    std::vector<std::uint64_t> order(n);
    for (std::uint64_t k = 0; k < n; ++k) order[k] = entries[k].index;
    return order;
  }

  static bool graphlike(View key) {
    int n = 0;
    for (std::uint64_t t : key) {
      if (t == kPartSeparator) {
        n = 0;
      } else if (is_detector(t) && ++n > 2) {
        return false;
      }
    }
    return true;
  }

  // One- and two-detector parts of the model, by their detectors: the part of the last error
  // (in target order) that has them.
  struct Part {
    std::uint64_t error, begin, end;  // targets [begin, end) of table key `error`
  };
  static std::uint64_t symptom(std::uint64_t a, std::uint64_t b = 0xFFFFFFFFull) {
    return a << 32 | b;
  }

  View part_view(const Part& p) {
    const View k = table_.key(p.error);
    return k.subspan(p.begin, p.end - p.begin);
  }

  bool has_hyperedges() {
    for (std::uint64_t i = 0; i < table_.size(); ++i) {
      if ((i & 65535) == 0) ov::interrupt_point();
      if (table_.p(i) != 0.0 && !graphlike(table_.key(i))) return true;
    }
    return false;
  }

  // Stage two of the decomposition, over the errors in increasing order of their targets (the
  // last error with a given one- or two-detector part is the one whose part is used).
  void decompose_remaining(const std::vector<std::uint64_t>& order) {
    known_.clear();
    for (std::uint64_t e : order) {
      const View key = table_.key(e);
      std::uint64_t start = 0;
      std::uint64_t d[2];
      int n = 0;
      for (std::uint64_t k = 0; k <= key.size(); ++k) {
        if (k == key.size() || key[k] == kPartSeparator) {
          if (n == 1) known_[symptom(d[0])] = Part{e, start, k};
          if (n == 2) known_[symptom(d[0], d[1])] = Part{e, start, k};
          n = 0;
          start = k + 1;
        } else if (is_detector(key[k])) {
          if (n < 2) d[n] = key[k];
          ++n;
        }
      }
    }
    std::vector<std::pair<std::uint64_t, Targets>> rewrites;
    for (std::uint64_t e : order) {
      ov::interrupt_point();
      const View key = table_.key(e);
      if (graphlike(key)) continue;
      Targets out;
      std::uint64_t start = 0;
      for (std::uint64_t k = 0; k <= key.size(); ++k) {
        if (k < key.size() && key[k] != kPartSeparator) continue;
        const View part = key.subspan(start, k - start);
        if (!search_known(part, out) && !with_remnant(part, out)) {
          throw ov::ValueError(fmt::format(
              "circuit: an error flips {} in one part and no split into parts of at most two "
              "detectors exists (neither into other errors' parts with the same observables "
              "nor with one remnant of at most two detectors); it cannot be a matching graph",
              list_targets(part)));
        }
        start = k + 1;
      }
      if (!out.empty()) out.pop_back();
      rewrites.emplace_back(e, std::move(out));
    }
    for (auto& [e, targets] : rewrites) {
      const double p = table_.p(e);
      table_.p(e) = 0.0;
      table_.add(p, targets);
    }
  }

  // An exhaustive search over ways to cover the part's detectors by known one- and
  // two-detector parts whose observables together equal the part's.
  bool search_known(View part, Targets& out) {
    if (part.size() > 64)
      throw ov::ValueError(fmt::format(
          "circuit: an error part of {} targets is too large to decompose", part.size()));
    std::uint64_t used = 0, observables = 0;
    for (std::size_t k = 0; k < part.size(); ++k) {
      if (is_observable(part[k])) {
        used |= std::uint64_t{1} << k;
        observables ^= observable_bit(part[k]);
      }
    }
    found_.clear();
    budget_ = 1'000'000;
    if (!search(part, 0, used, observables)) return false;
    for (auto it = found_.rbegin(); it != found_.rend(); ++it) {
      const View v = part_view(*it);
      out.insert(out.end(), v.begin(), v.end());
      out.push_back(kPartSeparator);
    }
    return true;
  }

  std::uint64_t observable_bit(std::uint64_t t) const {
    const std::uint64_t o = t & ~kObservableTarget;
    if (o >= 64) {
      throw ov::ValueError(
          "circuit: decomposing an error that flips observables past L63 is not supported");
    }
    return std::uint64_t{1} << o;
  }

  std::uint64_t observables_of(View v) const {
    std::uint64_t m = 0;
    for (std::uint64_t t : v) {
      if (is_observable(t)) m ^= observable_bit(t);
    }
    return m;
  }

  // Depth at most the part's size (64), so the native stack is bounded; a step budget bounds
  // the time on parts whose detectors pair up in very many ways.
  bool search(View part, std::size_t start, std::uint64_t used, std::uint64_t observables) {
    if (--budget_ == 0) {
      throw ov::ValueError(fmt::format(
          "circuit: an error part ({}) has too many ways to split to search", list_targets(part)));
    }
    while (start < part.size() && ((used >> start) & 1)) ++start;
    if (start >= part.size()) return observables == 0;
    used |= std::uint64_t{1} << start;
    for (std::size_t k = start + 1; k <= part.size(); ++k) {
      std::uint64_t key;
      if (k < part.size()) {
        if ((used >> k) & 1) continue;
        key = symptom(part[start], part[k]);
      } else {
        key = symptom(part[start]);
      }
      const auto it = known_.find(key);
      if (it == known_.end()) continue;
      const std::uint64_t with = k < part.size() ? used | std::uint64_t{1} << k : used;
      if (search(part, start + 1, with, observables ^ observables_of(part_view(it->second)))) {
        found_.push_back(it->second);
        return true;
      }
    }
    return false;
  }

  // Known parts first (pairs, then single detectors), the rest as one remnant of at most two
  // detectors.
  bool with_remnant(View part, Targets& out) {
    std::vector<bool> done(part.size(), false);
    std::size_t detectors = 0;
    for (std::size_t k = 0; k < part.size(); ++k) {
      if (is_detector(part[k])) {
        ++detectors;
      } else {
        done[k] = true;
      }
    }
    const std::size_t mark = out.size();
    if (detectors <= 2) {
      out.insert(out.end(), part.begin(), part.end());
      out.push_back(kPartSeparator);
      return true;
    }
    Targets rest(part.begin(), part.end()), next;
    auto use = [&](const Part& p) {
      const View v = part_view(p);
      out.insert(out.end(), v.begin(), v.end());
      out.push_back(kPartSeparator);
      xor_merge(rest, v, next);
      rest.swap(next);
    };
    for (std::size_t k = 0; k < part.size(); ++k) {
      if (done[k]) continue;
      for (std::size_t k2 = k + 1; k2 < part.size(); ++k2) {
        if (done[k2]) continue;
        const auto it = known_.find(symptom(part[k], part[k2]));
        if (it != known_.end()) {
          done[k] = done[k2] = true;
          use(it->second);
          break;
        }
      }
    }
    std::size_t missed = 0;
    for (std::size_t k = 0; k < part.size(); ++k) {
      if (!done[k]) {
        const auto it = known_.find(symptom(part[k]));
        if (it != known_.end()) {
          done[k] = true;
          use(it->second);
        }
      }
      missed += done[k] ? 0 : 1;
    }
    if (missed <= 2) {
      if (!rest.empty()) {
        out.insert(out.end(), rest.begin(), rest.end());
        out.push_back(kPartSeparator);
      }
      return true;
    }
    out.resize(mark);
    return false;
  }

  CircuitErrorModel finish(const std::vector<std::uint64_t>& order) {
    CircuitErrorModel m;
    m.n_detectors = c_.n_detectors;
    m.n_observables = c_.n_observables;
    m.p.reserve(order.size());
    m.offset.reserve(order.size() + 1);
    std::uint64_t total = 0;
    for (std::uint64_t e : order) total += table_.key(e).size();
    m.targets.reserve(total);
    for (std::uint64_t e : order) {
      const View key = table_.key(e);
      m.p.push_back(table_.p(e));
      m.targets.insert(m.targets.end(), key.begin(), key.end());
      m.offset.push_back(m.targets.size());
    }
    coordinates(m);
    for (const CircuitOp& op : c_.ops) {
      if (op.gate == CircuitGate::Observable)
        m.declared_observables.push_back(static_cast<std::uint64_t>(op.arg));
    }
    std::sort(m.declared_observables.begin(), m.declared_observables.end());
    m.declared_observables.erase(
        std::unique(m.declared_observables.begin(), m.declared_observables.end()),
        m.declared_observables.end());
    return m;
  }

  // Detector coordinates, summed forwards with the shifts as the format defines them.
  void coordinates(CircuitErrorModel& m) const {
    bool any = false;
    for (const CircuitOp& op : c_.ops) {
      any = any || (op.gate == CircuitGate::Detector && op.coords_end > op.coords_begin);
    }
    if (!any) return;
    ov::checked_size(c_.n_detectors + 1, sizeof(std::uint64_t), "the detector coordinates");
    m.coord_offset.reserve(c_.n_detectors + 1);
    m.coord_offset.push_back(0);
    std::vector<double> shift;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;  // (Repeat index, passes left)
    std::uint64_t steps = 0;
    for (std::uint64_t i = 0; i < c_.ops.size(); ++i) {
      if ((++steps & 1023) == 0) ov::interrupt_point();
      const CircuitOp& op = c_.ops[i];
      switch (op.gate) {
        case CircuitGate::Repeat:
          blocks.emplace_back(i, op.begin);
          break;
        case CircuitGate::End:
          if (--blocks.back().second > 0) {
            i = blocks.back().first;
          } else {
            blocks.pop_back();
          }
          break;
        case CircuitGate::ShiftCoords: {
          const auto s = c_.coords_of(op);
          if (shift.size() < s.size()) shift.resize(s.size(), 0.0);
          for (std::size_t k = 0; k < s.size(); ++k) shift[k] += s[k];
          break;
        }
        case CircuitGate::Detector: {
          const auto s = c_.coords_of(op);
          for (std::size_t k = 0; k < s.size(); ++k)
            m.coords.push_back(s[k] + (k < shift.size() ? shift[k] : 0.0));
          m.coord_offset.push_back(m.coords.size());
          break;
        }
        default:
          break;
      }
    }
  }

  const StimCircuit& c_;
  std::vector<Targets> xs_, zs_;  // per qubit: what an X (a Z) error there flips
  std::unordered_map<std::uint64_t, Targets> pending_;  // measurement -> what includes it
  std::uint64_t measured_ = 0, detector_ = 0, line_ = 0;
  ErrorTable table_;
  Targets scratch_, combo_, tail_;
  // Folding: the mechanisms added during the current pass, and the states around it.
  bool logging_ = false;
  std::vector<double> log_p_;
  Targets log_keys_;
  std::vector<std::uint64_t> log_offset_;
  State before_, after_;
  std::unordered_map<std::uint64_t, Part> known_;
  std::vector<Part> found_;
  std::uint64_t budget_ = 0;
};

}  // namespace

CircuitErrorModel analyze_circuit(const StimCircuit& circuit) { return Analyzer(circuit).run(); }

}  // namespace ov_qec
