// Exact matching: searches on the detector graph that feed a primal-dual blossom algorithm over
// the detection events, with the boundary as a partner that never runs out.
//
// The blossom algorithm minimises the total distance of pairs and boundary matches. Its duals
// y (one per event; the boundary's is zero) and z (one per blossom, z >= 0) must satisfy
// y_u + y_v - sum of z over blossoms holding both <= d(u, v) for every pair and
// y_u <= d(u, boundary); it makes them tight along the matching. Only pairs within reach are
// known: each event u has searched the graph up to a radius r_u, and a pair is known once
// d(u, v) <= max(r_u, r_v). Keeping y_u <= r_u / 2 keeps every unknown pair feasible, since
// y_u + y_v <= (r_u + r_v) / 2 <= max(r_u, r_v) < d(u, v); when an event's dual would pass
// half its radius, it searches farther instead. So the duals certify the matching optimal
// over all pairs, though only nearby ones were ever looked at.
//
// The blossom bookkeeping (endpoints 2k and 2k + 1 of edge k; a vertex's mate is the far
// endpoint; labels S = 1, T = 2 on top-level blossoms) follows the classic O(n^3) form with
// stages: every stage labels each free event S, grows until one augmenting path appears and
// augments it. A vertex matched to the boundary is as good as free at the far end of a path:
// reaching it with a tight edge frees the boundary, which needs no partner.
#include "ov/qec/matcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/qec/slices.h"

namespace ov_qec {
namespace {

constexpr std::int64_t kInf = std::int64_t{1} << 62;
constexpr std::int32_t kFree = -1, kToBoundary = -2;
constexpr std::uint32_t kNoEvent = 0xFFFFFFFFu;

}  // namespace

Matcher::Matcher(const MatchingGraph& graph) : n_nodes_(graph.n_detectors()) {
  const auto& edges = graph.edges();
  double w_max = 0.0;
  for (std::uint64_t e = 0; e < edges.size(); ++e) {
    if ((e & 4095) == 0) ov::interrupt_point();
    const double w = edges[e].weight;
    if (!(w >= 0.0)) {
      throw ov::ValueError(
          fmt::format("edge {} has probability {} above 1/2: matching needs non-negative weights",
                      e, edges[e].probability));
    }
    w_max = std::max(w_max, w);
  }
  // Twice the longest path (every node once) must stay far below kInf.
  const std::int64_t levels = std::min<std::int64_t>(
      kMaxUnits, std::max<std::int64_t>(1, (std::int64_t{1} << 58) / (n_nodes_ + 2)));
  const double scale = w_max > 0.0 ? static_cast<double>(levels) / w_max : 0.0;
  unit_ = w_max > 0.0 ? w_max / static_cast<double>(levels) : 1.0;
  ov::checked_size(std::uint64_t{n_nodes_} + edges.size(), 40, "the matcher's graph");
  assign_in_slices(offset_, std::uint64_t{n_nodes_} + 1, std::uint64_t{0});
  assign_in_slices(weight_, edges.size(), std::int64_t{0});
  assign_in_slices(ends_, edges.size(), std::pair<std::uint32_t, std::uint32_t>{});
  std::int64_t heaviest = 0;
  for (std::uint64_t i = 0; i < edges.size(); ++i) {
    if ((i & 4095) == 0) ov::interrupt_point();
    ++offset_[edges[i].u + 1];
    if (edges[i].v != kBoundary) ++offset_[edges[i].v + 1];
    weight_[i] = std::llround(edges[i].weight * scale);
    ends_[i] = {edges[i].u, edges[i].v};
    heaviest = std::max(heaviest, weight_[i]);
  }
  step_ = std::max<std::int64_t>(2, 2 * heaviest);
  for (std::uint32_t v = 0; v < n_nodes_; ++v) {
    if ((v & 4095) == 0) ov::interrupt_point();
    offset_[v + 1] += offset_[v];
  }
  assign_in_slices(adj_, offset_[n_nodes_], Adjacent{});
  // offset_[v] is node v's fill cursor; each ends where the next list starts.
  for (std::uint64_t i = 0; i < edges.size(); ++i) {
    if ((i & 4095) == 0) ov::interrupt_point();
    const auto& e = edges[i];
    const auto edge = static_cast<std::uint32_t>(i);
    adj_[offset_[e.u]++] = Adjacent{e.v, edge};
    if (e.v != kBoundary) adj_[offset_[e.v]++] = Adjacent{e.u, edge};
  }
  for (std::uint32_t v = n_nodes_; v > 0; --v) {
    if ((v & 4095) == 0) ov::interrupt_point();
    offset_[v] = offset_[v - 1];
  }
  offset_[0] = 0;
}

std::unique_ptr<Matcher::Workspace> Matcher::workspace() const {
  ov::checked_size(std::uint64_t{n_nodes_} * 5 + weight_.size(), 8, "a matcher's workspace");
  auto ws = std::make_unique<Workspace>();
  assign_in_slices(ws->seen, n_nodes_, std::uint32_t{0});
  assign_in_slices(ws->dist, n_nodes_, std::int64_t{0});
  assign_in_slices(ws->pred, n_nodes_, std::uint32_t{0});
  assign_in_slices(ws->event_stamp, n_nodes_, std::uint32_t{0});
  assign_in_slices(ws->event_of, n_nodes_, std::uint32_t{0});
  assign_in_slices(ws->erased, weight_.size(), std::uint32_t{0});
  return ws;
}

class Matcher::Run {
 public:
  Run(const Matcher& m, Workspace& ws, std::span<const std::uint32_t> fired)
      : m_(m), ws_(ws), fired_(fired), k_(static_cast<std::int32_t>(fired.size())) {}

