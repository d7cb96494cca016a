// Coupling maps: the undirected qubit-connectivity graph of a device with its all-pairs hop
// distances, the generated shapes (line, grid, all-to-all, heavy-hex) and the device presets.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "ov/common/bytes.h"

namespace ov_router {

inline constexpr std::uint64_t kUnreachable = std::numeric_limits<std::uint64_t>::max();

class CouplingMap {
 public:
  using Edge = std::pair<std::uint64_t, std::uint64_t>;

  // Every pair is inserted in both directions; duplicates collapse, (q, q) counts as no edge.
  // An endpoint >= n is an internal failure; a map too large for memory is a MemoryError.
  static CouplingMap from_edges(std::uint64_t n, const std::vector<Edge>& pairs);
  static CouplingMap linear(std::uint64_t n);
  static CouplingMap grid(std::uint64_t rows, std::uint64_t cols);
  static CouplingMap all_to_all(std::uint64_t n);
  static CouplingMap heavy_hex(std::uint64_t n);

  std::uint64_t n_qubits() const { return n_qubits_; }
  std::uint64_t n_edges() const { return n_edges_; }
  // Pairs (i, j) with i < j, sorted, each undirected edge once.
  std::vector<Edge> edges() const;
  // True for equal indices (even out of range), false for any other out-of-range index.
  bool is_connected(std::uint64_t a, std::uint64_t b) const;
  // Hop count, kUnreachable without a path; an index out of range is an internal failure.
  std::uint64_t distance(std::uint64_t a, std::uint64_t b) const;
  // Neighbours of q in increasing order (q itself when a self-loop was given).
  const std::vector<std::uint64_t>& neighbours(std::uint64_t q) const { return adjacency_[q]; }

  // Binary saving form: the qubit count and every neighbour pair once, self-loops included
  // (edges() leaves them out). load: ValueError for data that is not a map.
  void save(ov::ByteWriter& w) const;
  static CouplingMap load(ov::ByteReader& r);

 private:
  CouplingMap() = default;
  void compute_distances();

  std::vector<std::vector<std::uint64_t>> adjacency_;  // sorted, duplicate-free
  std::vector<std::uint64_t> distance_;                // row-major n x n
  std::uint64_t n_qubits_ = 0;
  std::uint64_t n_edges_ = 0;
};

// Named device presets.
struct HardwareTopology {
  static CouplingMap ibm_eagle();   // heavy_hex(127)
  static CouplingMap ionq_forte();  // all_to_all(36)
};

}  // namespace ov_router
