// The routing pass. Each step scores every SWAP on an edge at the front layer's qubits; a SWAP
// only changes the distance of pairs that touch its two qubits, so each candidate's score is
// the step's totals plus the changes of those pairs, found through per-qubit lists of pairs.
#include "ov/router/swap_router.h"

#include <algorithm>
#include <limits>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/router/listed_score.h"

namespace ov_router {

RoutingDevice::RoutingDevice(const CouplingMap& map) {
  OV_REQUIRE(map.n_qubits() < kFar, "a device of {} qubits is too large to route on",
             map.n_qubits());
  n = static_cast<std::uint32_t>(map.n_qubits());
  ov::checked_size(std::uint64_t{n} * n, sizeof(std::uint32_t), "The router's distance table");
  dist.resize(std::uint64_t{n} * n);
  for (std::uint32_t a = 0; a < n; ++a) {
    for (std::uint32_t b = 0; b < n; ++b) {
      const std::uint64_t d = map.distance(a, b);
      dist[std::uint64_t{a} * n + b] = d >= kFar ? kFar : static_cast<std::uint32_t>(d);
    }
  }
  nbr_begin.push_back(0);
  for (std::uint32_t q = 0; q < n; ++q) {
    for (const auto w : map.neighbours(q)) {
      if (w != q) nbrs.push_back(static_cast<std::uint32_t>(w));
    }
    nbr_begin.push_back(static_cast<std::uint32_t>(nbrs.size()));
    max_degree = std::max(max_degree, degree(q));
  }
  // Edge indices in the order of (smaller, larger) endpoint, both entries sharing one.
  nbr_edge.assign(nbrs.size(), 0);
  std::uint32_t next = 0;
  for (std::uint32_t q = 0; q < n; ++q) {
    for (std::uint32_t k = nbr_begin[q]; k < nbr_begin[q + 1]; ++k) {
      const std::uint32_t w = nbrs[k];
      if (w < q) continue;
      nbr_edge[k] = next;
      edges.emplace_back(q, w);
      for (std::uint32_t j = nbr_begin[w]; j < nbr_begin[w + 1]; ++j) {
        if (nbrs[j] == q) nbr_edge[j] = next;
      }
      ++next;
    }
  }
  n_edges = next;
}

namespace {

// The pairs of one set (front or lookahead) by physical qubit: a SWAP of a and b changes the
// distance of exactly the pairs on a list of a or of b.
struct PairSet {
  std::vector<std::uint32_t> p0, p1, d;
  std::vector<double> weight;  // per pair: its decay factor when decay weights pairs
  std::vector<std::uint32_t> head, head_stamp, next;
  std::uint32_t stamp = 0;
  double total = 0.0;

