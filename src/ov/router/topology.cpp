// Coupling maps: construction with the breadth-first distance matrix, and the shapes.
#include "ov/router/topology.h"

#include <algorithm>
#include <cmath>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"

namespace ov_router {
namespace {

// The n x n matrix dominates; pairs are counted for the edge list and both adjacency entries.
// Checked before anything is built so that a huge n is a MemoryError, not an out-of-memory kill.
void check_capacity(long double n, long double pairs) {
  // Sizes the map at 8 bytes per distance cell and 32 per pair; for example n = 100 with 200 pairs
  // gives 80000 + 6400 = 86400 bytes.
  const long double bytes = 8.0L * n * n + 32.0L * pairs;
  // Converting a long double at or above the uint64 maximum to an integer is undefined, so such
  // sizes are clamped to the maximum before the check.
  const long double cap = static_cast<long double>(std::numeric_limits<std::uint64_t>::max());
  const std::uint64_t count =
      bytes >= cap ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(bytes);
  ov::checked_size(count, 1, "a coupling map");
}

}  // namespace

CouplingMap CouplingMap::from_edges(std::uint64_t n, const std::vector<Edge>& pairs) {
  // Every endpoint is checked against n before the capacity check or any allocation.
  for (const auto& [a, b] : pairs) {
    if (a >= n || b >= n) OV_FAIL("Edge ({}, {}) out of range (map has {} qubits)", a, b, n);
  }
  check_capacity(static_cast<long double>(n), static_cast<long double>(pairs.size()));
  CouplingMap map;
  map.n_qubits_ = n;
  map.adjacency_.resize(n);
  for (const auto& [a, b] : pairs) {
    map.adjacency_[a].push_back(b);
    map.adjacency_[b].push_back(a);
  }
  // Sorting and deduplicating makes each adjacency list ascending and duplicate-free, which the
  // binary search in is_connected and the ordered output of edges() both rely on.
  for (std::uint64_t q = 0; q < n; ++q) {
    auto& set = map.adjacency_[q];
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    // Counts only neighbours larger than q, so each undirected edge counts once and a self-loop
    // never; for example q = 2 with list {1, 2, 3} adds one.
    map.n_edges_ +=
        static_cast<std::uint64_t>(set.end() - std::upper_bound(set.begin(), set.end(), q));
  }
  map.compute_distances();
  return map;
}

void CouplingMap::compute_distances() {
  const std::uint64_t n = n_qubits_;
  // Cells left at kUnreachable after the searches mark qubits in another component.
  distance_.assign(n * n, kUnreachable);
  // A queue of n slots is enough because a qubit is marked in the row before it is pushed, so none
  // is enqueued twice.
  std::vector<std::uint64_t> queue(n);
  for (std::uint64_t s = 0; s < n; ++s) {
    ov::interrupt_point();
    std::uint64_t* row = distance_.data() + s * n;
    row[s] = 0;
    std::uint64_t head = 0, tail = 0;
    queue[tail++] = s;
    // Once every qubit is reached the rest of the queue cannot change the row; stopping there
    // keeps dense maps (all-to-all) at O(n^2) instead of O(n * edges).
    while (head < tail && tail < n) {
      const std::uint64_t u = queue[head++];
      for (std::uint64_t w : adjacency_[u]) {
        if (row[w] != kUnreachable) continue;
        row[w] = row[u] + 1;
        queue[tail++] = w;
      }
    }
  }
}

CouplingMap CouplingMap::linear(std::uint64_t n) {
  check_capacity(static_cast<long double>(n), static_cast<long double>(n));
  std::vector<Edge> pairs;
  // For n of 0 or 1 no edge is made, and i + 1 < n avoids computing n - 1 on an unsigned zero.
  for (std::uint64_t i = 0; i + 1 < n; ++i) pairs.emplace_back(i, i + 1);
  return from_edges(n, pairs);
}

CouplingMap CouplingMap::grid(std::uint64_t rows, std::uint64_t cols) {
  const long double cells = static_cast<long double>(rows) * static_cast<long double>(cols);
  check_capacity(cells, 2.0L * cells);
  const std::uint64_t n = rows * cols;
  // An empty side makes an empty map at once: the loop below must not walk 2^63 empty rows.
  if (n == 0) return from_edges(0, {});
  std::vector<Edge> pairs;
  for (std::uint64_t r = 0; r < rows; ++r) {
    ov::interrupt_point();
    for (std::uint64_t c = 0; c < cols; ++c) {
      const std::uint64_t q = r * cols + c;
      // The right neighbour and the neighbour one row down; in a 2 x 3 grid qubit 1 gets edges (1,
      // 2) and (1, 4).
      if (c + 1 < cols) pairs.emplace_back(q, q + 1);
      if (r + 1 < rows) pairs.emplace_back(q, q + cols);
    }
  }
  return from_edges(n, pairs);
}

CouplingMap CouplingMap::all_to_all(std::uint64_t n) {
  const long double ln = static_cast<long double>(n);
  check_capacity(ln, ln * ln / 2.0L);
  std::vector<Edge> pairs;
  // The n > 0 guard keeps n - 1 from wrapping when n is zero.
  pairs.reserve(n * (n > 0 ? n - 1 : 0) / 2);
  for (std::uint64_t i = 0; i < n; ++i) {
    ov::interrupt_point();
    for (std::uint64_t j = i + 1; j < n; ++j) pairs.emplace_back(i, j);
  }
  return from_edges(n, pairs);
}

CouplingMap CouplingMap::heavy_hex(std::uint64_t n) {
  // Rows of w qubits are chains; only even columns link a row to the next one.
  const auto w = static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(n))));
  // Only n = 0 yields width 0.
  if (w == 0) OV_FAIL("heavy_hex: division by zero (n = {} gives rows of width 0)", n);
  check_capacity(static_cast<long double>(n), 2.0L * static_cast<long double>(n));
  const std::uint64_t h = n / w + (n % w != 0);
  std::vector<Edge> pairs;
  for (std::uint64_t r = 0; r < h; ++r) {
    for (std::uint64_t j = 0; j < w; ++j) {
      const std::uint64_t q = r * w + j;
      // Stops inside the last, partly filled row.
      if (q >= n) break;
      if (j + 1 < w && q + 1 < n) pairs.emplace_back(q, q + 1);
      // With w = 12, qubit 0 links down to 12 but qubit 1 does not.
      if (r + 1 < h && j % 2 == 0 && q + w < n) pairs.emplace_back(q, q + w);
    }
  }
  return from_edges(n, pairs);
}

