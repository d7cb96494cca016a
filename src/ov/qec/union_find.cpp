// Weighted union-find: event-driven cluster growth and peeling.
#include "ov/qec/union_find.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/qec/slices.h"

namespace ov_qec {

UnionFind::UnionFind(const MatchingGraph& graph) : n_nodes_(graph.n_detectors()) {
  const auto& edges = graph.edges();
  // Graphs of tens of millions of nodes or edges take seconds to lay out: every loop here
  // over them stops at an interrupt point every few thousand items.
  const double w_max = heaviest_weight(graph, "union-find");
  const double scale = w_max > 0.0 ? static_cast<double>(kLevels) / w_max : 0.0;
  ov::checked_size(n_nodes_ + edges.size(), 48, "the decoder's graph");
  assign_in_slices(offset_, std::uint64_t{n_nodes_} + 1, std::uint64_t{0});
  for (std::uint64_t i = 0; i < edges.size(); ++i) {
    if ((i & 4095) == 0) ov::interrupt_point();
    ++offset_[edges[i].u + 1];
    if (edges[i].v != kBoundary) ++offset_[edges[i].v + 1];
  }
  for (std::uint32_t v = 0; v < n_nodes_; ++v) {
    if ((v & 4095) == 0) ov::interrupt_point();
    offset_[v + 1] += offset_[v];
  }
  assign_in_slices(adj_, offset_[n_nodes_], Adjacent{});
  assign_in_slices(end_u_, edges.size(), std::uint32_t{0});
  assign_in_slices(end_v_, edges.size(), std::uint32_t{0});
  // offset_[v] is node v's fill cursor while the lists fill; each cursor ends where the next
  // list starts, so shifting them up by one restores the offsets.
  for (std::uint64_t i = 0; i < edges.size(); ++i) {
    if ((i & 4095) == 0) ov::interrupt_point();
    const auto& e = edges[i];
    const auto edge = static_cast<std::uint32_t>(i);
    const auto w = static_cast<std::int32_t>(2 * std::llround(e.weight * scale));
    adj_[offset_[e.u]++] = Adjacent{e.v, edge, w};
    if (e.v != kBoundary) adj_[offset_[e.v]++] = Adjacent{e.u, edge, w};
    end_u_[i] = e.u;
    end_v_[i] = e.v;
  }
  for (std::uint32_t v = n_nodes_; v > 0; --v) {
    if ((v & 4095) == 0) ov::interrupt_point();
    offset_[v] = offset_[v - 1];
  }
  offset_[0] = 0;
  // A boundary edge grows from one end only, any other edge from both at most.
  assign_in_slices(first_look_, n_nodes_, std::int32_t{0});
  for (std::uint32_t v = 0; v < n_nodes_; ++v) {
    if ((v & 4095) == 0) ov::interrupt_point();
    max_degree_ = std::max(max_degree_, offset_[v + 1] - offset_[v]);
    std::int32_t first = std::numeric_limits<std::int32_t>::max();
    for (std::uint64_t i = offset_[v]; i < offset_[v + 1]; ++i)
      first = std::min(first, adj_[i].other == kBoundary ? adj_[i].weight : adj_[i].weight / 2);
    first_look_[v] = offset_[v] == offset_[v + 1] ? 0 : first;
  }
}

std::unique_ptr<UnionFind::Workspace> UnionFind::workspace() const {
  // Per node a stamp, a node and a cluster; per edge an erasure stamp.
  ov::checked_size(std::uint64_t{n_nodes_} + end_u_.size(),
                   sizeof(Workspace::Node) + sizeof(Workspace::Cluster) + 4,
                   "a decoder's workspace");
  auto ws = std::make_unique<Workspace>();
  assign_in_slices(ws->stamp, n_nodes_, std::uint32_t{0});
  assign_in_slices(ws->node, n_nodes_, Workspace::Node{});
  assign_in_slices(ws->cluster, n_nodes_, Workspace::Cluster{});
  assign_in_slices(ws->erased, end_u_.size(), std::uint32_t{0});
  std::fill(std::begin(ws->head), std::end(ws->head), kNone);
  ws->hits.resize(max_degree_);
  return ws;
}

// One decode: the growth loop and the peeling, over one workspace.
class UnionFind::Run {
 public:
  Run(const UnionFind& uf, Workspace& ws) : uf_(uf), ws_(ws) {}

