// SABRE routing. A forward pass records what it emits (gate indices and SWAPs) instead of
// building a DAG; only the winning trial's emissions become a circuit.
//
// The walk can lock into a loop on a connected device: the same few SWAPs forever, the front
// never running, until the SWAP budget refuses a circuit the device can run. A pass may then
// release the loop (undo the SWAPs since the last gate ran and walk the closest front pair
// together along a shortest path). It does so only once the plain walk is sure to fail, so every
// route the plain walk finishes is the same as without the valve.
#include "ov/router/sabre.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/common/parallel.h"
#include "ov/ir/sim/rng.h"

namespace ov_router {

using ov_ir::OpKind;
using ov_ir::QuantumOp;
using ov_ir::QubitMapping;

namespace {

// How the router treats a gate, decided by the qubits it lists (not by its kind).
enum class Role : std::uint8_t { NoQubits, First, Pair };

Role role_of(const QuantumOp& op) {
  if (op.qubits.empty()) return Role::NoQubits;
  if (op.qubits.size() == 2 && op.op_type.kind() != OpKind::Barrier) return Role::Pair;
  return Role::First;  // one qubit, or a barrier, which keeps only its first qubit
}

}  // namespace

namespace {

constexpr std::uint32_t kSwap = 0xFFFFFFFFu;

struct Emission {
  std::uint32_t gate;  // kSwap for an inserted SWAP
  std::uint32_t p0, p1;
};

struct PassResult {
  bool ok = false;
  bool released = false;  // finished only through the release valve
  std::vector<Emission> emitted;
  QubitMapping initial, final;
  std::uint64_t swaps = 0;
};

// What every pass of one routing call reads: the device table with its edges (a, b), a < b,
// sorted, and distances as the scores add them (no path: 2^64).
struct Device {
  explicit Device(const CouplingMap& map, const SabreSettings& s) : table(map), settings(&s) {
    for (std::uint32_t q = 0; q < table.n; ++q) {
      for (std::uint32_t k = table.nbr_begin[q]; k < table.nbr_begin[q + 1]; ++k) {
        if (table.nbrs[k] > q) edges.emplace_back(q, table.nbrs[k]);
      }
    }
  }
  RoutingDevice table;
  std::uint64_t n() const { return table.n; }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
  const SabreSettings* settings = nullptr;
  double dist(std::uint64_t a, std::uint64_t b) const {
    const std::uint32_t d =
        table.distance(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
    return d == RoutingDevice::kFar ? static_cast<double>(kUnreachable) : static_cast<double>(d);
  }
};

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
class SwapScorer {
 public:
  explicit SwapScorer(std::uint64_t n) : front_of_(n, kNone), ext_head_(n, kNone), stamp_(n, 0) {}