  explicit PairSet(std::uint32_t n) : head(n, 0), head_stamp(n, 0) {}
  void clear() {
    p0.clear(), p1.clear(), d.clear(), weight.clear(), next.clear();
    ++stamp;
    total = 0.0;
  }
  std::uint32_t first(std::uint32_t p) const { return head_stamp[p] == stamp ? head[p] : kEnd; }
  void link(std::uint32_t p, std::uint32_t slot) {
    next.push_back(first(p));
    head[p] = slot;
    head_stamp[p] = stamp;
  }
  void add(std::uint32_t a, std::uint32_t b, std::uint32_t dist, double w) {
    const std::uint32_t k = static_cast<std::uint32_t>(p0.size());
    p0.push_back(a), p1.push_back(b), d.push_back(dist), weight.push_back(w);
    link(a, 2 * k);
    link(b, 2 * k + 1);
    total += w * dist;
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(p0.size()); }
  // The set's total after exchanging a and b. `weigh(x, y)` is the factor of a pair moved to
  // (x, y).
  template <typename Weigh>
  double after_swap(const RoutingDevice& dev, std::uint32_t a, std::uint32_t b, Weigh weigh) const {
    double t = total;
    for (const std::uint32_t p : {a, b}) {
      const std::uint32_t q = p == a ? b : a;
      for (std::uint32_t s = first(p); s != kEnd; s = next[s]) {
        const std::uint32_t k = s / 2;
        const std::uint32_t other = (s & 1) ? p0[k] : p1[k];
        if (other == q) continue;  // both ends move: the distance stays
        const std::uint32_t nd = dev.distance(q, other);
        t += weigh(q, other) * nd - weight[k] * d[k];
      }
    }
    return t;
  }
  static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;
};

struct Pass {
  const RoutingDevice& dev;
  const RoutingGraph& g;
  const HeuristicOptions& opt;
  ov_ir::ChaChaRng& rng;
  bool record;
  RoutePass r;
  std::vector<std::uint32_t> l2p, p2l;
  std::vector<std::uint32_t> indegree, front, order_wait;
  std::vector<std::uint8_t> done;
  std::vector<double> decay;
  std::vector<std::uint64_t> busy;
  // Per physical qubit: the other qubit of the last gate node there, until a SWAP or a free
  // node touches it (kEnd then), and whether that gate was diagonal. A SWAP merges where both
  // qubits name each other.
  std::vector<std::uint32_t> merge_with;
  std::vector<std::uint8_t> merge_diag;
  std::uint32_t consecutive = 0, idle = 0, valve_after = 0;
  std::uint64_t budget = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> since_progress;
  // Per SWAP since then: whether it merged, and what merge_with held at its qubits before.
  struct Undo {
    bool merged;
    std::uint32_t a, b;
  };
  std::vector<Undo> since_merged;
  // Decay resets within the current streak, and the placement kept at its 1st, 2nd, 4th, 8th...
  // reset: met again at a reset, the walk repeats forever.
  std::uint64_t resets = 0;
  std::vector<std::uint32_t> kept;
  // Lookahead scratch.
  std::vector<std::uint32_t> seen, queue, depth_of, extended, chain, touched;
  std::uint32_t stamp = 0;
  PairSet fronts, exts;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> candidates;
  // The ordered-sums form's sets: pairs in order and their terms.
  ListedScorer scorer;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> front_pairs, ext_pairs;
  std::vector<double> front_terms, ext_terms;
  std::vector<std::uint32_t> edge_stamp, edge_ids;
  std::uint32_t edge_round = 0;

  Pass(const RoutingDevice& d, const RoutingGraph& graph, const HeuristicOptions& o,
       ov_ir::ChaChaRng& generator, bool rec)
      : dev(d),
        g(graph),
        opt(o),
        rng(generator),
        record(rec),
        fronts(d.n),
        exts(d.n),
        scorer(opt.ordered_sums ? d.n : 0) {}

  std::uint32_t pos(std::uint32_t logical) const { return l2p[logical]; }
  bool merges_at(std::uint32_t a, std::uint32_t b) const {
    return merge_with[a] == b && merge_with[b] == a;
  }

  void execute(std::uint32_t node) {
    if (record) r.events.push_back({node, 0, 0});
    if (g.is_pair(node)) {
      const std::uint32_t a = pos(g.q0(node)), b = pos(g.q1(node));
      busy[a] = busy[b] = std::max(busy[a], busy[b]) + 1;
      r.depth = std::max(r.depth, busy[a]);
      if (!merge_with.empty()) {
        merge_with[a] = b, merge_with[b] = a;
        merge_diag[a] = merge_diag[b] = g.is_diagonal_pair(node);
      }
    } else if (!merge_with.empty() && g.q0(node) < g.n_qubits()) {
      merge_with[pos(g.q0(node))] = PairSet::kEnd;  // of a free node's wires, its first counts
    }
    done[node] = 1;
    ++r.work;
    for (const auto s : g.succs(node)) {
      if (--indegree[s] == 0) front.push_back(s);
    }
    if (opt.score_in_order) {
      for (const auto s : g.ordered_succs(node)) --order_wait[s];
    }
  }

  // Runs every front node the placement allows, until none is left; true when any ran.
  bool run_front() {
    bool any = false, progress = true;
    while (progress) {
      progress = false;
      for (std::size_t i = 0; i < front.size();) {
        const std::uint32_t node = front[i];
        if (g.is_pair(node) && dev.distance(pos(g.q0(node)), pos(g.q1(node))) != 1) {
          ++i;
          continue;
        }
        front[i] = front.back();
        front.pop_back();
        if (g.is_pair(node)) any = true;
        execute(node);
        progress = true;
      }
    }
    return any;
  }