  void grow(std::span<const std::uint32_t> fired, std::span<const std::uint32_t> erased) {
    if (++ws_.epoch == 0) {  // stamps wrapped: start them over
      std::fill(ws_.stamp.begin(), ws_.stamp.end(), 0);
      std::fill(ws_.erased.begin(), ws_.erased.end(), 0);
      ws_.epoch = 1;
    }
    epoch_ = ws_.epoch;
    for (std::uint32_t e : erased) ws_.erased[e] = epoch_;
    any_erased_ = !erased.empty();
    ws_.touched.clear();
    ws_.active = 0;
    // Every cluster starts growing at time 0, so no edge of a detection event can saturate
    // before half its weight (its whole weight for a boundary edge): the first look waits
    // until the earliest of these (erased edges weigh zero, so with any erasure it looks at
    // once). An isolated pair joined by its lightest edge then costs one look in all.
    for (std::uint32_t v : fired) {
      enter(v, v, 0, 1);
      auto& c = ws_.cluster[v];
      c = Workspace::Cluster{0, 0, 1, v, kNone, kNone, 1, 1};
      ++ws_.active;
      push(v, any_erased_ ? 0 : uf_.first_look_[v]);
    }
    std::int64_t t = 0;
    while (ws_.active > 0) {
      t = next_time(t, fired);
      // Bookings made while the bucket is worked through (for time t itself) join its front.
      std::uint32_t& head = ws_.head[static_cast<std::uint64_t>(t) & (kRing - 1)];
      while (head != kNone && ws_.active > 0) {
        const std::uint32_t v = ws_.booking[head].first;
        head = ws_.booking[head].second;
        // A node's edges are rarely in cache when it comes up: ask for the next ones early.
        if (head != kNone) __builtin_prefetch(&uf_.adj_[uf_.offset_[ws_.booking[head].first]]);
        visit(v, t);
      }
      head = kNone;
      clear_bit(t);
    }
    // Events left behind belong to clusters that stopped growing.
    for (std::uint64_t words = ws_.summary; words != 0; words &= words - 1) {
      const int w = std::countr_zero(words);
      for (std::uint64_t bits = ws_.pending[w]; bits != 0; bits &= bits - 1)
        ws_.head[64 * w + std::countr_zero(bits)] = kNone;
      ws_.pending[w] = 0;
    }
    ws_.summary = 0;
    ws_.booking.clear();
  }

  // Leaves of the growth forest are peeled one by one: a leaf holding a detection event flips
  // the edge to its parent, which passes the event on. A cluster that reached the boundary
  // keeps that edge as one more tree edge, to the boundary, which is never peeled itself.
  void peel(std::vector<std::uint32_t>& flipped) {
    auto& stack = ws_.stack;
    stack.clear();
    for (std::uint32_t v : ws_.touched) {
      if (ws_.node[v].tree_deg == 1) stack.push_back(v);
    }
    while (!stack.empty()) {
      const std::uint32_t v = stack.back();
      stack.pop_back();
      auto& n = ws_.node[v];
      if (n.tree_deg != 1) continue;
      const std::uint32_t e = n.tree_xor;
      n.tree_deg = 0;
      const std::uint32_t other = uf_.end_u_[e] == v ? uf_.end_v_[e] : uf_.end_u_[e];
      if (n.defect) {
        flipped.push_back(e);
        n.defect = 0;
        if (other != kBoundary) ws_.node[other].defect ^= 1;
      }
      if (other == kBoundary) continue;
      auto& o = ws_.node[other];
      o.tree_xor ^= e;
      if (--o.tree_deg == 1) stack.push_back(other);
    }
  }

 private:
  using Node = Workspace::Node;
  using Cluster = Workspace::Cluster;

  void enter(std::uint32_t v, std::uint32_t root, std::int64_t dist, std::uint8_t defect) {
    ws_.stamp[v] = epoch_;
    ws_.node[v] = Node{dist, 0, root, kNone, 0, 0, defect};
    ws_.touched.push_back(v);
  }

  std::int64_t radius(std::uint32_t root, std::int64_t t) const {
    const Cluster& c = ws_.cluster[root];
    return c.base + (c.active ? t - c.since : 0);
  }

