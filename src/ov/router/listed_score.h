// The listed router's score form, chosen bit for bit without summing every candidate in full.
// Included by the routing pass only.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "ov/router/swap_router.h"

namespace ov_router {

// A hop count as the listed scores add it: no path is 2^64.
inline double listed_distance(const RoutingDevice& dev, std::uint32_t a, std::uint32_t b) {
  const std::uint32_t d = dev.distance(a, b);
  return d == RoutingDevice::kFar ? 0x1p64 : static_cast<double>(d);
}

// Chooses the SWAP the listed rule picks: the first candidate, in order, whose score is least,
// a score being front + w · lookahead with each sum taken pair by pair in the stated order,
// rounding and all. Summing every candidate's front that way costs the front's size per
// candidate and makes large devices quadratic. Instead each candidate's sums are replayed
// exactly from the step's prefix sums: a SWAP changes at most two front terms and a few
// lookahead ones, and the terms are hop counts times decays, integers except on the few qubits
// a recent SWAP decayed. Lookahead sums are exact integers in any order. A front sum is exact
// while its partial sum is an integer; once a fraction enters, adding integers stays exact until
// the partial sum passes a power of two (its last bit may round there), so the replay adds whole
// runs of integer terms at once and performs the real addition only at a fractional term, a
// changed term or a power of two: the same operations on the same values give the same bits.
class ListedScorer {
 public:
  explicit ListedScorer(std::uint32_t n) : front_of_(n, kNone), ext_head_(n, kNone), stamp_(n, 0) {}

  using Pair = std::pair<std::uint32_t, std::uint32_t>;
  Pair choose(const RoutingDevice& dev, double w, const std::vector<double>& decay,
              const std::vector<Pair>& front, const std::vector<double>& front_terms,
              const std::vector<Pair>& ext, const std::vector<double>& ext_terms,
              const std::vector<Pair>& candidates) {
    // Sums that could leave the integers a double holds (pairs split across components in the
    // lookahead, or fronts beyond any device), or a weight the bounds below do not cover, are
    // summed in the stated order.
    double bound = 0.0;
    for (const double t : front_terms) bound += t;
    for (const double d : ext_terms) bound += d;
    if (!(bound < 0x1p40) || !(w >= 0.0 && w < 0x1p20)) {
      return in_order(dev, w, decay, front, front_terms, ext, ext_terms, candidates);
    }
    ++round_;
    for (std::uint32_t k = 0; k < front.size(); ++k) {
      for (const std::uint32_t p : {front[k].first, front[k].second}) {
        mark(p);
        // Front gates never share a qubit; should one ever, the stated order decides.
        if (front_of_[p] != kNone) {
          return in_order(dev, w, decay, front, front_terms, ext, ext_terms, candidates);
        }
        front_of_[p] = k;
      }
    }
    ext_next_.assign(2 * ext.size(), kNone);
    for (std::uint32_t k = 0; k < ext.size(); ++k) {
      link(ext[k].first, 2 * k);
      link(ext[k].second, 2 * k + 1);
    }
    // Prefix sums of the integer front terms (a fractional one counts 0 and is listed).
    whole_.assign(front.size() + 1, 0.0);
    fractional_.clear();
    for (std::size_t k = 0; k < front.size(); ++k) {
      const double t = front_terms[k];
      const bool integer = t == std::floor(t);
      if (!integer) fractional_.push_back(static_cast<std::uint32_t>(k));
      whole_[k + 1] = whole_[k] + (integer ? t : 0.0);
    }
    double ext_total = 0.0;  // exact
    for (const double d : ext_terms) ext_total += d;
    double front_total = 0.0;
    for (const double t : front_terms) front_total += t;

    // A candidate's changed front terms, its lookahead sum (exact) and its score from the
    // totals, which is within (2m+3)·2⁻⁵³ of its size of the real score, as the sum in the
    // stated order is.
    auto score_of = [&](std::uint32_t a, std::uint32_t b, Scored& sc) {
      auto moved = [&](std::uint32_t x) { return x == a ? b : (x == b ? a : x); };
      double v = front_total;
      sc.n_changed = 0;
      for (const std::uint32_t p : {a, b}) {
        const std::uint32_t k = front_at(p);
        if (k == kNone || (p == b && front_at(a) == k)) continue;  // each pair once
        const auto [p0, p1] = front[k];
        const std::uint32_t q0 = moved(p0), q1 = moved(p1);
        const double t = std::max(decay[q0], decay[q1]) * listed_distance(dev, q0, q1);
        sc.changed[sc.n_changed++] = {k, t};
        v += t - front_terms[k];
      }
      if (sc.n_changed == 2 && sc.changed[1].first < sc.changed[0].first) {
        std::swap(sc.changed[0], sc.changed[1]);
      }
      double e = ext_total;
      for (const std::uint32_t p : {a, b}) {
        for (std::uint32_t slot = ext_first(p); slot != kNone; slot = ext_next_[slot]) {
          const std::uint32_t k = slot / 2;
          const auto [p0, p1] = ext[k];
          if (p == b && (p0 == a || p1 == a)) continue;  // met on a's list already
          e += listed_distance(dev, moved(p0), moved(p1)) - ext_terms[k];
        }
      }
      sc.ext = e;
      return v + w * e;
    };
    // First every candidate's score from the totals; then the sums in the stated order for
    // those whose rounding could make them tie the least.
    values_.resize(candidates.size());
    double least = 0.0;
    Scored sc;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      values_[c] = score_of(candidates[c].first, candidates[c].second, sc);
      if (c == 0 || values_[c] < least) least = values_[c];
    }
    const double rel = 4.0 * static_cast<double>(front.size() + 4) * 0x1p-53;
    const double cut = least + rel * least + 0x1p-40;