  void move(std::uint32_t a, std::uint32_t b) {
    if (record) r.events.push_back({RouteEvent::kSwap, a, b});
    busy[a] = busy[b] = std::max(busy[a], busy[b]) + 3;
    r.depth = std::max(r.depth, busy[a]);
    std::swap(p2l[a], p2l[b]);
    l2p[p2l[a]] = a;
    l2p[p2l[b]] = b;
    ++r.swaps;
    ++idle;
    since_progress.emplace_back(a, b);
    if (merge_with.empty()) return;
    const bool merges = merges_at(a, b);
    since_merged.push_back({merges, merge_with[a], merge_with[b]});
    merge_with[a] = merge_with[b] = PairSet::kEnd;
    r.merged += merges;
  }

  // A chosen SWAP with its decay; true when, with the give-up valve, the walk is found in a loop.
  bool swap(std::uint32_t a, std::uint32_t b) {
    move(a, b);
    decay[a] += opt.decay_increment;
    decay[b] += opt.decay_increment;
    if (++consecutive < opt.decay_reset) return false;
    std::fill(decay.begin(), decay.end(), 1.0);
    consecutive = 0;
    if (!opt.valve_when_sure_to_fail) return false;
    ++resets;
    if (resets > 1 && l2p == kept) return true;
    if ((resets & (resets - 1)) == 0) kept = l2p;
    return false;
  }

  // The pair gates that follow the front. Layered: a node joins once every predecessor is in
  // the front or already taken (runs of other nodes are passed through at once), counted down
  // on a scratch copy of the in-degrees that is restored afterwards. Otherwise: successors two
  // levels deep, ready or not.
  void lookahead() {
    extended.clear();
    queue.assign(front.begin(), front.end());
    if (opt.layered_lookahead) {
      touched.clear();
      for (std::size_t h = 0; h < queue.size() && extended.size() < opt.extended_size; ++h) {
        chain.assign(1, queue[h]);
        for (std::size_t j = 0; j < chain.size(); ++j) {
          for (const auto s : g.succs(chain[j])) {
            touched.push_back(s);
            if (--indegree[s] != 0) continue;
            if (g.is_pair(s)) {
              if (extended.size() < opt.extended_size) extended.push_back(s);
              queue.push_back(s);
            } else {
              chain.push_back(s);
            }
          }
        }
      }
      for (const auto s : touched) ++indegree[s];
      return;
    }
    ++stamp;
    depth_of.assign(queue.size(), 0);
    for (const auto f : front) seen[f] = stamp;
    for (std::size_t h = 0; h < queue.size() && extended.size() < opt.extended_size; ++h) {
      const std::uint32_t node = queue[h];
      if (depth_of[h] > 0 && g.is_pair(node)) extended.push_back(node);
      if (depth_of[h] >= 2) continue;
      for (const auto s : g.succs(node)) {
        if (seen[s] == stamp) continue;
        seen[s] = stamp;
        queue.push_back(s);
        depth_of.push_back(depth_of[h] + 1);
      }
    }
  }

  // Undoes the SWAPs since the last gate ran, then walks the front pair closest to meeting
  // together along a shortest path, half the way from each end.
  void release() {
    // The busy times of undone SWAPs stay in the depth estimate, which only breaks ties.
    for (; !since_progress.empty(); since_progress.pop_back()) {
      const auto [a, b] = since_progress.back();
      if (record) r.events.pop_back();
      std::swap(p2l[a], p2l[b]);
      l2p[p2l[a]] = a;
      l2p[p2l[b]] = b;
      --r.swaps;
      if (merge_with.empty()) continue;
      const Undo u = since_merged.back();
      since_merged.pop_back();
      r.merged -= u.merged;
      merge_with[a] = u.a, merge_with[b] = u.b;
    }
    idle = 0;
    std::uint32_t best = PairSet::kEnd, best_d = RoutingDevice::kFar;
    for (const auto node : front) {
      if (!g.is_pair(node)) continue;
      const std::uint32_t d = dev.distance(pos(g.q0(node)), pos(g.q1(node)));
      if (d < best_d || (d == best_d && node < best)) best = node, best_d = d;
    }
    std::uint32_t x = pos(g.q0(best)), y = pos(g.q1(best));
    for (bool from_x = true; dev.distance(x, y) > 1; from_x = !from_x) {
      std::uint32_t& cur = from_x ? x : y;
      const std::uint32_t other = from_x ? y : x, want = dev.distance(cur, other) - 1;
      for (std::uint32_t k = dev.nbr_begin[cur]; k < dev.nbr_begin[cur + 1]; ++k) {
        const std::uint32_t w = dev.nbrs[k];
        if (dev.distance(w, other) == want) {
          move(cur, w);
          cur = w;
          break;
        }
      }
    }
    std::fill(decay.begin(), decay.end(), 1.0);
    consecutive = 0;
    resets = 0;
    r.released = true;
  }

