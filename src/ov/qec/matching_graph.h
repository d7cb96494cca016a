// A decoding graph over detectors: independent error mechanisms, each flipping a set of
// detectors and logical observables, and the edges that the mechanisms of one or two detectors
// make (a boundary edge for one). Built from a code's checks or from a detector error model.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ov/common/bytes.h"
#include "ov/qec/codes.h"

namespace ov_qec {

// The other end of a boundary edge. Detector indices stay below it.
inline constexpr std::uint32_t kBoundary = 0xFFFFFFFFu;
inline constexpr std::uint64_t kMaxDetectors = kBoundary;

// Compressed lists: the items of list i are items[offset[i] .. offset[i + 1]).
struct Lists {
  std::vector<std::uint64_t> offset{0};
  std::vector<std::uint32_t> items;
  std::uint64_t size() const { return offset.size() - 1; }
  std::span<const std::uint32_t> operator[](std::uint64_t i) const {
    return {items.data() + offset[i], items.data() + offset[i + 1]};
  }
  void push(std::span<const std::uint32_t> list) {
    items.insert(items.end(), list.begin(), list.end());
    offset.push_back(items.size());
  }
};

struct GraphEdge {
  std::uint32_t u = 0, v = kBoundary;  // v is kBoundary for a boundary edge; u < v otherwise
  double probability = 0.0;
  double weight = 0.0;      // log((1 - p) / p): -inf for p = 1, which decoders refuse
  std::int64_t qubit = -1;  // the data qubit whose error this is, -1 when not known
};

class MatchingGraph {
 public:
  MatchingGraph() = default;
  // A slice at a time with interrupt points: a graph of millions of edges is hundreds of MB.
  MatchingGraph(const MatchingGraph& other);
  MatchingGraph(MatchingGraph&&) noexcept = default;
  MatchingGraph& operator=(const MatchingGraph& other) { return *this = MatchingGraph(other); }
  MatchingGraph& operator=(MatchingGraph&&) noexcept = default;

  // The checks of `basis` as detectors, repeated over `rounds` rounds: an error on a data qubit
  // (probability p_data in every round) flips the checks that contain it and the logicals of
  // the same basis that contain it; a measurement error (p_meas, between consecutive rounds)
  // flips one check in two neighbouring rounds. Detector t * checks + c is check c in round t;
  // the last round is perfect. ValueError for a qubit in more than two checks of the basis.
  static MatchingGraph from_code(const QECCode& code, Basis basis, double p_data, double p_meas,
                                 std::uint64_t rounds);
  // A detector error model in its text form (errors, detectors with coordinates, observables,
  // detector shifts, repeat blocks). ValueError, with the line, for text that is not one, for
  // an error component of more than two detectors or for an index past what a graph holds;
  // MemoryError before anything is built when the expansion is out of reach. A detector
  // declared twice keeps its first coordinates.
  static MatchingGraph from_dem(std::string_view text);
  // The detector error model of a noisy stabilizer circuit in its text form (circuit_dem.h),
  // decomposed into graph-like parts.
  static MatchingGraph from_circuit(std::string_view text);

  std::uint32_t n_detectors() const { return n_detectors_; }
  std::uint32_t n_observables() const { return n_observables_; }
  std::uint64_t n_edges() const { return edges_.size(); }
  std::uint64_t n_mechanisms() const { return mechanism_p_.size(); }
  bool has_coordinates() const { return !coord_offset_.empty(); }

  const std::vector<GraphEdge>& edges() const { return edges_; }
  std::span<const std::uint32_t> edge_observables(std::uint64_t e) const { return edge_obs_[e]; }
  double mechanism_probability(std::uint64_t m) const { return mechanism_p_[m]; }
  std::span<const std::uint32_t> mechanism_detectors(std::uint64_t m) const {
    return mechanism_det_[m];
  }
  std::span<const std::uint32_t> mechanism_observables(std::uint64_t m) const {
    return mechanism_obs_[m];
  }
  // Coordinates declared for each detector (empty where none was declared).
  std::span<const double> coordinates(std::uint32_t detector) const;

  void save(ov::ByteWriter& w) const;
  static MatchingGraph load(ov::ByteReader& r);

 private:
  friend class GraphBuilder;
  std::uint32_t n_detectors_ = 0, n_observables_ = 0;
  std::vector<GraphEdge> edges_;
  Lists edge_obs_;
  std::vector<double> mechanism_p_;
  Lists mechanism_det_, mechanism_obs_;
  std::vector<std::uint64_t> coord_offset_;  // empty, or n_detectors + 1 offsets into coords_
  std::vector<double> coords_;
};

// The heaviest edge weight, for decoders that scale weights to integers. ValueError naming
// `decoder` for a negative weight (probability above one half). Stops at interrupt points.
double heaviest_weight(const MatchingGraph& graph, std::string_view decoder);

// Collects mechanisms and edges, merging parallel edges as independent mechanisms:
// p = p1 (1 - p2) + p2 (1 - p1). The merged edge keeps the qubit and observables of the more
// likely of the two (the earlier on a tie), the explanation a decoder should prefer. Edges
// never fire at probability 0, whether given so or merged so (two of probability 1 cancel),
// and are left out: every edge of a finished graph has p in (0, 1].
class GraphBuilder {
 public:
  // `detectors` sorted without repeats. Mechanisms of probability 0 never fire and are left out.
  void add_mechanism(double p, std::span<const std::uint32_t> detectors,
                     std::span<const std::uint32_t> observables);
  // An edge between detectors u and v, or from u to the boundary when v is kBoundary.
  void add_edge(std::uint32_t u, std::uint32_t v, double p,
                std::span<const std::uint32_t> observables, std::int64_t qubit);
  // The first declaration of a detector holds; later ones are ignored.
  void set_coordinates(std::uint32_t detector, std::span<const double> coords);
  MatchingGraph finish(std::uint64_t n_detectors, std::uint64_t n_observables) &&;

 private:
  MatchingGraph g_;
  std::vector<std::vector<std::uint32_t>> edge_obs_;
  std::unordered_map<std::uint64_t, std::uint32_t> edge_index_;
  // Declarations in order: the detector, where its coordinates start in coord_values_.
  std::vector<std::uint32_t> coord_detector_;
  std::vector<std::uint64_t> coord_start_;
  std::vector<double> coord_values_;
};

}  // namespace ov_qec