  using Pair = std::pair<std::uint64_t, std::uint64_t>;
  Pair choose(const Device& dev, const std::vector<double>& decay, const std::vector<Pair>& front,
              const std::vector<double>& front_terms, const std::vector<Pair>& ext,
              const std::vector<double>& ext_terms, const std::vector<Pair>& candidates) {
    const double w = dev.settings->extended_weight;
    // Sums that could leave the integers a double holds (pairs split across components in the
    // lookahead, or fronts beyond any device), or a weight the bounds below do not cover, are
    // summed in the stated order.
    double bound = 0.0;
    for (const double t : front_terms) bound += t;
    for (const double d : ext_terms) bound += d;
    if (!(bound < 0x1p40) || !(w >= 0.0 && w < 0x1p20)) {
      return in_order(dev, decay, front, front_terms, ext, ext_terms, candidates, nullptr);
    }
    ++round_;
    for (std::uint32_t k = 0; k < front.size(); ++k) {
      for (const std::uint64_t p : {front[k].first, front[k].second}) {
        mark(p);
        // Front gates never share a qubit; should one ever, the stated order decides.
        if (front_of_[p] != kNone) {
          return in_order(dev, decay, front, front_terms, ext, ext_terms, candidates, nullptr);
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
    auto score_of = [&](std::uint64_t a, std::uint64_t b, Scored& sc) {
      auto moved = [&](std::uint64_t x) { return x == a ? b : (x == b ? a : x); };
      double v = front_total;
      sc.n_changed = 0;
      for (const std::uint64_t p : {a, b}) {
        const std::uint32_t k = front_at(p);
        if (k == kNone || (p == b && front_at(a) == k)) continue;  // each pair once
        const auto [p0, p1] = front[k];
        const std::uint64_t q0 = moved(p0), q1 = moved(p1);
        const double t = std::max(decay[q0], decay[q1]) * dev.dist(q0, q1);
        sc.changed[sc.n_changed++] = {k, t};
        v += t - front_terms[k];
      }
      if (sc.n_changed == 2 && sc.changed[1].first < sc.changed[0].first) {
        std::swap(sc.changed[0], sc.changed[1]);
      }
      double e = ext_total;
      for (const std::uint64_t p : {a, b}) {
        for (std::uint32_t slot = ext_first(p); slot != kNone; slot = ext_next_[slot]) {
          const std::uint32_t k = slot / 2;
          const auto [p0, p1] = ext[k];
          if (p == b && (p0 == a || p1 == a)) continue;  // met on a's list already
          e += dev.dist(moved(p0), moved(p1)) - ext_terms[k];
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

    std::uint64_t best_a = 0, best_b = 1;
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

  void mark(std::uint64_t p) {
    if (stamp_[p] != round_) stamp_[p] = round_, front_of_[p] = kNone, ext_head_[p] = kNone;
  }
  void link(std::uint64_t p, std::uint32_t slot) {
    mark(p);
    ext_next_[slot] = ext_head_[p];
    ext_head_[p] = slot;
  }
  std::uint32_t front_at(std::uint64_t p) const {
    return stamp_[p] == round_ ? front_of_[p] : kNone;
  }
  std::uint32_t ext_first(std::uint64_t p) const {
    return stamp_[p] == round_ ? ext_head_[p] : kNone;
  }

  // The listed scoring, over the candidates `keep` allows (all without it).
  static Pair in_order(const Device& dev, const std::vector<double>& decay,
                       const std::vector<Pair>& front, const std::vector<double>& front_terms,
                       const std::vector<Pair>& ext, const std::vector<double>& ext_terms,
                       const std::vector<Pair>& candidates, const std::vector<std::uint8_t>* keep) {
    const SabreSettings& cfg = *dev.settings;
    std::uint64_t best_a = 0, best_b = 1;
    double best = 0.0;
    bool have = false;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      if (keep && !(*keep)[c]) continue;
      const auto [a, b] = candidates[c];
      auto moved = [&](std::uint64_t x) { return x == a ? b : (x == b ? a : x); };
      double front_cost = 0.0, ext_cost = 0.0;
      for (std::size_t k = 0; k < front.size(); ++k) {
        const auto [p0, p1] = front[k];
        if (p0 != a && p0 != b && p1 != a && p1 != b) {
          front_cost += front_terms[k];
        } else {
          const std::uint64_t q0 = moved(p0), q1 = moved(p1);
          front_cost += std::max(decay[q0], decay[q1]) * dev.dist(q0, q1);
        }
      }
      for (std::size_t k = 0; k < ext.size(); ++k) {
        const auto [p0, p1] = ext[k];
        ext_cost += (p0 != a && p0 != b && p1 != a && p1 != b) ? ext_terms[k]
                                                               : dev.dist(moved(p0), moved(p1));
      }
      const double score = front_cost + cfg.extended_weight * ext_cost;
      if (!have || score < best) best = score, best_a = a, best_b = b, have = true;
    }
    return {best_a, best_b};
  }

  std::vector<std::uint32_t> front_of_, ext_head_, stamp_, ext_next_, fractional_;
  std::vector<double> whole_;
  std::vector<double> values_;
  std::uint32_t round_ = 0;
};

// One pass over the gates from `start`. Emissions are recorded only when asked (the backward
// pass only refines the placement). With `may_release`, a pass that the SWAP budget would stop
// releases its loop instead and finishes wherever every front pair can still meet.
//
// Within a streak of SWAPs that runs no gate the front, the lookahead and every score depend
// only on the placement, the decays and the count since the last decay reset; at each reset the
// decays are all 1.0, so a placement met again at a reset repeats the walk forever: the budget
// will stop the pass. Placements are compared with one kept at the 1st, 2nd, 4th, 8th... reset
// of the streak, which finds any loop within about twice its start plus its length.
PassResult forward_pass(const Device& dev, const RoutingGraph& g, const std::vector<Role>& roles,
                        const QubitMapping& start, std::uint64_t n_circuit, bool record,
                        bool may_release) {
  const SabreSettings& cfg = *dev.settings;
  const std::uint32_t n_gates = g.size();
  PassResult r;
  r.initial = start;
  QubitMapping map = start;
  std::vector<std::uint32_t> indegree(n_gates);
  for (std::uint32_t i = 0; i < n_gates; ++i)
    indegree[i] = static_cast<std::uint32_t>(g.preds(i).size());
  std::vector<std::uint8_t> executed(n_gates, 0), in_front(n_gates, 0);
  std::vector<std::uint32_t> front;
  for (std::uint32_t i = 0; i < n_gates; ++i) {
    if (indegree[i] == 0) front.push_back(i), in_front[i] = 1;
  }
  std::vector<double> decay(dev.n(), 1.0);
  SwapScorer scorer(dev.n());
  std::uint64_t consecutive = 0;
  const std::uint64_t limit = std::max<std::uint64_t>(n_circuit, 1) * n_gates * 4 + 1000;
  if (record) r.emitted.reserve(n_gates + n_gates / 4);

  // Scratch for the lookahead, reused across steps: visit marks by step number.
  std::vector<std::uint32_t> visited(n_gates, 0);
  std::uint32_t stamp = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> queue;  // (gate, depth)
  std::vector<std::pair<std::uint64_t, std::uint64_t>> front_pairs, ext_pairs, candidates;
  std::vector<double> front_terms, ext_terms;
  std::vector<std::uint32_t> touched(dev.n(), 0);
  std::uint32_t touch_stamp = 0;
  // The current streak of SWAPs without a gate: its length, its decay resets, the placement kept
  // to find a loop, and (for the valve) where it began.
  std::uint64_t idle = 0, resets = 0;
  std::vector<std::uint64_t> kept;
  QubitMapping streak_start;
  std::size_t streak_emitted = 0;
  // Once released, a pass is past the budget; it then releases any streak this long.
  const std::uint64_t release_after = 10 * dev.n();

  auto image = [&](std::uint32_t gate, int k) {
    return map.logical_to_physical[k == 0 ? g.q0(gate) : g.q1(gate)];
  };
  auto fail = [&]() { return r; };  // r.ok stays false
  auto insert_swap = [&](std::uint64_t a, std::uint64_t b) {
    if (record)
      r.emitted.push_back({kSwap, static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)});
    map.swap_physical(a, b);
    ++r.swaps;
    ++idle;
  };
  // Undoes the streak, then walks the front pair closest to meeting (the earliest gate among
  // equals) together along a shortest path, a step from each end in turn. Every front pair can
  // meet (checked before), so the gate runs next and the pass moves on.
  auto release = [&]() {
    if (idle > 0) {
      map = streak_start;
      if (record) r.emitted.resize(streak_emitted);
      r.swaps -= idle;
    }
    std::uint32_t closest = kSwap;
    double closest_d = 0.0;
    for (auto gate : front) {
      if (roles[gate] != Role::Pair) continue;
      const double d = dev.dist(image(gate, 0), image(gate, 1));
      if (closest == kSwap || d < closest_d || (d == closest_d && gate < closest)) {
        closest = gate, closest_d = d;
      }
    }
    std::uint64_t x = image(closest, 0), y = image(closest, 1);
    for (bool from_x = true; dev.dist(x, y) > 1.0; from_x = !from_x) {
      std::uint64_t& from = from_x ? x : y;
      const std::uint64_t to = from_x ? y : x;
      const double want = dev.dist(from, to) - 1.0;
      const RoutingDevice& t = dev.table;
      for (std::uint32_t k = t.nbr_begin[from]; k < t.nbr_begin[from + 1]; ++k) {
        const std::uint64_t w = t.nbrs[k];
        if (dev.dist(w, to) == want) {
          insert_swap(from, w);
          from = w;
          break;
        }
      }
    }
    std::fill(decay.begin(), decay.end(), 1.0);
    consecutive = 0;
    idle = resets = 0;
    r.released = true;
  };

  for (;;) {
    ov::interrupt_point();
    // 1. Execute whatever the placement allows, until a sweep over the front list emits nothing.
    bool progress = true;
    while (progress && !front.empty()) {
      progress = false;
      for (std::size_t i = 0; i < front.size();) {
        const std::uint32_t gate = front[i];
        Emission e{gate, 0, 0};
        switch (roles[gate]) {
          case Role::NoQubits:
            break;
          case Role::First:
            e.p0 = static_cast<std::uint32_t>(image(gate, 0));
            break;
          case Role::Pair: {
            const std::uint64_t p0 = image(gate, 0), p1 = image(gate, 1);
            if (p0 != p1 && dev.dist(p0, p1) != 1.0) {
              ++i;
              continue;
            }
            e.p0 = static_cast<std::uint32_t>(p0);
            e.p1 = static_cast<std::uint32_t>(p1);
            consecutive = 0;
            break;
          }
        }
        if (record) r.emitted.push_back(e);
        idle = resets = 0;
        executed[gate] = 1;
        in_front[gate] = 0;
        front[i] = front.back();
        front.pop_back();
        for (const std::uint32_t s : g.succs(gate)) {
          if (executed[s]) continue;
          if (indegree[s] > 0) --indegree[s];
          if (indegree[s] == 0 && !in_front[s]) front.push_back(s), in_front[s] = 1;
        }
        progress = true;
      }
    }
    // 2. Done.
    if (front.empty()) {
      r.ok = true;
      r.final = std::move(map);
      return r;
    }
    // 5. Front pairs. A pair split across components of the device can never meet: SWAPs only
    // move qubits along edges, so this placement has failed and no SWAP is inserted for it.
    front_pairs.clear();
    for (auto gate : front) {
      if (roles[gate] != Role::Pair) continue;
      const std::uint64_t p0 = image(gate, 0), p1 = image(gate, 1);
      if (dev.dist(p0, p1) == static_cast<double>(kUnreachable)) return fail();
      front_pairs.emplace_back(p0, p1);
    }
    // 3. The SWAP budget (checked after the pairs, so that a split pair fails either way).
    if (r.released ? idle >= release_after : r.swaps == limit) {
      if (!may_release) return fail();
      release();
      continue;
    }
    // 4. Extended set: successors of the front, two levels deep, at most 20 pair gates.
    ++stamp;
    queue.clear();
    for (auto gate : front) visited[gate] = stamp;
    for (auto gate : front) {
      for (const std::uint32_t s : g.succs(gate)) {
        if (executed[s] || visited[s] == stamp) continue;
        visited[s] = stamp;
        queue.emplace_back(s, 1);
      }
    }
    ext_pairs.clear();
    for (std::size_t head = 0; head < queue.size() && ext_pairs.size() < 20; ++head) {
      const auto [gate, depth] = queue[head];
      if (roles[gate] == Role::Pair) ext_pairs.emplace_back(image(gate, 0), image(gate, 1));
      if (depth >= 2) continue;
      for (const std::uint32_t s : g.succs(gate)) {
        if (executed[s] || visited[s] == stamp) continue;
        visited[s] = stamp;
        queue.emplace_back(s, depth + 1);
      }
    }
    // 6. Candidates: device edges at the front pairs' qubits, sorted, without repeats. Walking
    // every edge (a, b), a < b, in order of a then b gives them sorted and once each.
    std::uint64_t best_a = 0, best_b = 1;
    if (!front_pairs.empty()) {
      ++touch_stamp;
      for (const auto& [p0, p1] : front_pairs) touched[p0] = touched[p1] = touch_stamp;
      candidates.clear();
      for (const auto& [a, b] : dev.edges) {
        if (touched[a] == touch_stamp || touched[b] == touch_stamp) candidates.emplace_back(a, b);
      }
      if (candidates.empty()) return fail();
      // 7. Score the candidates. The listed choice is the first candidate with the least score,
      // each score summed in the stated order (rounding and all); see choose_swap.
      front_terms.clear();
      for (const auto& [p0, p1] : front_pairs) {
        front_terms.push_back(std::max(decay[p0], decay[p1]) * dev.dist(p0, p1));
      }
      ext_terms.clear();
      for (const auto& [p0, p1] : ext_pairs) ext_terms.push_back(dev.dist(p0, p1));
      const auto [a, b] =
          scorer.choose(dev, decay, front_pairs, front_terms, ext_pairs, ext_terms, candidates);
      best_a = a, best_b = b;
    }
    // 8. Insert it.
    if (best_a >= dev.n() || best_b >= dev.n()) return fail();
    if (may_release && idle == 0) {
      streak_start = map;
      streak_emitted = r.emitted.size();
    }
    insert_swap(best_a, best_b);
    decay[best_a] += cfg.decay_increment;
    decay[best_b] += cfg.decay_increment;
    if (++consecutive >= cfg.decay_reset_interval) {
      std::fill(decay.begin(), decay.end(), 1.0);
      consecutive = 0;
      ++resets;
      if (resets > 1 && map.logical_to_physical == kept) {  // a loop: the budget will stop it
        if (!may_release) return fail();
        release();
        continue;
      }
      if ((resets & (resets - 1)) == 0) kept = map.logical_to_physical;
    }
  }
}

ov_ir::QuantumDAG build_circuit(const std::vector<QuantumOp>& ops, const std::vector<Role>& roles,
                                const std::vector<Emission>& emitted, std::uint64_t n_qubits,
                                std::uint64_t n_cbits) {
  ov_ir::QuantumDAG out(n_qubits, n_cbits);
  for (const auto& e : emitted) {
    if (e.gate == kSwap) {
      const std::uint64_t q[2] = {e.p0, e.p1};
      out.add_op(ov_ir::OpType(OpKind::SWAP), q);
      continue;
    }
    QuantumOp op = ops[e.gate];  // whole: classical bits and parameters stay
    const std::uint64_t q[2] = {e.p0, e.p1};
    const std::size_t count = roles[e.gate] == Role::Pair    ? 2
                              : roles[e.gate] == Role::First ? 1
                                                             : 0;
    op.qubits = ov_ir::QubitList(std::span<const std::uint64_t>(q, count));
    out.append(std::move(op));
  }
  return out;
}

}  // namespace

RoutedCircuit route_multi_trial(const SabreSettings& settings, const CouplingMap& map,
                                const ov_ir::QuantumDAG& dag) {
  const std::uint64_t n = map.n_qubits(), n_logical = dag.n_qubits();
  if (n_logical > n) throw RouterError::too_many_qubits(n_logical, n);
  // The gates in topological order, each after the previous gate on each of its qubits.
  std::vector<QuantumOp> ops;
  std::vector<Role> roles;
  RoutingGraph gates(static_cast<std::uint32_t>(n_logical), static_cast<std::uint32_t>(n_logical));
  std::vector<std::uint32_t> wires;
  for (const auto node : dag.topological_order()) {
    const QuantumOp& op = dag.graph()[node];
    if (op.qubits.size() > 2 && op.op_type.kind() != OpKind::Barrier) {
      throw RouterError::unsupported(ov_ir::display_name(op.op_type.kind()), op.qubits.size());
    }
    roles.push_back(role_of(op));
    wires.assign(op.qubits.begin(), op.qubits.end());
    if (roles.back() == Role::Pair) {
      gates.add_pair(wires[0], wires[1]);
    } else {
      gates.add_free(wires);
    }
    ops.push_back(op);
  }
  gates.finish();
  const RoutingGraph reversed = gates.reversed(RoutingGraph::SuccessorOrder::Listed);
  std::vector<Role> reversed_roles(roles.rbegin(), roles.rend());
  const Device device(map, settings);

  // Placements first, from one generator in trial order; then the trials, which draw nothing,
  // can run side by side.
  ov_ir::ChaChaRng rng =
      settings.seed ? ov_ir::ChaChaRng(*settings.seed) : ov_ir::ChaChaRng::from_entropy();
  const std::uint64_t shuffled = std::min(n, n_logical);
  std::vector<QubitMapping> placements;
  for (std::uint64_t t = 0; t < settings.trials; ++t) {
    std::vector<std::uint64_t> layout(n);
    for (std::uint64_t i = 0; i < n; ++i) layout[i] = i;
    if (t > 0) {
      for (std::uint64_t i = shuffled; i-- > 1;) std::swap(layout[i], layout[rng.uniform(i + 1)]);
    }
    placements.push_back(QubitMapping::from_layout(std::move(layout)));
  }
  // A trial whose first pass finishes without the valve is refined as it always was (its later
  // passes fail rather than release), and such trials win over released ones whatever their
  // SWAP counts: a route found without the valve stays the route returned.
  std::vector<PassResult> results(settings.trials);
  ov::parallel_for(0, static_cast<std::int64_t>(settings.trials), [&](std::int64_t t) {
    PassResult r1 = forward_pass(device, gates, roles, placements[t], n_logical, true, true);
    if (!r1.ok) return;
    const bool released = r1.released;
    const PassResult r2 =
        forward_pass(device, reversed, reversed_roles, r1.final, n_logical, false, released);
    if (r2.ok) {
      PassResult r3 = forward_pass(device, gates, roles, r2.final, n_logical, true, released);
      if (r3.ok && r3.swaps < r1.swaps) {
        results[t] = std::move(r3);
        results[t].released = released;
        return;
      }
    }
    results[t] = std::move(r1);
  });
  const PassResult* best = nullptr;
  for (const auto& r : results) {
    if (!r.ok) continue;
    if (!best || r.released < best->released ||
        (r.released == best->released && r.swaps < best->swaps)) {
      best = &r;
    }
  }
  if (!best) throw RouterError::stuck({});
  ov_ir::QuantumDAG routed =
      build_circuit(ops, roles, best->emitted, std::max(n, n_logical), dag.n_cbits());
  // Emission meets the variables in another order than the circuit lists them.
  const auto names = dag.parameter_names();
  routed.order_parameters(names);
  return {std::move(routed), best->initial, best->final, best->swaps};
}

}  // namespace ov_router