  // The front's pairs and the candidate SWAPs at their qubits (false when a pair can never
  // meet).
  bool gather() {
    fronts.clear();
    front_pairs.clear();
    candidates.clear();
    ++edge_round;
    for (const auto node : front) {
      if (!g.is_pair(node)) continue;
      const std::uint32_t a = pos(g.q0(node)), b = pos(g.q1(node));
      const std::uint32_t d = dev.distance(a, b);
      if (d == RoutingDevice::kFar) return false;
      if (opt.score_in_order && order_wait[node] != 0) continue;
      if (opt.ordered_sums) {
        front_pairs.emplace_back(a, b);
      } else {
        fronts.add(a, b, d, pair_weight(a, b));
      }
      // Each edge once, in the order first met (front order, then neighbour order).
      for (const std::uint32_t p : {a, b}) {
        for (std::uint32_t k = dev.nbr_begin[p]; k < dev.nbr_begin[p + 1]; ++k) {
          if (edge_stamp[dev.nbr_edge[k]] == edge_round) continue;
          edge_stamp[dev.nbr_edge[k]] = edge_round;
          if (opt.sorted_candidates) {
            edge_ids.push_back(dev.nbr_edge[k]);
          } else {
            candidates.emplace_back(p, dev.nbrs[k]);
          }
        }
      }
    }
    if (opt.sorted_candidates) sorted_edges();
    return true;
  }

  // The gathered edges in index order, which is (smaller, larger) order: sorted when few, else
  // read off the marks of every edge.
  void sorted_edges() {
    if (edge_ids.size() * 16 < dev.n_edges) {
      std::sort(edge_ids.begin(), edge_ids.end());
      for (const auto e : edge_ids) candidates.push_back(dev.edges[e]);
    } else {
      for (std::uint32_t e = 0; e < dev.n_edges; ++e) {
        if (edge_stamp[e] == edge_round) candidates.push_back(dev.edges[e]);
      }
    }
    edge_ids.clear();
  }

  double pair_weight(std::uint32_t x, std::uint32_t y) const {
    return opt.decay_multiplies ? 1.0 : std::max(decay[x], decay[y]);
  }

  // The best of the gathered candidates (at least one) for the front and its lookahead.
  void choose(std::uint32_t& best_a, std::uint32_t& best_b) {
    lookahead();
    r.work += candidates.size() + extended.size();
    if (opt.ordered_sums) {
      ext_pairs.clear();
      ext_terms.clear();
      for (const auto node : extended) {
        ext_pairs.emplace_back(pos(g.q0(node)), pos(g.q1(node)));
        ext_terms.push_back(listed_distance(dev, ext_pairs.back().first, ext_pairs.back().second));
      }
      front_terms.clear();
      for (const auto& [a, b] : front_pairs) {
        front_terms.push_back(pair_weight(a, b) * listed_distance(dev, a, b));
      }
      std::tie(best_a, best_b) = scorer.choose(dev, opt.extended_weight, decay, front_pairs,
                                               front_terms, ext_pairs, ext_terms, candidates);
      return;
    }
    auto weigh = [&](std::uint32_t x, std::uint32_t y) { return pair_weight(x, y); };
    auto unit = [](std::uint32_t, std::uint32_t) { return 1.0; };
    exts.clear();
    for (const auto node : extended) {
      const std::uint32_t a = pos(g.q0(node)), b = pos(g.q1(node));
      exts.add(a, b, dev.distance(a, b), 1.0);
    }
    const double nf = opt.front_mean ? fronts.size() : 1.0;
    const double ne = opt.lookahead_mean && exts.size() > 0 ? exts.size() : 1.0;
    double best = std::numeric_limits<double>::infinity();
    std::uint64_t ties = 0, best_start = 0;
    for (const auto& [a, b] : candidates) {
      double score = fronts.after_swap(dev, a, b, weigh) / nf +
                     opt.extended_weight * exts.after_swap(dev, a, b, unit) / ne;
      if (opt.decay_multiplies) score *= std::max(decay[a], decay[b]);
      // Merged, the SWAP adds about one CNOT layer to its gate's block, so it is preferred only
      // where it ends within one layer of the deepest point so far: preferred anywhere, it
      // lengthened the critical path (heavy-hex QFT-100, QAOA, incrementers) for few CNOTs.
      if (opt.count_merges && merge_diag[a] && merges_at(a, b) &&
          std::max(busy[a], busy[b]) + 2 <= r.depth) {
        score *= 1.0 - opt.merge_bonus;
      }
      const std::uint64_t start = opt.early_ties ? std::max(busy[a], busy[b]) : 0;
      if (score < best || (score == best && start < best_start)) {
        best = score, best_a = a, best_b = b, ties = 1, best_start = start;
      } else if (score == best && start == best_start && opt.random_ties &&
                 rng.uniform(++ties) == 0) {
        best_a = a, best_b = b;
      }
    }
  }

