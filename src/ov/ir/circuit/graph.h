// A directed multigraph with stable indices: removing a node or an edge never moves another,
// freed slots are reused, and each node keeps its outgoing and incoming edges in lists whose
// most recently attached edge comes first (the order traversals depend on).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ov/common/errors.h"
#include "ov/common/grow.h"
#include "ov/common/memory.h"

namespace ov_ir {

inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

template <typename N, typename E>
class StableGraph {
 public:
  struct Node {
    std::optional<N> weight;  // empty: a free slot
    std::uint32_t first_out = kNoIndex;
    std::uint32_t first_in = kNoIndex;
    std::uint32_t next_free = kNoIndex;
  };
  struct Edge {
    E weight{};
    std::uint32_t source = kNoIndex;  // kNoIndex: a free slot
    std::uint32_t target = kNoIndex;
    std::uint32_t next_out = kNoIndex;
    std::uint32_t next_in = kNoIndex;
  };

  void reserve(std::size_t nodes, std::size_t edges) {
    nodes_.reserve(nodes);
    edges_.reserve(edges);
    // Readers reserve whole circuits at once; filling them is then bound by page faults.
    ov::advise_huge_pages(nodes_.data(), nodes_.capacity() * sizeof(Node));
    ov::advise_huge_pages(edges_.data(), edges_.capacity() * sizeof(Edge));
  }
  // Room for `nodes` more nodes and `edges` more edges, so that adding them cannot fail.
  void reserve_more(std::size_t nodes, std::size_t edges) {
    ov::reserve_for(nodes_, nodes);
    ov::reserve_for(edges_, edges);
  }

  std::uint32_t add_node(N weight) {
    std::uint32_t i;
    if (free_node_ != kNoIndex) {
      i = free_node_;
      free_node_ = nodes_[i].next_free;
      nodes_[i] = Node{};
    } else {
      OV_REQUIRE(nodes_.size() < kNoIndex - 1, "graph cannot hold more than {} nodes",
                 kNoIndex - 1);
      i = static_cast<std::uint32_t>(nodes_.size());
      nodes_.emplace_back();
    }
    nodes_[i].weight.emplace(std::move(weight));
    ++node_count_;
    return i;
  }

  std::uint32_t add_edge(std::uint32_t a, std::uint32_t b, E weight) {
    std::uint32_t e;
    if (free_edge_ != kNoIndex) {
      e = free_edge_;
      free_edge_ = edges_[e].next_out;
    } else {
      OV_REQUIRE(edges_.size() < kNoIndex - 1, "graph cannot hold more than {} edges",
                 kNoIndex - 1);
      e = static_cast<std::uint32_t>(edges_.size());
      edges_.emplace_back();
    }
    Edge& ed = edges_[e];
    ed.weight = std::move(weight);
    ed.source = a;
    ed.target = b;
    ed.next_out = nodes_[a].first_out;
    nodes_[a].first_out = e;
    ed.next_in = nodes_[b].first_in;
    nodes_[b].first_in = e;
    ++edge_count_;
    return e;
  }

  void remove_edge(std::uint32_t e) {
    Edge& ed = edges_[e];
    unlink(nodes_[ed.source].first_out, e, &Edge::next_out);
    unlink(nodes_[ed.target].first_in, e, &Edge::next_in);
    ed.source = ed.target = kNoIndex;
    ed.next_out = free_edge_;
    free_edge_ = e;
    --edge_count_;
  }

  // Removes the node and every edge touching it; returns its payload.
  N remove_node(std::uint32_t n) {
    while (nodes_[n].first_out != kNoIndex) remove_edge(nodes_[n].first_out);
    while (nodes_[n].first_in != kNoIndex) remove_edge(nodes_[n].first_in);
    N weight = std::move(*nodes_[n].weight);
    nodes_[n].weight.reset();
    nodes_[n].next_free = free_node_;
    free_node_ = n;
    --node_count_;
    return weight;
  }

  bool contains(std::uint32_t n) const { return n < nodes_.size() && nodes_[n].weight.has_value(); }
  std::uint32_t bound() const { return static_cast<std::uint32_t>(nodes_.size()); }
  std::size_t node_count() const { return node_count_; }
  std::size_t edge_count() const { return edge_count_; }
  N& operator[](std::uint32_t n) { return *nodes_[n].weight; }
  const N& operator[](std::uint32_t n) const { return *nodes_[n].weight; }
  const Edge& edge(std::uint32_t e) const { return edges_[e]; }
  std::uint32_t first_out(std::uint32_t n) const { return nodes_[n].first_out; }
  std::uint32_t first_in(std::uint32_t n) const { return nodes_[n].first_in; }