  void push(std::uint32_t v, std::int64_t t) {
    ws_.node[v].event = t;
    const std::uint64_t slot = static_cast<std::uint64_t>(t) & (kRing - 1);
    ws_.booking.emplace_back(v, ws_.head[slot]);
    ws_.head[slot] = static_cast<std::uint32_t>(ws_.booking.size() - 1);
    ws_.pending[slot >> 6] |= std::uint64_t{1} << (slot & 63);
    ws_.summary |= std::uint64_t{1} << (slot >> 6);
  }

  void clear_bit(std::int64_t t) {
    const std::uint64_t slot = static_cast<std::uint64_t>(t) & (kRing - 1);
    if ((ws_.pending[slot >> 6] &= ~(std::uint64_t{1} << (slot & 63))) == 0)
      ws_.summary &= ~(std::uint64_t{1} << (slot >> 6));
  }

  // The first time at or after t with a pending event. Every pending event lies within one
  // turn of the ring from t, so the slot's distance from t's slot is its delay. Slots are
  // searched in ring order from t's: the rest of its word, the later words, the earlier words,
  // then the start of its word.
  std::int64_t next_time(std::int64_t t, std::span<const std::uint32_t> fired) const {
    const std::uint64_t start = static_cast<std::uint64_t>(t) & (kRing - 1);
    const std::uint64_t w0 = start >> 6, low = (std::uint64_t{1} << (start & 63)) - 1;
    std::uint64_t slot;
    if (const std::uint64_t bits = ws_.pending[w0] & ~low; bits != 0) {
      slot = 64 * w0 + std::countr_zero(bits);
    } else if (const std::uint64_t later = ws_.summary & ~((std::uint64_t{2} << w0) - 1);
               later != 0) {
      const int w = std::countr_zero(later);
      slot = 64 * static_cast<std::uint64_t>(w) + std::countr_zero(ws_.pending[w]);
    } else if (const std::uint64_t earlier = ws_.summary & ((std::uint64_t{1} << w0) - 1);
               earlier != 0) {
      const int w = std::countr_zero(earlier);
      slot = 64 * static_cast<std::uint64_t>(w) + std::countr_zero(ws_.pending[w]);
    } else if (const std::uint64_t wrapped = ws_.pending[w0] & low; wrapped != 0) {
      slot = 64 * w0 + std::countr_zero(wrapped);
    } else {
      unmatched(fired);
    }
    return t + static_cast<std::int64_t>((slot - start) & (kRing - 1));
  }

  [[noreturn]] void unmatched(std::span<const std::uint32_t> fired) const {
    for (std::uint32_t v : fired) {
      const Cluster& c = ws_.cluster[ws_.node[v].root];
      if (c.active) {
        throw ov::ValueError(fmt::format(
            "the detection event at detector {} cannot be matched: no path from it reaches "
            "another detection event or the boundary",
            v));
      }
    }
    OV_FAIL("clusters left growing without any pending event");
  }

  // A node's look at its edges at time t: edges whose growth has reached their weight are
  // saturated; otherwise the node books its next look for the earliest saturation ahead.
  // A saturated edge needs no mark of its own: it either joined its ends into one cluster
  // (and edges inside a cluster are skipped) or reached the boundary, which stopped the
  // cluster for good, so that none of its nodes is looked at again.
  void visit(std::uint32_t v, std::int64_t t) {
    const Node& n = ws_.node[v];
    if (n.event != t) return;  // superseded by a later booking
    const std::uint32_t root = n.root;
    const Cluster* const cluster = ws_.cluster.data();
    if (!cluster[root].active) return;
    const std::int64_t grown = radius(root, t) - n.dist;
    // Raw pointers: the compiler cannot otherwise tell that writing a hit leaves the arrays
    // it reads where they were, and reloads them on every edge.
    const Node* const node = ws_.node.data();
    const std::uint32_t* const stamp = ws_.stamp.data();
    const std::uint32_t* const erased = any_erased_ ? ws_.erased.data() : nullptr;
    const std::uint32_t epoch = epoch_;
    const Adjacent* const end = uf_.adj_.data() + uf_.offset_[v + 1];
    std::pair<std::uint32_t, std::uint32_t>* const hits = ws_.hits.data();
    std::size_t n_hits = 0;
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    for (const Adjacent* a = uf_.adj_.data() + uf_.offset_[v]; a != end; ++a) {
      std::int64_t left = (erased && erased[a->edge] == epoch) ? 0 : a->weight;
      left -= grown;
      bool both = false;  // growing from both ends: twice as fast
      if (a->other != kBoundary && stamp[a->other] == epoch) {
        const Node& m = node[a->other];
        if (m.root == root) continue;  // inside the cluster: saturating it changes nothing
        const Cluster& c = cluster[m.root];
        left -= c.base + (c.active ? t - c.since : 0) - m.dist;
        both = c.active;
      }
      if (left <= 0) {
        hits[n_hits++] = {a->edge, a->other};
      } else {
        next = std::min(next, t + (both ? (left + 1) >> 1 : left));
      }
    }
    if (n_hits == 0) {
      if (next != std::numeric_limits<std::int64_t>::max()) push(v, next);
      return;
    }
    for (std::size_t k = 0; k < n_hits; ++k) saturate(hits[k].first, hits[k].second, v, t);
    // The clusters changed: look again at the same time, once they have settled.
    if (ws_.cluster[ws_.node[v].root].active) push(v, t);
  }

