// Exact minimum-weight matching on a matching graph: the correction of least total weight that
// fires exactly the given detectors, the boundary counting as a partner for any number of them.
// A primal-dual blossom algorithm runs on the detection events alone; the edges between them
// are found by searches on the detector graph that reach only as far as the duals require, so
// the work follows the distances between events, not the size of the graph.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "ov/qec/matching_graph.h"

namespace ov_qec {

class Matcher {
 public:
  // Distances are integers: the heaviest edge weighs about 2^30 units (fewer on graphs so large
  // that a path of every node could overflow). A correction's weight is therefore minimal to
  // within one unit per edge of it.
  static constexpr std::int64_t kMaxUnits = std::int64_t{1} << 30;
  // Events of one shot, and pairs of them within reach, that one decode takes at most.
  static constexpr std::uint64_t kMaxEvents = std::uint64_t{1} << 29;
  // ValueError when an edge has a negative weight (probability above one half).
  explicit Matcher(const MatchingGraph& graph);

  // What one decode needs besides the graph, reused from shot to shot. Entries per node and per
  // edge are valid only when stamped with the current search or shot, so nothing is cleared.
  struct Workspace {
    // Searches: every event grows a ball of nodes at known distance, resumable, and the balls
    // are threaded through the nodes so that each can see where another's already reached.
    // Only nodes whose distance is final are visited; tentative ones wait in the heap.
    struct Visit {
      std::int64_t dist;
      std::uint32_t event, next, pred;  // next visit of the node; the edge it was reached by
    };
    // A node reached by an edge, or (next set) a node's cursor: the node's edges are followed
    // lightest first, one at a time, `next` the position in its list of the one due at `dist`.
    struct Step {
      std::int64_t dist;
      std::uint32_t node, edge, next;
      bool operator>(const Step& o) const { return dist > o.dist; }
    };
    // A pair of events joined through node `mine` (in the owner's ball), edge `edge` (kNone
    // when the balls share the node) and node `theirs` (in the other's ball).
    struct Candidate {
      std::int32_t other;
      std::int64_t cost;
      std::uint32_t mine, theirs, edge;
      bool known;
    };
    struct Node {
      std::uint32_t stamp, head;  // the shot, and the node's first visit in it
    };
    std::vector<Node> nodes;
    std::vector<std::uint32_t> erased;   // per edge: the shot that erased it
    std::vector<std::uint32_t> crossed;  // per edge: the shot whose correction crosses it oddly
    // Per edge, made on first use: the shot that gave it a weight of its own, and that weight.
    std::vector<std::uint32_t> reweighted;
    std::vector<std::int64_t> reweight_units;
    std::vector<Visit> visits;
    std::vector<std::vector<Step>> heaps;            // per event
    std::vector<std::vector<Candidate>> candidates;  // per event
    std::uint32_t shot = 0;

    // Per detection event (vertices 0 .. k-1) and per blossom (k .. 2k-1).
    struct Edge {
      std::int32_t u, v;
      std::int64_t w;  // twice the distance in units, so that duals stay integral
    };
    std::vector<Edge> edges;
    std::vector<std::vector<std::int32_t>> neighbours;  // per vertex: far endpoints
    std::vector<std::int64_t> radius;                   // how far each vertex has searched
    std::vector<std::int64_t> boundary;                 // the best way out found so far
    std::vector<std::uint32_t> boundary_node, boundary_edge;
    // Duals move with time: dual(t) = dual + slope * (t - since), the slope set by the label.
    std::vector<std::int64_t> dual, since;
    std::vector<std::int8_t> slope;
    std::vector<std::int32_t> mate, label, label_end, in_blossom, parent, base, root;
    std::vector<std::vector<std::int32_t>> children, ends;
    std::vector<std::vector<std::int32_t>> members;  // per tree root: what was labeled in it
    std::vector<std::int32_t> unused, scratch, stack, dissolving;
    // What happens next: an edge or a way out goes tight, a search reaches its radius, a
    // T-blossom's dual runs out. An event is stale once its subject's version moved on.
    struct Event {
      std::int64_t time;
      std::int32_t id;
      std::uint32_t tag;  // version << 2 | kind
      bool operator>(const Event& o) const { return time > o.time; }
    };
    // Events leave in time order and none is ever due before the last one left, so a radix
    // queue serves: bucket i > 0 holds the times whose highest bit differing from the last
    // time taken is bit i - 1, bucket 0 the times equal to it (taken last in, first out).
    class EventQueue {
     public:
      bool empty() const { return size_ == 0; }
      void clear() {
        buckets_[0].clear();
        for (std::uint64_t m = used_; m != 0; m &= m - 1) buckets_[std::countr_zero(m) + 1].clear();
        used_ = 0;
        size_ = 0;
        last_ = 0;
      }
      // `time` is at least the last time taken.
      void push(const Event& e) {
        place(e);
        ++size_;
      }
      // Takes the earliest event that `live` accepts into `out`, dropping the others it meets
      // on the way (stale events are dropped before they are spread out, not after); false
      // when none is left.
      template <typename Live>
      bool pop(Event& out, Live&& live) {
        for (;;) {
          while (!buckets_[0].empty()) {
            out = buckets_[0].back();
            buckets_[0].pop_back();
            --size_;
            if (live(out)) return true;
          }
          if (used_ == 0) return false;
          // The least live time of the lowest bucket becomes the last; its bucket spreads out
          // below, since its times share every bit above the new lowest difference.
          const int i = std::countr_zero(used_) + 1;
          std::vector<Event>& from = buckets_[i];
          used_ &= used_ - 1;
          std::uint64_t least = ~std::uint64_t{0};
          std::size_t kept = 0;
          for (const Event& e : from) {
            if (!live(e)) continue;
            least = std::min(least, static_cast<std::uint64_t>(e.time));
            from[kept++] = e;
          }
          size_ -= from.size() - kept;
          from.resize(kept);
          if (kept == 0) continue;
          last_ = least;
          for (const Event& e : from) place(e);
          from.clear();
        }
      }