  void start(std::span<const std::uint32_t> erased) {
    if (++ws_.shot == 0) {  // stamps wrapped: start them over
      std::fill(ws_.event_stamp.begin(), ws_.event_stamp.end(), 0);
      std::fill(ws_.erased.begin(), ws_.erased.end(), 0);
      ws_.shot = 1;
    }
    for (std::uint32_t e : erased) ws_.erased[e] = ws_.shot;
    any_erased_ = !erased.empty();
    for (std::int32_t i = 0; i < k_; ++i) {
      ws_.event_stamp[fired_[i]] = ws_.shot;
      ws_.event_of[fired_[i]] = static_cast<std::uint32_t>(i);
    }
    const auto n = static_cast<std::size_t>(k_), n2 = 2 * n;
    ws_.edges.clear();
    if (ws_.neighbours.size() < n) ws_.neighbours.resize(n);
    for (std::size_t i = 0; i < n; ++i) ws_.neighbours[i].clear();
    ws_.radius.assign(n, -1);
    ws_.boundary.assign(n, kInf);
    ws_.dual.assign(n2, 0);
    ws_.mate.assign(n, kFree);
    ws_.label.assign(n2, 0);
    ws_.label_end.assign(n2, -1);
    ws_.in_blossom.resize(n);
    for (std::int32_t i = 0; i < k_; ++i) ws_.in_blossom[i] = i;
    ws_.parent.assign(n2, -1);
    ws_.base.assign(n2, -1);
    for (std::int32_t i = 0; i < k_; ++i) ws_.base[i] = i;
    if (ws_.children.size() < n2) {
      ws_.children.resize(n2);
      ws_.ends.resize(n2);
    }
    ws_.unused.clear();
    for (std::int32_t b = 2 * k_ - 1; b >= k_; --b) ws_.unused.push_back(b);
    for (std::int32_t i = 0; i < k_; ++i) search(i);
  }

  void match() {
    for (;;) {
      std::fill(ws_.label.begin(), ws_.label.end(), 0);
      std::fill(ws_.label_end.begin(), ws_.label_end.end(), -1);
      ws_.queue.clear();
      bool any_free = false;
      for (std::int32_t v = 0; v < k_; ++v) {
        if (ws_.mate[v] == kFree && ws_.label[ws_.in_blossom[v]] == 0) {
          assign_label(v, 1, -1);
          any_free = true;
        }
      }
      if (!any_free) return;
      while (!grow()) {
      }
      // Blossoms whose dual fell back to zero are no longer needed.
      for (std::int32_t b = k_; b < 2 * k_; ++b) {
        if (ws_.parent[b] == -1 && ws_.base[b] >= 0 && ws_.label[b] == 1 && ws_.dual[b] == 0)
          expand(b, true);
      }
    }
  }