  // Whether the walk stops here: true with `fail` set when the pass fails, or with a release.
  bool out_of_budget(bool& fail) {
    const bool spent =
        opt.valve_when_sure_to_fail && r.released ? idle >= valve_after : r.swaps >= budget;
    if (!spent) return false;
    fail = !(opt.valve_when_sure_to_fail && opt.release_valve);
    if (!fail) release();
    return true;
  }

  RoutePass run(std::vector<std::uint32_t> layout) {
    const std::uint32_t m = g.size();
    l2p = std::move(layout);
    p2l.assign(dev.n, 0);
    for (std::uint32_t l = 0; l < dev.n; ++l) p2l[l2p[l]] = l;
    indegree.resize(m);
    done.assign(m, 0);
    order_wait.resize(m);
    for (std::uint32_t i = 0; i < m; ++i) {
      indegree[i] = static_cast<std::uint32_t>(g.preds(i).size());
      order_wait[i] = static_cast<std::uint32_t>(g.ordered_preds(i).size());
      if (indegree[i] == 0) front.push_back(i);
    }
    decay.assign(dev.n, 1.0);
    busy.assign(dev.n, 0);
    if (opt.count_merges) {
      merge_with.assign(dev.n, PairSet::kEnd);
      merge_diag.assign(dev.n, 0);
    }
    if (record) r.events.reserve(m + m / 2);
    seen.assign(m, 0);
    edge_stamp.assign(dev.n_edges, 0);
    valve_after = opt.valve_after ? opt.valve_after : 10 * dev.n;
    budget = opt.release_valve && !opt.valve_when_sure_to_fail
                 ? std::numeric_limits<std::uint64_t>::max()
                 : std::max<std::uint64_t>(g.n_qubits(), 1) * m * 4 + 1000;
    for (;;) {
      ov::interrupt_point();
      if (run_front()) {
        idle = 0;
        since_progress.clear();
        since_merged.clear();
        consecutive = 0;
        resets = 0;
        if (opt.decay_multiplies) std::fill(decay.begin(), decay.end(), 1.0);
      }
      if (front.empty()) break;
      if (!gather()) return std::move(r);
      bool fail = false;
      if (out_of_budget(fail)) {
        if (fail) return std::move(r);
        continue;
      }
      if (candidates.empty()) return std::move(r);
      std::uint32_t a = 0, b = 0;
      choose(a, b);
      if (opt.release_valve && !opt.valve_when_sure_to_fail && idle >= valve_after) {
        release();
        continue;
      }
      if (swap(a, b)) {  // a loop: the budget would stop it
        if (!opt.release_valve) return std::move(r);
        release();
      }
    }
    r.ok = true;
    r.layout = std::move(l2p);
    return std::move(r);
  }
};

}  // namespace

HeuristicOptions HeuristicOptions::listed() {
  HeuristicOptions o;
  o.decay_multiplies = o.lookahead_mean = o.front_mean = o.random_ties = o.early_ties = false;
  o.score_in_order = o.layered_lookahead = false;
  o.sorted_candidates = o.ordered_sums = o.valve_when_sure_to_fail = true;
  o.count_merges = false;
  o.merge_bonus = 0.0;
  return o;
}

RoutePass route_pass(const RoutingDevice& device, const RoutingGraph& graph,
                     std::vector<std::uint32_t> layout, const HeuristicOptions& options,
                     ov_ir::ChaChaRng& rng, bool record) {
  Pass pass(device, graph, options, rng, record);
  return pass.run(std::move(layout));
}

}  // namespace ov_router