     private:
      // Into the bucket of its highest bit that differs from the last time taken.
      void place(const Event& e) {
        const auto t = static_cast<std::uint64_t>(e.time);
        if (t == last_) {
          buckets_[0].push_back(e);
        } else {
          const int i = 64 - std::countl_zero(t ^ last_);
          buckets_[i].push_back(e);
          used_ |= std::uint64_t{1} << (i - 1);
        }
      }

      std::vector<Event> buckets_[65];
      std::uint64_t used_ = 0;  // bit i - 1: bucket i holds something
      std::uint64_t size_ = 0, last_ = 0;
    };
    EventQueue events;
    std::vector<std::uint32_t> version, edge_version;
  };
  std::unique_ptr<Workspace> workspace() const;

  // Appends to `flipped` the edges of a minimum-weight correction whose flips fire exactly the
  // detectors in `fired` (distinct, any order), with the `erased` edges weighing zero, in no
  // particular order. An edge the correction would cross twice is left out. ValueError when an
  // event can be matched to nothing.
  void decode(Workspace& ws, std::span<const std::uint32_t> fired,
              std::span<const std::uint32_t> erased, std::vector<std::uint32_t>& flipped) const;

  // An edge's weight for one shot in place of the graph's, in units (units_of); kRemoved when
  // the edge cannot occur in that shot.
  struct Reweighted {
    std::uint32_t edge;
    std::int64_t units;
  };
  static constexpr std::int64_t kRemoved = -1;
  // As decode above, with the `reweighted` edges (distinct) weighing what they say; an edge
  // both erased and reweighted is erased.
  void decode(Workspace& ws, std::span<const std::uint32_t> fired,
              std::span<const std::uint32_t> erased, std::span<const Reweighted> reweighted,
              std::vector<std::uint32_t>& flipped) const;
  // A weight (finite, non-negative) in units, rounded as the graph's own weights are.
  // ValueError above max_weight(), which keeps every path as far from overflow as the graph's.
  std::int64_t units_of(double weight) const;
  double max_weight() const { return static_cast<double>(max_units_) / scale_; }

  // The integer weight an edge has in the matching, and the unit in weight terms.
  std::int64_t units(std::uint64_t edge) const { return weight_[edge]; }
  double unit() const { return unit_; }

 private:
  class Run;
  struct Adjacent {
    std::uint32_t other;  // kBoundary for a boundary edge
    std::uint32_t edge;
    std::int64_t units;  // the edge's weight, beside it for the searches
  };

  std::uint32_t n_nodes_;
  double unit_ = 1.0;
  double scale_ = 1.0;                 // units per weight
  std::int64_t max_units_ = 1;         // the heaviest a reweighted edge may be
  std::vector<std::uint64_t> offset_;  // adjacency of node v: adj_[offset_[v] .. offset_[v+1])
  std::vector<Adjacent> adj_;
  std::vector<std::int64_t> weight_;                           // per edge, in units
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ends_;  // per edge
  std::int64_t step_ = 0;  // how much farther each new search reaches at least
};

}  // namespace ov_qec