  // The correction: the shortest path of every matched pair and boundary match, crossings
  // cancelled.
  void correction(std::vector<std::uint32_t>& flipped) {
    const std::size_t first = flipped.size();
    for (std::int32_t v = 0; v < k_; ++v) {
      const std::int32_t p = ws_.mate[v];
      if (p == kToBoundary) {
        path(v, -1, flipped);
      } else if (endpoint(p) > v) {
        path(v, endpoint(p), flipped);
      }
    }
    std::sort(flipped.begin() + static_cast<std::ptrdiff_t>(first), flipped.end());
    std::size_t out = first;
    for (std::size_t i = first; i < flipped.size();) {
      std::size_t j = i;
      while (j < flipped.size() && flipped[j] == flipped[i]) ++j;
      if ((j - i) & 1) flipped[out++] = flipped[i];
      i = j;
    }
    flipped.resize(out);
  }

 private:
  using Edge = Workspace::Edge;

  std::int64_t weight(std::uint32_t edge) const {
    return any_erased_ && ws_.erased[edge] == ws_.shot ? 0 : m_.weight_[edge];
  }

  // ---- searches on the detector graph ----

  std::uint32_t next_search() {
    if (++ws_.search == 0) {
      std::fill(ws_.seen.begin(), ws_.seen.end(), 0);
      ws_.search = 1;
    }
    return ws_.search;
  }

  void push(std::int64_t d, std::uint32_t node) {
    ws_.heap.emplace_back(d, node);
    std::push_heap(ws_.heap.begin(), ws_.heap.end(), std::greater<>());
  }

  std::pair<std::int64_t, std::uint32_t> pop() {
    std::pop_heap(ws_.heap.begin(), ws_.heap.end(), std::greater<>());
    const auto top = ws_.heap.back();
    ws_.heap.pop_back();
    return top;
  }

  // Extends event u's search to a larger radius: every pair within it that neither side knew
  // becomes an edge, and the boundary distance is known once it lies within the radius.
  void search(std::int32_t u) {
    const std::int64_t old = ws_.radius[u];
    const std::int64_t target = old < 0 ? m_.step_ : std::max(2 * old, old + m_.step_);
    const std::uint32_t stamp = next_search();
    ws_.heap.clear();
    ws_.found.clear();
    const std::uint32_t source = fired_[u];
    ws_.seen[source] = stamp;
    ws_.dist[source] = 0;
    push(0, source);
    std::int64_t to_boundary = kInf;
    bool complete = true;
    while (!ws_.heap.empty()) {
      const auto [d, x] = ws_.heap.front();
      if (d > target) {
        complete = false;
        break;
      }
      pop();
      if (d != ws_.dist[x]) continue;  // superseded
      if (x != source && ws_.event_stamp[x] == ws_.shot) ws_.found.emplace_back(ws_.event_of[x], d);
      for (std::uint64_t i = m_.offset_[x]; i < m_.offset_[x + 1]; ++i) {
        const Adjacent a = m_.adj_[i];
        const std::int64_t nd = d + weight(a.edge);
        if (a.other == kBoundary) {
          to_boundary = std::min(to_boundary, nd);
        } else if (ws_.seen[a.other] != stamp || nd < ws_.dist[a.other]) {
          ws_.seen[a.other] = stamp;
          ws_.dist[a.other] = nd;
          push(nd, a.other);
        }
      }
    }
    const std::int64_t reach = complete ? kInf : target;
    ws_.radius[u] = reach;
    if (to_boundary <= reach || complete) ws_.boundary[u] = to_boundary;
    for (const auto& [v, d] : ws_.found) {
      if (d > old && d > ws_.radius[v]) add_edge(u, static_cast<std::int32_t>(v), 2 * d);
    }
  }

  void add_edge(std::int32_t u, std::int32_t v, std::int64_t w) {
    const auto k = static_cast<std::int32_t>(ws_.edges.size());
    ws_.edges.push_back(Edge{u, v, w});
    ws_.neighbours[u].push_back(2 * k + 1);
    ws_.neighbours[v].push_back(2 * k);
  }

