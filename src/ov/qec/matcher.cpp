// Exact matching: searches on the detector graph that feed a primal-dual blossom algorithm over
// the detection events, with the boundary as a partner that never runs out.
//
// The blossom algorithm minimises the total distance of pairs and boundary matches. Its duals
// y (one per event; the boundary's is zero) and z (one per blossom, z >= 0) must satisfy
// y_u + y_v - sum of z over blossoms holding both <= d(u, v) for every pair and
// y_u <= d(u, boundary); it makes them tight along the matching. Only pairs within reach are
// known: each event u grows a ball of the graph's nodes out to a radius r_u, and where two
// balls meet, the pair's distance is known exactly once d(u, v) <= r_u + r_v (its shortest
// path leaves one ball by an edge into the other). Keeping y_u <= r_u (in distance terms)
// keeps every unknown pair feasible, since y_u + y_v <= r_u + r_v < d(u, v); when an event's
// dual would pass its radius, its ball grows instead. So the duals certify the matching
// optimal over all pairs, though only nearby ones were ever looked at. Distances are doubled
// integers so that the duals stay integral.
//
// The blossom bookkeeping (endpoints 2k and 2k + 1 of edge k; a vertex's mate is the far
// endpoint; labels S = 1, T = 2 on top-level blossoms) follows the classic primal-dual form,
// but runs on events: every free event roots a tree, duals move with a shared clock (S up,
// T down), and each edge, way out, ball radius and T-blossom dual schedules the time it next
// matters. An augmentation dissolves only the trees it joined. A vertex matched to the
// boundary is as good as free at the far end of a path: reaching it with a tight edge frees
// the boundary, which needs no partner.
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
enum EventKind : std::uint8_t { kEdgeTight, kBoundaryTight, kSearchFull, kBlossomEmpty };
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

class Matcher::Run {
 public:
  Run(const Matcher& m, Workspace& ws, std::span<const std::uint32_t> fired)
      : m_(m), ws_(ws), fired_(fired), k_(static_cast<std::int32_t>(fired.size())) {}

  void start(std::span<const std::uint32_t> erased, std::span<const Reweighted> reweighted) {
    if (++ws_.shot == 0) {  // stamps wrapped: start them over
      std::fill(ws_.nodes.begin(), ws_.nodes.end(), Workspace::Node{0, 0});
      std::fill(ws_.erased.begin(), ws_.erased.end(), 0);
      std::fill(ws_.crossed.begin(), ws_.crossed.end(), 0);
      std::fill(ws_.reweighted.begin(), ws_.reweighted.end(), 0);
      ws_.shot = 1;
    }
    for (std::uint32_t e : erased) ws_.erased[e] = ws_.shot;
    any_erased_ = !erased.empty();
    if (!reweighted.empty() && ws_.reweighted.empty()) {
      assign_in_slices(ws_.reweighted, m_.weight_.size(), std::uint32_t{0});
      assign_in_slices(ws_.reweight_units, m_.weight_.size(), std::int64_t{0});
    }
    for (const Reweighted& r : reweighted) {
      ws_.reweighted[r.edge] = ws_.shot;
      ws_.reweight_units[r.edge] = r.units;
    }
    any_reweighted_ = !reweighted.empty();
    const auto n = static_cast<std::size_t>(k_), n2 = 2 * n;
    ws_.visits.clear();
    ws_.edges.clear();
    ws_.edge_version.clear();
    ws_.events.clear();
    if (ws_.heaps.size() < n) {
      ws_.heaps.resize(n);
      ws_.candidates.resize(n);
      ws_.neighbours.resize(n);
      ws_.members.resize(n);
    }
    if (ws_.children.size() < n2) {
      ws_.children.resize(n2);
      ws_.ends.resize(n2);
    }
    // Sized, then filled in one pass each: shots are mostly small, and a fill per array would
    // cost more than the filling.
    for (auto* v : {&ws_.radius, &ws_.boundary}) v->resize(n);
    for (auto* v : {&ws_.boundary_node, &ws_.boundary_edge}) v->resize(n);
    for (auto* v : {&ws_.dual, &ws_.since}) v->resize(n2);
    ws_.slope.resize(n2);
    ws_.version.resize(n2);
    ws_.mate.resize(n);
    ws_.in_blossom.resize(n);
    for (auto* v : {&ws_.root, &ws_.label, &ws_.label_end, &ws_.parent, &ws_.base}) v->resize(n2);
    // Blossoms (k .. 2k - 1) are set up when they form; only the events' entries start here.
    for (std::size_t i = 0; i < n; ++i) {
      ws_.dual[i] = ws_.since[i] = 0;
      ws_.slope[i] = 0;
      ws_.version[i] = 0;
      ws_.root[i] = ws_.parent[i] = ws_.label_end[i] = -1;
      ws_.label[i] = 0;
      ws_.base[i] = static_cast<std::int32_t>(i);
      ws_.heaps[i].clear();
      ws_.heaps[i].push_back(Step{0, fired_[i], kNone, kNone});
      ws_.candidates[i].clear();
      ws_.neighbours[i].clear();
      ws_.members[i].clear();
      ws_.radius[i] = 0;
      ws_.boundary[i] = kInf;
      ws_.mate[i] = kFree;
      ws_.in_blossom[i] = static_cast<std::int32_t>(i);
    }
    ws_.unused.clear();
    // Every event first takes its own node (and what lies at distance zero), so that any
    // ball reaching an event's node finds it there.
    for (std::int32_t i = 0; i < k_; ++i) extend(i, 0);
    for (std::int32_t i = 0; i < k_; ++i) settle(i);
  }