// Pairs come out as (smaller, larger), ascending by first endpoint and then by second, with
// self-loops dropped by i < c.
std::vector<CouplingMap::Edge> CouplingMap::edges() const {
  std::vector<Edge> out;
  out.reserve(n_edges_);
  for (std::uint64_t i = 0; i < n_qubits_; ++i) {
    for (std::uint64_t c : adjacency_[i]) {
      if (i < c) out.emplace_back(i, c);
    }
  }
  return out;
}

bool CouplingMap::is_connected(std::uint64_t a, std::uint64_t b) const {
  // Equal qubits count as connected even when out of range.
  if (a == b) return true;
  if (a >= n_qubits_ || b >= n_qubits_) return false;
  const auto& set = adjacency_[a];
  return std::binary_search(set.begin(), set.end(), b);
}

std::uint64_t CouplingMap::distance(std::uint64_t a, std::uint64_t b) const {
  // Returns 0 for equal qubits before the range check, so an out-of-range qubit paired with itself
  // does not fail.
  if (a == b) return 0;
  if (a >= n_qubits_ || b >= n_qubits_) {
    OV_FAIL("Qubit pair ({}, {}) out of range (map has {} qubits)", a, b, n_qubits_);
  }
  // Can return kUnreachable for qubits in different components.
  return distance_[a * n_qubits_ + b];
}

CouplingMap HardwareTopology::ibm_eagle() { return CouplingMap::heavy_hex(127); }
CouplingMap HardwareTopology::ionq_forte() { return CouplingMap::all_to_all(36); }

void CouplingMap::save(ov::ByteWriter& w) const {
  w.u64(n_qubits_);
  std::uint64_t pairs = 0;
  for (std::uint64_t q = 0; q < n_qubits_; ++q) {
    // Unlike edges(), r >= q keeps self-loops, so they are counted and written here.
    for (const auto r : adjacency_[q]) pairs += r >= q;
  }
  w.u64(pairs);
  for (std::uint64_t q = 0; q < n_qubits_; ++q) {
    for (const auto r : adjacency_[q]) {
      if (r < q) continue;
      w.u64(q);
      w.u64(r);
    }
  }
}

CouplingMap CouplingMap::load(ov::ByteReader& r) {
  const std::uint64_t n = r.u64();
  std::vector<Edge> pairs(r.count(2));
  for (auto& [a, b] : pairs) {
    a = r.u64();
    b = r.u64();
    // Each edge is range-checked as it is read, so a bad file fails through the reader rather than
    // in from_edges.
    if (a >= n || b >= n) r.fail("edge out of range");
  }
  return from_edges(n, pairs);
}

}  // namespace ov_router