  // The shortest path from event u to event v (the boundary when v < 0), its edges appended.
  void path(std::int32_t u, std::int32_t v, std::vector<std::uint32_t>& out) {
    const std::uint32_t stamp = next_search();
    ws_.heap.clear();
    const std::uint32_t source = fired_[u];
    const std::uint32_t target = v < 0 ? kNoEvent : fired_[v];
    ws_.seen[source] = stamp;
    ws_.dist[source] = 0;
    push(0, source);
    // The boundary is a node of its own: popped at its distance, reached through best_edge.
    std::int64_t best = kInf;
    std::uint32_t best_edge = 0;
    std::uint32_t end = 0;
    bool reached = false;
    while (!ws_.heap.empty()) {
      const auto [d, x] = pop();
      if (x == kBoundary) {
        if (d == best) {
          out.push_back(best_edge);
          end = boundary_from_;
          reached = true;
          break;
        }
        continue;
      }
      if (d != ws_.dist[x]) continue;
      if (x == target) {
        end = x;
        reached = true;
        break;
      }
      for (std::uint64_t i = m_.offset_[x]; i < m_.offset_[x + 1]; ++i) {
        const Adjacent a = m_.adj_[i];
        const std::int64_t nd = d + weight(a.edge);
        if (a.other == kBoundary) {
          if (v < 0 && nd < best) {
            best = nd;
            best_edge = a.edge;
            boundary_from_ = x;
            push(nd, kBoundary);
          }
        } else if (ws_.seen[a.other] != stamp || nd < ws_.dist[a.other]) {
          ws_.seen[a.other] = stamp;
          ws_.dist[a.other] = nd;
          ws_.pred[a.other] = a.edge;
          push(nd, a.other);
        }
      }
    }
    if (!reached) OV_FAIL("no path for a matched detection event");
    std::uint32_t x = end;
    while (x != source) {
      const std::uint32_t e = ws_.pred[x];
      out.push_back(e);
      x = m_.ends_[e].first == x ? m_.ends_[e].second : m_.ends_[e].first;
    }
  }

  // ---- the blossom algorithm ----

  std::int32_t endpoint(std::int32_t p) const {
    const Edge& e = ws_.edges[static_cast<std::size_t>(p >> 1)];
    return (p & 1) ? e.v : e.u;
  }

  std::int64_t slack(std::int32_t k) const {
    const Edge& e = ws_.edges[static_cast<std::size_t>(k)];
    return e.w - ws_.dual[e.u] - ws_.dual[e.v];
  }

  // The vertices of blossom b, into ws_.scratch.
  void leaves(std::int32_t b) {
    ws_.scratch.clear();
    if (b < k_) {
      ws_.scratch.push_back(b);
      return;
    }
    std::vector<std::int32_t>& stack = stack_;
    stack.assign(1, b);
    while (!stack.empty()) {
      const std::int32_t t = stack.back();
      stack.pop_back();
      if (t < k_) {
        ws_.scratch.push_back(t);
      } else {
        for (std::int32_t c : ws_.children[t]) stack.push_back(c);
      }
    }
  }

  void assign_label(std::int32_t w, std::int32_t t, std::int32_t p) {
    const std::int32_t b = ws_.in_blossom[w];
    ws_.label[w] = ws_.label[b] = t;
    ws_.label_end[w] = ws_.label_end[b] = p;
    if (t == 1) {
      leaves(b);
      ws_.queue.insert(ws_.queue.end(), ws_.scratch.begin(), ws_.scratch.end());
    } else {
      const std::int32_t mate = ws_.mate[ws_.base[b]];
      assign_label(endpoint(mate), 1, mate ^ 1);
    }
  }

  // Walks up from v and w towards their roots: the base of the blossom their tight edge would
  // close when both lie in one tree, -1 when the trees differ (an augmenting path).
  std::int32_t scan_blossom(std::int32_t v, std::int32_t w) {
    auto& path = stack_;
    path.clear();
    std::int32_t base = -1;
    while (v != -1 || w != -1) {
      std::int32_t b = ws_.in_blossom[v];
      if (ws_.label[b] & 4) {
        base = ws_.base[b];
        break;
      }
      path.push_back(b);
      ws_.label[b] = 5;
      if (ws_.label_end[b] == -1) {
        v = -1;
      } else {
        v = endpoint(ws_.label_end[b]);
        b = ws_.in_blossom[v];
        v = endpoint(ws_.label_end[b]);
      }
      if (w != -1) std::swap(v, w);
    }
    for (std::int32_t b : path) ws_.label[b] = 1;
    return base;
  }