  void match() {
    std::int32_t free = k_;
    // Every event roots a tree of its own. Slopes are all set before anything is scheduled,
    // so that each edge is scheduled once, at its final rate.
    for (std::int32_t v = 0; v < k_; ++v) {
      ws_.label[v] = 1;
      ws_.root[v] = v;
      ws_.members[v].push_back(v);
      ws_.slope[v] = 1;
    }
    for (std::int32_t v = 0; v < k_; ++v) schedule_vertex(v);
    for (std::int32_t k = 0; k < static_cast<std::int32_t>(ws_.edges.size()); ++k) schedule_edge(k);
    // An event is stale once its subject's version moved on.
    auto live = [this](const Workspace::Event& e) {
      const std::uint32_t current =
          (e.tag & 3) == kEdgeTight ? ws_.edge_version[e.id] : ws_.version[e.id];
      return e.tag >> 2 == (current & 0x3FFFFFFFu);
    };
    Workspace::Event e;
    while (free > 0) {
      if (!ws_.events.pop(e, live)) unmatched();
      now_ = e.time;
      free -= happen(static_cast<EventKind>(e.tag & 3), e.id);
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
    // Each edge's crossings counted by parity in its stamp: stamped with the shot when odd.
    for (std::size_t i = first; i < flipped.size(); ++i) {
      std::uint32_t& c = ws_.crossed[flipped[i]];
      c = c == ws_.shot ? 0 : ws_.shot;
    }
    std::size_t out = first;
    for (std::size_t i = first; i < flipped.size(); ++i) {
      std::uint32_t& c = ws_.crossed[flipped[i]];
      if (c != ws_.shot) continue;
      flipped[out++] = flipped[i];
      c = 0;  // listed once
    }
    flipped.resize(out);
  }

 private:
  using Edge = Workspace::Edge;

  // kRemoved for an edge this shot cannot use.
  std::int64_t weight(std::uint32_t edge) const {
    if (any_erased_ && ws_.erased[edge] == ws_.shot) return 0;
    if (any_reweighted_ && ws_.reweighted[edge] == ws_.shot) return ws_.reweight_units[edge];
    return m_.weight_[edge];
  }

  // ---- searches on the detector graph ----

  // Whether this shot erases or reweights the edge.
  bool overridden(std::uint32_t edge) const {
    return (any_erased_ && ws_.erased[edge] == ws_.shot) ||
           (any_reweighted_ && ws_.reweighted[edge] == ws_.shot);
  }

  using Visit = Workspace::Visit;
  using Step = Workspace::Step;
  using Candidate = Workspace::Candidate;

  // Event u's visit of node x, or null.
  const Visit* visit_of(std::uint32_t x, std::int32_t u) const {
    if (ws_.nodes[x].stamp != ws_.shot) return nullptr;
    for (std::uint32_t i = ws_.nodes[x].head; i != kNone; i = ws_.visits[i].next) {
      if (ws_.visits[i].event == static_cast<std::uint32_t>(u)) return &ws_.visits[i];
    }
    return nullptr;
  }

  // Records that u and v are joined by a path of length `cost` through u's node `mine`, edge
  // `edge` and v's node `theirs`, on both sides' lists.
  void offer(std::int32_t u, std::int32_t v, std::int64_t cost, std::uint32_t mine,
             std::uint32_t edge, std::uint32_t theirs) {
    auto& mine_list = ws_.candidates[u];
    for (Candidate& c : mine_list) {
      if (c.other != v) continue;
      if (c.known || c.cost <= cost) return;
      c.cost = cost;
      c.mine = mine;
      c.edge = edge;
      c.theirs = theirs;
      for (Candidate& o : ws_.candidates[v]) {
        if (o.other == u) o = Candidate{u, cost, theirs, mine, edge, false};
      }
      return;
    }
    mine_list.push_back(Candidate{v, cost, mine, theirs, edge, false});
    ws_.candidates[v].push_back(Candidate{u, cost, theirs, mine, edge, false});
  }

  // A new visit of node x by event u, first in x's list.
  void add_visit(std::uint32_t x, std::int32_t u, std::int64_t d, std::uint32_t edge) {
    Workspace::Node& node = ws_.nodes[x];
    if (node.stamp != ws_.shot) node = Workspace::Node{ws_.shot, kNone};
    ws_.visits.push_back(Visit{d, static_cast<std::uint32_t>(u), node.head, edge});
    node.head = static_cast<std::uint32_t>(ws_.visits.size() - 1);
  }

  // Queues node x's cursor (x at distance d) at its first edge from position `next` on that
  // leads to a node with the graph's own weight; overridden edges were queued on their own.
  void advance(std::vector<Step>& heap, std::uint32_t x, std::int64_t d, std::uint32_t next) {
    const std::uint64_t begin = m_.offset_[x], end = m_.offset_[x + 1];
    for (std::uint64_t i = begin + next; i < end; ++i) {
      const Adjacent& a = m_.adj_[i];
      if (a.other == kBoundary) return;  // ways out come last
      if ((any_erased_ || any_reweighted_) && overridden(a.edge)) continue;
      heap.push_back(Step{d + a.units, x, kNone, static_cast<std::uint32_t>(i - begin)});
      std::push_heap(heap.begin(), heap.end(), std::greater<>());
      return;
    }
  }

  // Grows u's ball to every node within `target`. Where it meets another ball (a node both
  // hold, or an edge between them) the pair is offered; where it meets the boundary, the way
  // out is kept.
  void extend(std::int32_t u, std::int64_t target) {
    auto& heap = ws_.heaps[u];
    const auto me = static_cast<std::uint32_t>(u);
    const bool overrides = any_erased_ || any_reweighted_;
    while (!heap.empty() && heap.front().dist <= target) {
      std::pop_heap(heap.begin(), heap.end(), std::greater<>());
      const Step step = heap.back();
      heap.pop_back();
      std::uint32_t x = step.node, edge = step.edge;
      const std::int64_t d = step.dist;
      if (step.next != kNone) {
        // A node's cursor: it follows the node's next edge, then waits at the one after.
        const std::uint64_t at = m_.offset_[x] + step.next;
        const Adjacent a = m_.adj_[at];
        advance(heap, x, d - a.units, step.next + 1);
        x = a.other;
        edge = a.edge;
      }
      // A node may be reached more than once: the first arrival is its distance.
      if (visit_of(x, u) != nullptr) continue;
      add_visit(x, u, d, edge);
      for (std::uint32_t i = ws_.nodes[x].head; i != kNone; i = ws_.visits[i].next) {
        const Visit& o = ws_.visits[i];
        if (o.event != me) offer(u, static_cast<std::int32_t>(o.event), d + o.dist, x, kNone, x);
      }
      // Every edge is looked at once: ways out are kept, edges into other balls offered (the
      // cursors follow edges only to reach nodes, so an edge between two balls that neither
      // follows is found here, by whichever end came second), and edges whose weight this
      // shot overrides, out of the cursor's order, are queued at once.
      for (std::uint64_t i = m_.offset_[x]; i < m_.offset_[x + 1]; ++i) {
        const Adjacent a = m_.adj_[i];
        std::int64_t w = a.units;
        bool own = false;
        if (overrides && overridden(a.edge)) {
          w = weight(a.edge);
          if (w == kRemoved) continue;
          own = true;
        }
        const std::int64_t nd = d + w;
        if (a.other == kBoundary) {
          if (nd < ws_.boundary[u]) {
            ws_.boundary[u] = nd;
            ws_.boundary_node[u] = x;
            ws_.boundary_edge[u] = a.edge;
          }
          continue;
        }
        if (ws_.nodes[a.other].stamp == ws_.shot) {
          for (std::uint32_t j = ws_.nodes[a.other].head; j != kNone; j = ws_.visits[j].next) {
            const Visit& o = ws_.visits[j];
            if (o.event != me)
              offer(u, static_cast<std::int32_t>(o.event), nd + o.dist, x, a.edge, a.other);
          }
        }
        if (own) {
          heap.push_back(Step{nd, a.other, a.edge, kNone});
          std::push_heap(heap.begin(), heap.end(), std::greater<>());
        }
      }
      advance(heap, x, d, 0);
    }
    // Every node nearer than the closest one still queued is done, so the ball reaches that far.
    ws_.radius[u] = heap.empty() ? kInf : std::max(target, heap.front().dist - 1);
  }

  // Pairs whose cost lies within the two radii are exact: their shortest path leaves one ball
  // through an edge into the other, and whichever ball came second saw that edge. They become
  // edges of the blossom graph.
  void settle(std::int32_t u) {
    for (Candidate& c : ws_.candidates[u]) {
      if (c.known) continue;
      const std::int64_t reach = ws_.radius[u] == kInf || ws_.radius[c.other] == kInf
                                     ? kInf
                                     : ws_.radius[u] + ws_.radius[c.other];
      if (c.cost > reach) continue;
      c.known = true;
      for (Candidate& o : ws_.candidates[c.other]) {
        if (o.other == u) o.known = true;
      }
      add_edge(u, c.other, 2 * c.cost);
    }
  }

  // The boundary's distance once it is exact: within the radius, or the ball is complete.
  std::int64_t boundary_known(std::int32_t u) const {
    return ws_.boundary[u] <= ws_.radius[u] ? ws_.boundary[u] : kInf;
  }

  void grow_search(std::int32_t u) {
    const std::int64_t r = ws_.radius[u];
    extend(u, r + std::max(m_.step_, r / 2));
    settle(u);
  }

  void add_edge(std::int32_t u, std::int32_t v, std::int64_t w) {
    if (ws_.edges.size() >= kMaxEvents) {
      throw ov::ValueError(fmt::format(
          "the detection events of one shot have more than {} pairs within reach of each other",
          kMaxEvents));
    }
    const auto k = static_cast<std::int32_t>(ws_.edges.size());
    ws_.edges.push_back(Edge{u, v, w});
    ws_.edge_version.push_back(0);
    ws_.neighbours[u].push_back(2 * k + 1);
    ws_.neighbours[v].push_back(2 * k);
    schedule_edge(k);
  }

  // Appends the edges of event u's ball from its node x back to u.
  void tree_path(std::int32_t u, std::uint32_t x, std::vector<std::uint32_t>& out) const {
    for (;;) {
      const Visit* v = visit_of(x, u);
      if (v == nullptr) OV_FAIL("a matched path leaves its ball");
      if (v->pred == kNone) return;
      out.push_back(v->pred);
      x = m_.ends_[v->pred].first == x ? m_.ends_[v->pred].second : m_.ends_[v->pred].first;
    }
  }

  // The shortest path from event u to event v (the boundary when v < 0), its edges appended.
  void path(std::int32_t u, std::int32_t v, std::vector<std::uint32_t>& out) const {
    if (v < 0) {
      out.push_back(ws_.boundary_edge[u]);
      tree_path(u, ws_.boundary_node[u], out);
      return;
    }
    for (const Candidate& c : ws_.candidates[u]) {
      if (c.other != v) continue;
      if (c.edge != kNone) out.push_back(c.edge);
      tree_path(u, c.mine, out);
      tree_path(v, c.theirs, out);
      return;
    }
    OV_FAIL("a matched pair without a path");
  }

  // ---- the blossom algorithm ----

  std::int32_t endpoint(std::int32_t p) const {
    const Edge& e = ws_.edges[static_cast<std::size_t>(p >> 1)];
    return (p & 1) ? e.v : e.u;
  }

  // The dual of a vertex or blossom now.
  std::int64_t dual(std::int32_t x) const {
    return ws_.dual[x] + ws_.slope[x] * (now_ - ws_.since[x]);
  }

  std::int64_t slack(std::int32_t k) const {
    const Edge& e = ws_.edges[static_cast<std::size_t>(k)];
    return e.w - dual(e.u) - dual(e.v);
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

  // ---- events ----

  void push_event(std::int64_t time, EventKind kind, std::int32_t id, std::uint32_t version) {
    // The queue relies on it; dual feasibility guarantees it.
    if (time < now_) OV_FAIL("a matching event fell due before the current time");
    ws_.events.push(Workspace::Event{time, id, version << 2 | kind});
  }

  // When edge k goes tight: it closes at one unit per unit of time for each S end, opens for
  // each T end.
  void schedule_edge(std::int32_t k) {
    const std::uint32_t version = ++ws_.edge_version[k];
    const Edge& e = ws_.edges[static_cast<std::size_t>(k)];
    if (ws_.in_blossom[e.u] == ws_.in_blossom[e.v]) return;
    const std::int32_t rate = ws_.slope[e.u] + ws_.slope[e.v];
    if (rate <= 0) return;
    const std::int64_t s = slack(k);
    push_event(now_ + (rate == 2 ? s / 2 : s), kEdgeTight, k, version);
  }

  // A vertex's own events: its way out going tight and its search running out of radius.
  void schedule_vertex(std::int32_t v) {
    const std::uint32_t version = ++ws_.version[v];
    if (ws_.slope[v] != 1) return;
    const std::int64_t y = dual(v);
    // A known way out lies within the radius, so it goes tight first: the search need not be
    // scheduled too (any change to v schedules both again).
    if (boundary_known(v) != kInf) {
      push_event(now_ + 2 * boundary_known(v) - y, kBoundaryTight, v, version);
    } else if (ws_.radius[v] != kInf) {
      push_event(now_ + 2 * ws_.radius[v] - y, kSearchFull, v, version);
    }
  }

  // Brings vertex v's slope in line with its top-level label; its events are scheduled again
  // when the slope changed or `force` (its edges may have changed between inside and across).
  void refresh_vertex(std::int32_t v, bool force) {
    const std::int32_t l = ws_.label[ws_.in_blossom[v]];
    const std::int8_t slope = l == 1 ? 1 : l == 2 ? -1 : 0;
    if (slope == ws_.slope[v] && !force) return;
    ws_.dual[v] = dual(v);
    ws_.since[v] = now_;
    ws_.slope[v] = slope;
    schedule_vertex(v);
    for (std::int32_t p : ws_.neighbours[v]) schedule_edge(p >> 1);
  }

  // A blossom's dual moves only at the top level: up for S, down for T.
  void refresh_blossom(std::int32_t b) {
    if (b < k_) return;
    const bool top = ws_.parent[b] == -1 && ws_.base[b] >= 0;
    const std::int32_t l = top ? ws_.label[b] : 0;
    const std::int8_t slope = l == 1 ? 2 : l == 2 ? -2 : 0;
    if (slope == ws_.slope[b]) return;
    ws_.dual[b] = dual(b);
    ws_.since[b] = now_;
    ws_.slope[b] = slope;
    const std::uint32_t version = ++ws_.version[b];
    if (slope < 0) push_event(now_ + ws_.dual[b] / 2, kBlossomEmpty, b, version);
  }

  // Every vertex of top-level blossom b, and b itself, after b's label changed.
  void refresh_all(std::int32_t b, bool force) {
    if (b < k_) {
      refresh_vertex(b, force);
      return;
    }
    refresh_blossom(b);
    leaves(b);
    for (std::int32_t v : ws_.scratch) refresh_vertex(v, force);  // which never lists leaves
  }

  // ---- trees ----

  void assign_label(std::int32_t w, std::int32_t t, std::int32_t p) {
    const std::int32_t b = ws_.in_blossom[w];
    ws_.label[w] = ws_.label[b] = t;
    ws_.label_end[w] = ws_.label_end[b] = p;
    ws_.root[b] = p == -1 ? ws_.base[b] : ws_.root[ws_.in_blossom[endpoint(p)]];
    ws_.members[ws_.root[b]].push_back(b);
    refresh_all(b, false);
    if (t == 2) {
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
    // The last one expanded, else the lowest never used.
    std::int32_t b = next_blossom_;
    if (ws_.unused.empty()) {
      ++next_blossom_;
    } else {
      b = ws_.unused.back();
      ws_.unused.pop_back();
    }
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
    ws_.root[b] = ws_.root[bb];
    ws_.members[ws_.root[b]].push_back(b);
    ws_.dual[b] = 0;
    ws_.since[b] = now_;
    ws_.slope[b] = 0;
    ++ws_.version[b];
    for (std::int32_t c : path) refresh_blossom(c);
    leaves(b);
    for (std::int32_t x : ws_.scratch) ws_.in_blossom[x] = b;
    refresh_all(b, false);
  }

  static std::int32_t wrap(std::int32_t j, std::int32_t n) { return j < 0 ? j + n : j; }

  // The even way round a blossom's cycle from child j to its base (child 0): forwards from an
  // odd position (j counted below zero), backwards from an even one. Sets step and trick (which
  // of an edge's endpoints lies ahead) and returns the starting position.
  static std::int32_t even_way(std::int32_t j, std::int32_t n, std::int32_t& step,
                               std::int32_t& trick) {
    step = (j & 1) ? 1 : -1;
    trick = (j & 1) ? 0 : 1;
    return (j & 1) ? j - n : j;
  }

  // Dissolves blossom b into its children. A T-blossom mid-search keeps the even path from
  // the child it was entered through to its base in the tree; its other children leave it.
  // Otherwise (its tree dissolved) every child is left unlabeled, and children whose dual is
  // zero dissolve too.
  void expand(std::int32_t b, bool dissolved) {
    const auto children = ws_.children[b];  // a copy: nested expansions reuse the lists
    const auto ends = ws_.ends[b];
    const std::int32_t root = ws_.root[b];
    for (std::int32_t s : children) {
      ws_.parent[s] = -1;
      ws_.label[s] = 0;
      ws_.label_end[s] = -1;
      if (s < k_) {
        ws_.in_blossom[s] = s;
      } else if (dissolved && dual(s) == 0) {
        expand(s, dissolved);
      } else {
        leaves(s);
        for (std::int32_t x : ws_.scratch) ws_.in_blossom[x] = s;
      }
    }
    if (!dissolved && ws_.label[b] == 2) {
      const auto n = static_cast<std::int32_t>(children.size());
      const std::int32_t entry = ws_.in_blossom[endpoint(ws_.label_end[b] ^ 1)];
      std::int32_t step, trick;
      std::int32_t j =
          even_way(static_cast<std::int32_t>(std::find(children.begin(), children.end(), entry) -
                                             children.begin()),
                   n, step, trick);
      std::int32_t p = ws_.label_end[b];
      while (j != 0) {
        assign_label(endpoint(p ^ 1), 2, p);
        j += step;
        p = ends[wrap(j - trick, n)] ^ trick;
        j += step;
      }
      const std::int32_t bv = children[wrap(j, n)];
      ws_.label[endpoint(p ^ 1)] = ws_.label[bv] = 2;
      ws_.label_end[endpoint(p ^ 1)] = ws_.label_end[bv] = p;
      ws_.root[bv] = root;
      ws_.members[root].push_back(bv);
    }
    ws_.label[b] = ws_.label_end[b] = -1;
    ws_.children[b].clear();
    ws_.ends[b].clear();
    ws_.base[b] = -1;
    ws_.dual[b] = 0;
    ws_.slope[b] = 0;
    ++ws_.version[b];
    ws_.unused.push_back(b);
    // Edges between children now cross: every vertex is looked at again.
    for (std::int32_t s : children) {
      if (s < k_ || ws_.base[s] >= 0) refresh_all(s, true);  // not dissolved in turn
    }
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
    std::int32_t step, trick;
    std::int32_t j = even_way(i, n, step, trick);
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

  // Unlabels every blossom of the trees rooted at a and b (b may be -1): after an
  // augmentation their vertices are all matched and wait, unlabeled, to be reached again.
  void dissolve(std::int32_t a, std::int32_t b) {
    // Each tree lists what was ever labeled in it; what is still a labeled top-level blossom
    // of the tree is in it now.
    auto& tops = dissolving_;
    tops.clear();
    for (const std::int32_t r : {a, b}) {
      if (r < 0) continue;
      for (std::int32_t t : ws_.members[r]) {
        const bool top = t < k_ ? ws_.in_blossom[t] == t : ws_.parent[t] == -1 && ws_.base[t] >= 0;
        if (top && ws_.label[t] != 0 && ws_.root[t] == r) {
          tops.push_back(t);
          ws_.label[t] = 0;  // listed once
        }
      }
      ws_.members[r].clear();
    }
    for (std::int32_t t : tops) {
      ws_.label_end[t] = -1;
      leaves(t);
      for (std::int32_t v : ws_.scratch) {
        ws_.label[v] = 0;
        ws_.label_end[v] = -1;
      }
    }
    for (std::int32_t t : tops) {
      if (t >= k_ && dual(t) == 0) {
        refresh_blossom(t);
        expand(t, true);
      } else {
        refresh_all(t, false);
      }
    }
  }

  // Edge k went tight with S-vertex v at endpoint p ^ 1 (w = endpoint(p) on the other side).
  // Returns how many free vertices the step matched.
  std::int32_t tight_edge(std::int32_t v, std::int32_t p) {
    const std::int32_t k = p >> 1, w = endpoint(p);
    const std::int32_t bw = ws_.in_blossom[w];
    const std::int32_t root_v = ws_.root[ws_.in_blossom[v]];
    if (ws_.label[bw] == 0) {
      if (ws_.mate[ws_.base[bw]] == kToBoundary) {  // frees a way out instead
        augment(k);
        dissolve(root_v, -1);
        return 1;
      }
      assign_label(w, 2, p ^ 1);
      return 0;
    }
    if (ws_.label[bw] != 1) return 0;  // an S-T edge never closes
    const std::int32_t base = scan_blossom(v, w);
    if (base >= 0) {
      add_blossom(base, k);
      return 0;
    }
    const std::int32_t root_w = ws_.root[bw];
    augment(k);
    dissolve(root_v, root_w);
    return 2;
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

  // Acts on an event that is still current; returns how many free vertices it matched.
  std::int32_t happen(EventKind kind, std::int32_t id) {
    switch (kind) {
      case kEdgeTight: {
        const Edge& edge = ws_.edges[static_cast<std::size_t>(id)];
        const std::int32_t bu = ws_.in_blossom[edge.u], bv = ws_.in_blossom[edge.v];
        if (bu == bv || slack(id) != 0) return 0;
        if (ws_.label[bu] == 1) return tight_edge(edge.u, 2 * id + 1);
        if (ws_.label[bv] == 1) return tight_edge(edge.v, 2 * id);
        return 0;
      }
      case kBoundaryTight: {
        const std::int32_t v = id;
        const std::int32_t root = ws_.root[ws_.in_blossom[v]];
        augment_from(v, kToBoundary);
        dissolve(root, -1);
        return 1;
      }
      case kSearchFull:
        grow_search(id);
        schedule_vertex(id);
        return 0;
      default:
        expand(id, false);
        return 0;
    }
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
  bool any_erased_ = false, any_reweighted_ = false;
  std::int64_t now_ = 0;
  std::int32_t next_blossom_ = k_;  // blossoms below it have been formed in this shot
  std::vector<std::int32_t>& stack_ = ws_.stack;
  std::vector<std::int32_t>& dissolving_ = ws_.dissolving;
};

void Matcher::decode(Workspace& ws, std::span<const std::uint32_t> fired,
                     std::span<const std::uint32_t> erased,
                     std::vector<std::uint32_t>& flipped) const {
  decode(ws, fired, erased, {}, flipped);
}

void Matcher::decode(Workspace& ws, std::span<const std::uint32_t> fired,
                     std::span<const std::uint32_t> erased, std::span<const Reweighted> reweighted,
                     std::vector<std::uint32_t>& flipped) const {
  if (fired.empty()) return;
  // Vertices and blossoms are numbered below 2k, edge endpoints below 2^31.
  if (fired.size() > kMaxEvents) {
    throw ov::ValueError(fmt::format("{} detection events in one shot; matching takes at most {}",
                                     fired.size(), kMaxEvents));
  }
  Run run(*this, ws, fired);
  run.start(erased, reweighted);
  run.match();
  run.correction(flipped);
}

}  // namespace ov_qec
