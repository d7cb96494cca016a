// Weighted union-find decoding on a matching graph. Every cluster with an odd number of
// detection events and no boundary grows at the same rate along all its unsaturated edges; an
// edge is saturated when the growth from its two ends reaches its weight, and then joins what
// it touches. Growth is simulated event by event (a bucket queue over integer time), so its
// cost follows the clusters' boundaries, not a sweep of the whole graph. The edges through
// which clusters grew form a spanning forest that is peeled into the correction.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ov/qec/matching_graph.h"

namespace ov_qec {

class UnionFind {
 public:
  // Weights are scaled to integers of at most 2 * kLevels, even so that two clusters meeting
  // in the middle of an edge do so at a whole time.
  static constexpr std::int64_t kLevels = 511;
  // Buckets of the event queue: every pending event lies less than one turn ahead.
  static constexpr std::uint64_t kRing = 1024;
  static_assert(kRing > 2 * kLevels && kRing / 64 <= 64);
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // ValueError when an edge has a negative weight (probability above one half).
  explicit UnionFind(const MatchingGraph& graph);

  // Per-thread state of one decode, reused from shot to shot: entries are valid only when
  // stamped with the current shot, so nothing is cleared between shots.
  struct Workspace {
    struct Node {  // meaningful when stamped with the current shot
      std::int64_t dist;   // the cluster's radius when the node joined it
      std::int64_t event;  // time of its pending look at its edges
      std::uint32_t root, next, tree_xor, tree_deg;
      std::uint8_t defect;
    };
    struct Cluster {  // meaningful at a root
      std::int64_t base, since;  // radius(t) = base + (active ? t - since : 0)
      std::uint32_t size, tail, boundary_edge, pin;
      std::uint8_t odd, active;
    };
    std::vector<std::uint32_t> stamp;  // per node: the shot that put it in a cluster
    std::vector<Node> node;
    std::vector<Cluster> cluster;
    std::vector<std::uint32_t> erased;  // per edge: the shot that erased it
    // Bucket b is a list through `booking`: head[b], then booking[head[b]].second, ...
    std::uint32_t head[kRing];
    std::vector<std::pair<std::uint32_t, std::uint32_t>> booking;  // (node, next in bucket)
    std::uint64_t pending[kRing / 64] = {};  // one bit per non-empty bucket
    std::uint64_t summary = 0;               // one bit per non-zero word of pending
    std::vector<std::uint32_t> touched, stack;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hits;  // (edge, other end)
    std::uint32_t epoch = 0;
    std::int64_t active = 0;
  };
  std::unique_ptr<Workspace> workspace() const;

  // Appends to `flipped` the edges of a correction whose flips fire exactly the detectors in
  // `fired` (distinct, any order), with the `erased` edges weighing zero. ValueError when a
  // fired detector can reach neither another one nor the boundary.
  void decode(Workspace& ws, std::span<const std::uint32_t> fired,
              std::span<const std::uint32_t> erased, std::vector<std::uint32_t>& flipped) const;

 private:
  struct Adjacent {
    std::uint32_t other;  // kBoundary for a boundary edge
    std::uint32_t edge;
    std::int32_t weight;
  };
  class Run;

  std::uint32_t n_nodes_;
  std::vector<std::uint64_t> offset_;  // adjacency of node v: adj_[offset_[v] .. offset_[v+1])
  std::vector<Adjacent> adj_;
  std::vector<std::int32_t> first_look_;  // the earliest any edge of a node can saturate
  std::vector<std::uint32_t> end_u_, end_v_;
  std::uint64_t max_degree_ = 0;
};

}  // namespace ov_qec