  void add_blossom(std::int32_t base, std::int32_t k) {
    std::int32_t v = ws_.edges[k].u, w = ws_.edges[k].v;
    const std::int32_t bb = ws_.in_blossom[base];
    std::int32_t bv = ws_.in_blossom[v], bw = ws_.in_blossom[w];
    const std::int32_t b = ws_.unused.back();
    ws_.unused.pop_back();
    ws_.base[b] = base;
    ws_.parent[b] = -1;
    ws_.parent[bb] = b;
    auto& path = ws_.children[b];
    auto& ends = ws_.ends[b];
    path.clear();
    ends.clear();
    while (bv != bb) {
      ws_.parent[bv] = b;
      path.push_back(bv);
      ends.push_back(ws_.label_end[bv]);
      v = endpoint(ws_.label_end[bv]);
      bv = ws_.in_blossom[v];
    }
    path.push_back(bb);
    std::reverse(path.begin(), path.end());
    std::reverse(ends.begin(), ends.end());
    ends.push_back(2 * k);
    while (bw != bb) {
      ws_.parent[bw] = b;
      path.push_back(bw);
      ends.push_back(ws_.label_end[bw] ^ 1);
      w = endpoint(ws_.label_end[bw]);
      bw = ws_.in_blossom[w];
    }
    ws_.label[b] = 1;
    ws_.label_end[b] = ws_.label_end[bb];
    ws_.dual[b] = 0;
    leaves(b);
    for (std::int32_t x : ws_.scratch) {
      if (ws_.label[ws_.in_blossom[x]] == 2) ws_.queue.push_back(x);
      ws_.in_blossom[x] = b;
    }
  }

  static std::int32_t wrap(std::int32_t j, std::int32_t n) { return j < 0 ? j + n : j; }

  void expand(std::int32_t b, bool end_of_stage) {
    auto children = ws_.children[b];  // a copy: nested expansions reuse the lists
    const auto ends = ws_.ends[b];
    for (std::int32_t s : children) {
      ws_.parent[s] = -1;
      if (s < k_) {
        ws_.in_blossom[s] = s;
      } else if (end_of_stage && ws_.dual[s] == 0) {
        expand(s, end_of_stage);
      } else {
        leaves(s);
        for (std::int32_t x : ws_.scratch) ws_.in_blossom[x] = s;
      }
    }
    if (!end_of_stage && ws_.label[b] == 2) {
      // The T-blossom falls apart: the even path from the child it was entered through to its
      // base keeps alternating labels; the other children are left unlabeled.
      const auto n = static_cast<std::int32_t>(children.size());
      const std::int32_t entry = ws_.in_blossom[endpoint(ws_.label_end[b] ^ 1)];
      std::int32_t j = static_cast<std::int32_t>(
          std::find(children.begin(), children.end(), entry) - children.begin());
      std::int32_t step, trick;
      if (j & 1) {
        j -= n;
        step = 1;
        trick = 0;
      } else {
        step = -1;
        trick = 1;
      }
      std::int32_t p = ws_.label_end[b];
      while (j != 0) {
        ws_.label[endpoint(p ^ 1)] = 0;
        ws_.label[endpoint(ends[wrap(j - trick, n)] ^ trick ^ 1)] = 0;
        assign_label(endpoint(p ^ 1), 2, p);
        j += step;
        p = ends[wrap(j - trick, n)] ^ trick;
        j += step;
      }
      std::int32_t bv = children[wrap(j, n)];
      ws_.label[endpoint(p ^ 1)] = ws_.label[bv] = 2;
      ws_.label_end[endpoint(p ^ 1)] = ws_.label_end[bv] = p;
      j += step;
      while (children[wrap(j, n)] != entry) {
        bv = children[wrap(j, n)];
        if (ws_.label[bv] == 1) {
          j += step;
          continue;
        }
        leaves(bv);
        std::int32_t reached = -1;
        for (std::int32_t x : ws_.scratch) {
          if (ws_.label[x] != 0) {
            reached = x;
            break;
          }
        }
        if (reached >= 0) {
          ws_.label[reached] = 0;
          ws_.label[endpoint(ws_.mate[ws_.base[bv]])] = 0;
          assign_label(reached, 2, ws_.label_end[reached]);
        }
        j += step;
      }
    }
    ws_.label[b] = ws_.label_end[b] = -1;
    ws_.children[b].clear();
    ws_.ends[b].clear();
    ws_.base[b] = -1;
    ws_.dual[b] = 0;
    ws_.unused.push_back(b);
  }