    std::uint32_t best_a = 0, best_b = 1;
    double best = 0.0;
    bool have = false;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      if (values_[c] - rel * values_[c] - 0x1p-40 > cut) continue;  // cannot reach the least
      const auto [a, b] = candidates[c];
      score_of(a, b, sc);
      const double score = replay_front(front_terms, sc) + w * sc.ext;
      if (!have || score < best) best = score, best_a = a, best_b = b, have = true;
    }
    return {best_a, best_b};
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  struct Scored {
    std::pair<std::uint32_t, double> changed[2];  // front terms the SWAP changes, in order
    std::uint32_t n_changed = 0;
    double ext = 0.0;
  };

  // The front sum in the stated order with the candidate's changed terms.
  double replay_front(const std::vector<double>& terms, const Scored& sc) const {
    double x = 0.0;
    std::size_t pos = 0, f = 0, c = 0;
    for (;;) {
      // The next term that is fractional or changed.
      std::size_t next = terms.size();
      if (f < fractional_.size()) next = fractional_[f];
      if (c < sc.n_changed && sc.changed[c].first <= next) next = sc.changed[c].first;
      x = add_whole(x, pos, next, terms);
      if (next == terms.size()) return x;
      double t = terms[next];
      if (c < sc.n_changed && sc.changed[c].first == next) t = sc.changed[c].second, ++c;
      if (f < fractional_.size() && fractional_[f] == next) ++f;
      x = x + t;
      pos = next + 1;
    }
  }

  // x plus the integer terms [from, to) one by one, as rounded sums.
  double add_whole(double x, std::size_t from, std::size_t to,
                   const std::vector<double>& terms) const {
    while (from < to) {
      const double run = whole_[to] - whole_[from];
      // An integer partial sum stays exact; so does one below the next power of two.
      if (x == std::floor(x)) return x + run;
      // The power of two above x (x is positive and normal here): its exponent field plus one.
      const double limit = std::bit_cast<double>(
          (std::bit_cast<std::uint64_t>(x) & 0x7FF0000000000000ull) + 0x0010000000000000ull);
      if (x + run < limit) return x + run;
      // The last k whose partial sum stays below the limit; term k is the one that passes it.
      std::size_t lo = from, hi = to - 1;
      while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        if (x + (whole_[mid] - whole_[from]) < limit)
          lo = mid;
        else
          hi = mid - 1;
      }
      x = x + (whole_[lo] - whole_[from]);
      x = x + terms[lo];
      from = lo + 1;
    }
    return x;
  }

  void mark(std::uint32_t p) {
    if (stamp_[p] != round_) stamp_[p] = round_, front_of_[p] = kNone, ext_head_[p] = kNone;
  }
  void link(std::uint32_t p, std::uint32_t slot) {
    mark(p);
    ext_next_[slot] = ext_head_[p];
    ext_head_[p] = slot;
  }
  std::uint32_t front_at(std::uint32_t p) const {
    return stamp_[p] == round_ ? front_of_[p] : kNone;
  }
  std::uint32_t ext_first(std::uint32_t p) const {
    return stamp_[p] == round_ ? ext_head_[p] : kNone;
  }

  // The listed scoring, every candidate in full.
  static Pair in_order(const RoutingDevice& dev, double w, const std::vector<double>& decay,
                       const std::vector<Pair>& front, const std::vector<double>& front_terms,
                       const std::vector<Pair>& ext, const std::vector<double>& ext_terms,
                       const std::vector<Pair>& candidates) {
    std::uint32_t best_a = 0, best_b = 1;
    double best = 0.0;
    bool have = false;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      const auto [a, b] = candidates[c];
      auto moved = [&](std::uint32_t x) { return x == a ? b : (x == b ? a : x); };
      double front_cost = 0.0, ext_cost = 0.0;
      for (std::size_t k = 0; k < front.size(); ++k) {
        const auto [p0, p1] = front[k];
        if (p0 != a && p0 != b && p1 != a && p1 != b) {
          front_cost += front_terms[k];
        } else {
          const std::uint32_t q0 = moved(p0), q1 = moved(p1);
          front_cost += std::max(decay[q0], decay[q1]) * listed_distance(dev, q0, q1);
        }
      }
      for (std::size_t k = 0; k < ext.size(); ++k) {
        const auto [p0, p1] = ext[k];
        ext_cost += (p0 != a && p0 != b && p1 != a && p1 != b)
                        ? ext_terms[k]
                        : listed_distance(dev, moved(p0), moved(p1));
      }
      const double score = front_cost + w * ext_cost;
      if (!have || score < best) best = score, best_a = a, best_b = b, have = true;
    }
    return {best_a, best_b};
  }

  std::vector<std::uint32_t> front_of_, ext_head_, stamp_, ext_next_, fractional_;
  std::vector<double> whole_;
  std::vector<double> values_;
  std::uint32_t round_ = 0;
};

}  // namespace ov_router