  void tree_edge(std::uint32_t v, std::uint32_t e) {
    ws_.node[v].tree_xor ^= e;
    ++ws_.node[v].tree_deg;
  }

  void saturate(std::uint32_t e, std::uint32_t u, std::uint32_t v, std::int64_t t) {
    const std::uint32_t root = ws_.node[v].root;
    Cluster& c = ws_.cluster[root];
    if (u == kBoundary) {
      if (c.boundary_edge == kNone) {
        c.boundary_edge = e;
        c.pin = v;
        tree_edge(v, e);
      }
      stop(root, t);
      return;
    }
    if (ws_.stamp[u] != epoch_) {  // u joins v's cluster through e
      enter(u, root, radius(root, t), 0);
      ws_.node[c.tail].next = u;
      c.tail = u;
      ++c.size;
      tree_edge(u, e);
      tree_edge(v, e);
      if (c.active) push(u, t);
      return;
    }
    const std::uint32_t other = ws_.node[u].root;
    if (other == root) return;
    tree_edge(u, e);
    tree_edge(v, e);
    unite(root, other, t);
  }

  void stop(std::uint32_t root, std::int64_t t) {
    Cluster& c = ws_.cluster[root];
    if (!c.active) return;
    c.base = radius(root, t);
    c.active = 0;
    --ws_.active;
  }

  // The smaller cluster's nodes move to the larger one, their join radii shifted so that their
  // edges keep the growth they had.
  void unite(std::uint32_t a, std::uint32_t b, std::int64_t t) {
    if (ws_.cluster[a].size < ws_.cluster[b].size) std::swap(a, b);
    Cluster& big = ws_.cluster[a];
    Cluster& small = ws_.cluster[b];
    const std::int64_t shift = radius(a, t) - radius(b, t);
    for (std::uint32_t x = b; x != kNone; x = ws_.node[x].next) {
      ws_.node[x].root = a;
      ws_.node[x].dist += shift;
    }
    const bool was_big = big.active, was_small = small.active;
    const std::uint32_t big_head = a, small_head = b;
    ws_.node[big.tail].next = b;
    big.tail = small.tail;
    big.size += small.size;
    big.odd ^= small.odd;
    if (small.boundary_edge != kNone) {
      if (big.boundary_edge == kNone) {
        big.boundary_edge = small.boundary_edge;
        big.pin = small.pin;
      } else {  // one way out is enough; the forest must stay a forest
        ws_.node[small.pin].tree_xor ^= small.boundary_edge;
        --ws_.node[small.pin].tree_deg;
      }
    }
    big.base = radius(a, t);
    big.since = t;
    ws_.active -= was_big + was_small;
    big.active = big.odd && big.boundary_edge == kNone;
    ws_.active += big.active;
    if (!big.active) return;
    // Nodes of a part that was not growing need a look now; the growing part's bookings hold.
    if (!was_big) {
      for (std::uint32_t x = big_head; x != small_head; x = ws_.node[x].next) push(x, t);
    }
    if (!was_small) {
      for (std::uint32_t x = small_head; x != kNone; x = ws_.node[x].next) push(x, t);
    }
  }

  const UnionFind& uf_;
  Workspace& ws_;
  std::uint32_t epoch_ = 0;
  bool any_erased_ = false;
};

void UnionFind::decode(Workspace& ws, std::span<const std::uint32_t> fired,
                       std::span<const std::uint32_t> erased,
                       std::vector<std::uint32_t>& flipped) const {
  Run run(*this, ws);
  run.grow(fired, erased);
  run.peel(flipped);
}

}  // namespace ov_qec