  // Rematches blossom b so that its vertex v becomes the base, swapping along the even path.
  void augment_blossom(std::int32_t b, std::int32_t v) {
    std::int32_t t = v;
    while (ws_.parent[t] != b) t = ws_.parent[t];
    if (t >= k_) augment_blossom(t, v);
    auto& children = ws_.children[b];
    auto& ends = ws_.ends[b];
    const auto n = static_cast<std::int32_t>(children.size());
    const std::int32_t i = static_cast<std::int32_t>(
        std::find(children.begin(), children.end(), t) - children.begin());
    std::int32_t j = i, step, trick;
    if (i & 1) {
      j -= n;
      step = 1;
      trick = 0;
    } else {
      step = -1;
      trick = 1;
    }
    while (j != 0) {
      j += step;
      t = children[wrap(j, n)];
      const std::int32_t p = ends[wrap(j - trick, n)] ^ trick;
      if (t >= k_) augment_blossom(t, endpoint(p));
      j += step;
      t = children[wrap(j, n)];
      if (t >= k_) augment_blossom(t, endpoint(p ^ 1));
      ws_.mate[endpoint(p)] = p ^ 1;
      ws_.mate[endpoint(p ^ 1)] = p;
    }
    std::rotate(children.begin(), children.begin() + i, children.end());
    std::rotate(ends.begin(), ends.begin() + i, ends.end());
    ws_.base[b] = ws_.base[children[0]];
  }

  // Flips the matching along the tree path from S-vertex s to its root; s takes mate p.
  void augment_from(std::int32_t s, std::int32_t p) {
    for (;;) {
      const std::int32_t bs = ws_.in_blossom[s];
      if (bs >= k_) augment_blossom(bs, s);
      ws_.mate[s] = p;
      if (ws_.label_end[bs] == -1) return;
      const std::int32_t t = endpoint(ws_.label_end[bs]);
      const std::int32_t bt = ws_.in_blossom[t];
      s = endpoint(ws_.label_end[bt]);
      const std::int32_t j = endpoint(ws_.label_end[bt] ^ 1);
      if (bt >= k_) augment_blossom(bt, j);
      ws_.mate[j] = ws_.label_end[bt];
      p = ws_.label_end[bt] ^ 1;
    }
  }

  // Augments through edge k, whose ends are S-vertices of two trees, or an S-vertex and a
  // vertex of a blossom matched to the boundary (which gives that match up).
  void augment(std::int32_t k) {
    const std::int32_t v = ws_.edges[k].u, w = ws_.edges[k].v;
    for (const auto& [s, p] : {std::pair{v, 2 * k + 1}, std::pair{w, 2 * k}}) {
      const std::int32_t bs = ws_.in_blossom[s];
      if (ws_.label[bs] == 1) {
        augment_from(s, p);
      } else {
        if (bs >= k_) augment_blossom(bs, s);
        ws_.mate[s] = p;
      }
    }
  }

