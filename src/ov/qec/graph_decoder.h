// A decoder over a matching graph: detection events in, observable flips (or the correcting
// edges) out, one shot or a batch of rows on the thread pool, and the logical error rate of
// the graph's own noise, sampled and decoded without leaving native code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ov/common/bytes.h"
#include "ov/qec/matcher.h"
#include "ov/qec/matching_graph.h"
#include "ov/qec/sampler.h"
#include "ov/qec/union_find.h"
#include "ov/qec/workspace_pool.h"

namespace ov_qec {

// Weights of chosen edges that replace the graph's for some shots, without rebuilding it:
// `count` edges a shot, `edges` holding one row of `count` distinct indices for every shot
// or one row per shot (edge_rows 1 or the number of shots), `values` likewise (value_rows).
// Values are weights (finite, non-negative) or, with probabilities, probabilities in
// [0, 1/2], 0 meaning the edge cannot occur. An edge that is also erased weighs zero.
// Matching only (even when empty). `given` false: none.
struct EdgeWeights {
  const std::uint64_t* edges = nullptr;
  const double* values = nullptr;
  std::uint64_t count = 0, edge_rows = 0, value_rows = 0;
  bool probabilities = false;
  bool given = false;
};

class GraphDecoder {
 public:
  // "union_find" (weighted union-find) or "matching" (exact minimum-weight matching); ValueError
  // for any other method or for a negative edge weight.
  GraphDecoder(MatchingGraph graph, std::string method);
  GraphDecoder(const GraphDecoder& other) : GraphDecoder(other.graph_, other.method_) {}
  GraphDecoder(GraphDecoder&&) noexcept = default;
  ~GraphDecoder();

  using EdgeWeights = ov_qec::EdgeWeights;

  const MatchingGraph& graph() const { return graph_; }
  const std::string& method() const { return method_; }

  // One shot: one byte per detector (non-zero: fired); `erasure` empty or one byte per edge
  // (non-zero: erased, weighing zero). ValueError for other lengths or an unmatchable shot.
  std::vector<std::uint8_t> decode(std::span<const std::uint8_t> events,
                                   std::span<const std::uint8_t> erasure,
                                   const EdgeWeights& weights = {}) const;
  // The correction itself: indices of the flipped edges, ascending.
  std::vector<std::uint32_t> decode_to_edges(std::span<const std::uint8_t> events,
                                             std::span<const std::uint8_t> erasure,
                                             const EdgeWeights& weights = {}) const;
  // `rows` rows of `row_bytes` each (a byte per detector, or eight detectors to a byte in
  // little-endian bit order when bit_packed); `erasure` null, one row for every shot
  // (erasure_rows 1) or one per shot, n_edges bytes each. Writes rows x n_observables flips.
  // Rows are decoded in parallel; the result does not depend on the thread count.
  void decode_batch(const std::uint8_t* events, std::uint64_t rows, std::uint64_t row_bytes,
                    bool bit_packed, const std::uint8_t* erasure, std::uint64_t erasure_rows,
                    std::uint8_t* out, const EdgeWeights& weights = {}) const;
  // Samples shots from the graph's mechanisms (the rows `sample` would give for the seed),
  // decodes them and counts the shots whose predicted flips differ from the sampled ones.
  // With max_errors it stops at the shot that brings the count to max_errors. Returns
  // (errors, shots run). first_block starts the draw at that block of the seed's stream
  // (kBlockShots shots each), so that runs over disjoint block ranges, on any processes, add
  // up to the counts of one run over their union.
  std::pair<std::uint64_t, std::uint64_t> logical_error_rate(
      std::uint64_t shots, std::optional<std::uint64_t> seed,
      std::optional<std::uint64_t> max_errors, std::uint64_t first_block = 0) const;

  void save(ov::ByteWriter& w) const;
  static GraphDecoder load(ov::ByteReader& r);

  // What one thread decodes with; reused across shots and calls.
  struct Scratch {
    std::unique_ptr<UnionFind::Workspace> ws;
    std::unique_ptr<Matcher::Workspace> mws;
    std::vector<std::uint32_t> fired, erased, flipped;
    ShotBlock shots;  // a block of sampled shots
    std::vector<Matcher::Reweighted> reweighted;
  };

 private:
  using Pool = WorkspacePool<Scratch>;
  std::unique_ptr<Scratch> make_scratch() const;

  // Checks one row's lengths, then decodes it into s.flipped.
  void decode_one(Scratch& s, std::span<const std::uint8_t> events,
                  std::span<const std::uint8_t> erasure, const EdgeWeights& weights) const;
  // decodes s.fired with s.erased (and the reweighted edges) into s.flipped
  void run(Scratch& s, std::span<const Matcher::Reweighted> reweighted = {}) const;
  // ValueError naming the first bad entry of `weights` for `shots` shots.
  void check_weights(const EdgeWeights& weights, std::uint64_t shots) const;
  // Row `r`'s reweighted edges (checked) into s.reweighted.
  void reweight_row(Scratch& s, const EdgeWeights& weights, std::uint64_t r) const;
  void flips_of(const std::vector<std::uint32_t>& flipped, std::uint8_t* out) const;

  MatchingGraph graph_;
  std::string method_;
  std::unique_ptr<UnionFind> uf_;
  std::unique_ptr<Matcher> matcher_;
  std::unique_ptr<Pool> pool_ = std::make_unique<Pool>();
};

}  // namespace ov_qec