  // The slots as they stand, for saving a graph exactly: indices, list orders and free slots
  // decide traversal orders and where the next node goes.
  const std::vector<Node>& node_slots() const { return nodes_; }
  const std::vector<Edge>& edge_slots() const { return edges_; }
  std::uint32_t free_node_head() const { return free_node_; }
  std::uint32_t free_edge_head() const { return free_edge_; }

  // Adopts saved slots; nullopt unless every link is consistent: each live edge joins live
  // nodes and sits exactly once in its source's outgoing and its target's incoming list, those
  // lists hold nothing else, and the free lists hold exactly the free slots.
  static std::optional<StableGraph> from_slots(std::vector<Node> nodes, std::vector<Edge> edges,
                                               std::uint32_t free_node, std::uint32_t free_edge) {
    const std::size_t nn = nodes.size(), ne = edges.size();
    if (nn >= kNoIndex || ne >= kNoIndex) return std::nullopt;
    std::vector<std::uint8_t> seen(ne, 0);  // bit 0 in an outgoing list, bit 1 incoming, 4 free
    std::size_t live_nodes = 0, live_edges = 0;
    const auto walk = [&](std::uint32_t e, std::uint32_t owner, bool out) {
      const std::uint8_t bit = out ? 1 : 2;
      for (; e != kNoIndex; e = out ? edges[e].next_out : edges[e].next_in) {
        if (e >= ne || (seen[e] & bit) || (out ? edges[e].source : edges[e].target) != owner) {
          return false;
        }
        seen[e] |= bit;
      }
      return true;
    };
    for (std::uint32_t n = 0; n < nn; ++n) {
      if (!nodes[n].weight) continue;
      ++live_nodes;
      if (!walk(nodes[n].first_out, n, true) || !walk(nodes[n].first_in, n, false)) {
        return std::nullopt;
      }
    }
    for (std::uint32_t e = 0; e < ne; ++e) {
      if (edges[e].source == kNoIndex) continue;
      ++live_edges;
      if (seen[e] != 3) return std::nullopt;  // also catches edges touching free slots
    }
    std::size_t free_nodes = 0, free_edges = 0;
    std::vector<bool> free_seen(nn, false);
    for (std::uint32_t n = free_node; n != kNoIndex; n = nodes[n].next_free) {
      if (n >= nn || nodes[n].weight || free_seen[n]) return std::nullopt;
      free_seen[n] = true;
      ++free_nodes;
    }
    for (std::uint32_t e = free_edge; e != kNoIndex; e = edges[e].next_out) {
      if (e >= ne || edges[e].source != kNoIndex || seen[e]) return std::nullopt;
      seen[e] = 4;
      ++free_edges;
    }
    if (live_nodes + free_nodes != nn || live_edges + free_edges != ne) return std::nullopt;
    StableGraph g;
    g.nodes_ = std::move(nodes);
    g.edges_ = std::move(edges);
    g.free_node_ = free_node;
    g.free_edge_ = free_edge;
    g.node_count_ = live_nodes;
    g.edge_count_ = live_edges;
    return g;
  }

  // Relinks node n's outgoing list to hold `edges` in that order, first to last; `edges` must be
  // exactly the edges the list holds. Traversals that follow the list change with it.
  void set_out_order(std::uint32_t n, std::span<const std::uint32_t> edges) {
    std::uint32_t next = kNoIndex;
    for (auto it = edges.rbegin(); it != edges.rend(); ++it) {
      edges_[*it].next_out = next;
      next = *it;
    }
    nodes_[n].first_out = next;
  }

  // Iterates edge indices of a node's list, most recent first: for (e = first_out(n); e !=
  // kNoIndex; e = edge(e).next_out).
  template <typename F>
  void for_each_out(std::uint32_t n, F&& f) const {
    for (std::uint32_t e = nodes_[n].first_out; e != kNoIndex; e = edges_[e].next_out) f(e);
  }
  template <typename F>
  void for_each_in(std::uint32_t n, F&& f) const {
    for (std::uint32_t e = nodes_[n].first_in; e != kNoIndex; e = edges_[e].next_in) f(e);
  }

 private:
  void unlink(std::uint32_t& head, std::uint32_t e, std::uint32_t Edge::*next) {
    std::uint32_t* link = &head;
    while (*link != e) {
      OV_REQUIRE(*link != kNoIndex, "edge {} missing from its node's list", e);
      link = &(edges_[*link].*next);
    }
    *link = edges_[e].*next;
  }

  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::uint32_t free_node_ = kNoIndex;
  std::uint32_t free_edge_ = kNoIndex;
  std::size_t node_count_ = 0;
  std::size_t edge_count_ = 0;
};

}  // namespace ov_ir