  // One step of a stage: scans the queue for tight edges, then moves the duals as far as the
  // next event allows. True once the stage has augmented.
  bool grow() {
    while (!ws_.queue.empty()) {
      const std::int32_t v = ws_.queue.back();
      ws_.queue.pop_back();
      if (ws_.boundary[v] != kInf && 2 * ws_.boundary[v] == ws_.dual[v]) {
        augment_from(v, kToBoundary);
        return true;
      }
      const auto& neighbours = ws_.neighbours[v];
      for (std::size_t i = 0; i < neighbours.size(); ++i) {
        const std::int32_t p = neighbours[i];
        const std::int32_t k = p >> 1, w = endpoint(p);
        const std::int32_t bv = ws_.in_blossom[v], bw = ws_.in_blossom[w];
        if (bv == bw || slack(k) > 0) continue;
        if (ws_.label[bw] == 0) {
          if (ws_.mate[ws_.base[bw]] == kToBoundary) {
            augment(k);
            return true;
          }
          assign_label(w, 2, p ^ 1);
        } else if (ws_.label[bw] == 1) {
          const std::int32_t base = scan_blossom(v, w);
          if (base < 0) {
            augment(k);
            return true;
          }
          add_blossom(base, k);
        } else if (ws_.label[w] == 0) {
          ws_.label[w] = 2;
          ws_.label_end[w] = p ^ 1;
        }
      }
    }
    // The largest move of the duals that keeps them feasible, and what limits it.
    enum { kNone, kBoundaryTight, kEdgeTight, kBlossomEmpty, kSearch } kind = kNone;
    std::int64_t delta = kInf;
    std::int32_t at = -1;
    auto consider = [&](std::int64_t d, decltype(kind) why, std::int32_t where) {
      if (d < delta) {
        delta = d;
        kind = why;
        at = where;
      }
    };
    for (std::int32_t v = 0; v < k_; ++v) {
      const std::int32_t bv = ws_.in_blossom[v];
      if (ws_.label[bv] != 1) continue;
      const std::int64_t y = ws_.dual[v];
      if (ws_.boundary[v] != kInf) consider(2 * ws_.boundary[v] - y, kBoundaryTight, v);
      if (ws_.radius[v] != kInf) consider(ws_.radius[v] - y, kSearch, v);
      for (std::int32_t p : ws_.neighbours[v]) {
        const std::int32_t w = endpoint(p), bw = ws_.in_blossom[w];
        if (bw == bv) continue;
        if (ws_.label[bw] == 0) {
          consider(slack(p >> 1), kEdgeTight, v);
        } else if (ws_.label[bw] == 1) {
          consider(slack(p >> 1) / 2, kEdgeTight, v);
        }
      }
    }
    for (std::int32_t b = k_; b < 2 * k_; ++b) {
      if (ws_.parent[b] == -1 && ws_.base[b] >= 0 && ws_.label[b] == 2)
        consider(ws_.dual[b] / 2, kBlossomEmpty, b);
    }
    if (kind == kNone) unmatched();
    for (std::int32_t v = 0; v < k_; ++v) {
      const std::int32_t l = ws_.label[ws_.in_blossom[v]];
      if (l == 1) {
        ws_.dual[v] += delta;
      } else if (l == 2) {
        ws_.dual[v] -= delta;
      }
    }
    for (std::int32_t b = k_; b < 2 * k_; ++b) {
      if (ws_.parent[b] != -1 || ws_.base[b] < 0) continue;
      if (ws_.label[b] == 1) {
        ws_.dual[b] += 2 * delta;
      } else if (ws_.label[b] == 2) {
        ws_.dual[b] -= 2 * delta;
      }
    }
    switch (kind) {
      case kBlossomEmpty:
        expand(at, false);
        break;
      case kSearch:
        search(at);
        ws_.queue.push_back(at);
        break;
      default:
        ws_.queue.push_back(at);
    }
    return false;
  }

  [[noreturn]] void unmatched() const {
    for (std::int32_t v = 0; v < k_; ++v) {
      if (ws_.mate[v] == kFree) {
        throw ov::ValueError(fmt::format(
            "the detection event at detector {} cannot be matched: no path from it reaches "
            "another detection event or the boundary",
            fired_[v]));
      }
    }
    OV_FAIL("the matching stalled with every detection event matched");
  }

  const Matcher& m_;
  Workspace& ws_;
  std::span<const std::uint32_t> fired_;
  const std::int32_t k_;
  bool any_erased_ = false;
  std::uint32_t boundary_from_ = 0;
  std::vector<std::int32_t> stack_;
};

void Matcher::decode(Workspace& ws, std::span<const std::uint32_t> fired,
                     std::span<const std::uint32_t> erased,
                     std::vector<std::uint32_t>& flipped) const {
  if (fired.empty()) return;
  Run run(*this, ws, fired);
  run.start(erased);
  run.match();
  run.correction(flipped);
}

}  // namespace ov_qec
