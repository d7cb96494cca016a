// GraphDecoder: argument checks, batch decoding over the pool, and sampled logical error rates
// (the sampler's block runner, decoding with this decoder).
#include "ov/qec/graph_decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"
#include "ov/qec/sampler.h"

namespace ov_qec {
namespace {

// Rows handed to one pool task in decode_batch. Each task leases one scratch for all of its rows,
// so a larger value means fewer leases but fewer tasks to spread over the threads.
constexpr std::uint64_t kRowsPerTask = 64;

}  // namespace

// Gives the new scratch a workspace only for the decoder the constructor built. The other
// workspace member keeps whatever default Scratch gives it.
std::unique_ptr<GraphDecoder::Scratch> GraphDecoder::make_scratch() const {
  auto s = std::make_unique<Scratch>();
  if (uf_) s->ws = uf_->workspace();
  if (matcher_) s->mws = matcher_->workspace();
  return s;
}

// The method string sets exactly one of uf_ and matcher_, and run, make_scratch and check_weights
// rely on that. Any other string throws before a decoder is built.
GraphDecoder::GraphDecoder(MatchingGraph graph, std::string method)
    : graph_(std::move(graph)), method_(std::move(method)) {
  if (method_ == "union_find") {
    uf_ = std::make_unique<UnionFind>(graph_);
  } else if (method_ == "matching") {
    matcher_ = std::make_unique<Matcher>(graph_);
  } else {
    throw ov::ValueError(
        fmt::format("method must be 'union_find' or 'matching', got '{}'", method_));
  }
}

GraphDecoder::~GraphDecoder() = default;

// Rejects bad weights before any decoding. Edge and value parts must have one shared row or one
// row per shot. Each edge index must be in range and appear once per row, and each value must pass
// matcher_->units_of. Weights are refused outright for union_find.
void GraphDecoder::check_weights(const EdgeWeights& weights, std::uint64_t shots) const {
  if (!weights.given) return;
  const char* what = weights.probabilities ? "edge_probabilities" : "edge_weights";
  if (!matcher_) {
    throw ov::ValueError(fmt::format(
        "{} needs method='matching'; method '{}' takes erasure masks only", what, method_));
  }
  // The two parts are checked separately, so one shared edge list may pair with per-shot values,
  // or the other way round.
  for (const auto& [rows, kind] :
       {std::pair{weights.edge_rows, "edge"}, std::pair{weights.value_rows, "value"}}) {
    if (rows != 1 && rows != shots) {
      throw ov::ValueError(
          fmt::format("{} has {} {} rows for {} shots (give one row, or one "
                      "per shot)",
                      what, rows, kind, shots));
    }
  }
  const std::uint64_t n_edges = graph_.n_edges();
  auto where = [&](std::uint64_t rows, std::uint64_t r, std::uint64_t j) {
    return rows == 1 ? fmt::format("{} entry {}", what, j)
                     : fmt::format("{} row {} entry {}", what, r, j);
  };
  // A repeat within a row is ambiguous: found by sorting (edge, entry) pairs, the first
  // repeating entry in row order reported. Sorting keeps the check free of per-edge tables.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sorted(weights.count);
  // Example: a row naming edges {4, 7, 4} sorts to (4,0), (4,2), (7,1). Only (4,2) matches its
  // predecessor, so twice = 2 and entry 2 (edge 4) is reported.
  for (std::uint64_t r = 0; r < weights.edge_rows; ++r) {
    ov::interrupt_point();
    for (std::uint64_t j = 0; j < weights.count; ++j) {
      const std::uint64_t e = weights.edges[r * weights.count + j];
      if (e >= n_edges) {
        throw ov::ValueError(fmt::format("{}: edge {} is out of range for {} edges",
                                         where(weights.edge_rows, r, j), e, n_edges));
      }
      sorted[j] = {e, j};
    }
    std::sort(sorted.begin(), sorted.end());
    std::uint64_t twice = weights.count;
    for (std::uint64_t i = 1; i < weights.count; ++i) {
      if (sorted[i].first == sorted[i - 1].first) twice = std::min(twice, sorted[i].second);
    }
    if (twice < weights.count) {
      throw ov::ValueError(fmt::format("{}: edge {} is named twice in one shot",
                                       where(weights.edge_rows, r, twice),
                                       weights.edges[r * weights.count + twice]));
    }
  }
  for (std::uint64_t r = 0; r < weights.value_rows; ++r) {
    ov::interrupt_point();
    for (std::uint64_t j = 0; j < weights.count; ++j) {
      const double v = weights.values[r * weights.count + j];
      try {
        if (weights.probabilities) {
          // Written as a negated range test so that NaN also fails.
          if (!(v >= 0.0 && v <= 0.5)) {
            throw ov::ValueError(fmt::format("probability {} is outside [0, 1/2]", v));
          }
          // For v in (0, 1/2] the log-odds are at least zero: v = 0.1 gives log 9 ≈ 2.197, and v =
          // 0.5 gives 0. v = 0 would give an infinite log, so it is not converted here;
          // reweight_row maps it to Matcher::kRemoved.
          if (v > 0.0) matcher_->units_of(std::log((1.0 - v) / v));
        } else {
          if (!std::isfinite(v)) throw ov::ValueError(fmt::format("weight {} is not finite", v));
          matcher_->units_of(v);
        }
      } catch (const ov::ValueError& e) {
        // Errors from units_of are rethrown with the row and entry they came from.
        throw ov::ValueError(fmt::format("{}: {}", where(weights.value_rows, r, j), e.message()));
      }
    }
  }
}

// Fills s.reweighted with (edge, units) for shot r, using row 0 of any part that has one shared
// row. It is cleared first, so absent weights leave an empty list and the decoder runs on the
// graph's own weights. It assumes check_weights has already passed, which guarantees matcher_ is
// set and edges fit in 32 bits.
void GraphDecoder::reweight_row(Scratch& s, const EdgeWeights& weights, std::uint64_t r) const {
  s.reweighted.clear();
  if (!weights.given) return;
  const std::uint64_t* edges = weights.edges + (weights.edge_rows == 1 ? 0 : r) * weights.count;
  const double* values = weights.values + (weights.value_rows == 1 ? 0 : r) * weights.count;
  for (std::uint64_t j = 0; j < weights.count; ++j) {
    const double v = values[j];
    std::int64_t units;
    if (!weights.probabilities) {
      units = matcher_->units_of(v);
    } else {
      units = v == 0.0 ? Matcher::kRemoved : matcher_->units_of(std::log((1.0 - v) / v));
    }
    s.reweighted.push_back({static_cast<std::uint32_t>(edges[j]), units});
  }
}

// Single-shot path. An empty erasure span means no erased edges. Weights are checked as if for one
// shot, so each weight part must have exactly one row.
void GraphDecoder::decode_one(Scratch& s, std::span<const std::uint8_t> events,
                              std::span<const std::uint8_t> erasure,
                              const EdgeWeights& weights) const {
  if (events.size() != graph_.n_detectors()) {
    throw ov::ValueError(fmt::format("detection_events has {} entries for {} detectors",
                                     events.size(), graph_.n_detectors()));
  }
  if (!erasure.empty() && erasure.size() != graph_.n_edges()) {
    throw ov::ValueError(
        fmt::format("erasure has {} entries for {} edges", erasure.size(), graph_.n_edges()));
  }
  s.fired.clear();
  s.erased.clear();
  fired_bytes(events.data(), graph_.n_detectors(), s.fired);
  fired_bytes(erasure.data(), static_cast<std::uint32_t>(erasure.size()), s.erased);
  check_weights(weights, 1);
  reweight_row(s, weights, 0);
  run(s, s.reweighted);
}

// The union-find branch ignores reweighted; only the matcher takes per-shot weights.
void GraphDecoder::run(Scratch& s, std::span<const Matcher::Reweighted> reweighted) const {
  s.flipped.clear();
  if (uf_) {
    uf_->decode(*s.ws, s.fired, s.erased, s.flipped);
  } else {
    matcher_->decode(*s.mws, s.fired, s.erased, reweighted, s.flipped);
  }
}

// XORs, so an observable crossed by two flipped edges cancels. Callers must zero `out` first, as
// decode does by construction and decode_batch does per row.
void GraphDecoder::flips_of(const std::vector<std::uint32_t>& flipped, std::uint8_t* out) const {
  for (std::uint32_t e : flipped) {
    for (std::uint32_t o : graph_.edge_observables(e)) out[o] ^= 1;
  }
}

// Leases a scratch from the pool, building one with make_scratch when the lease needs it, and
// returns one byte per observable.
std::vector<std::uint8_t> GraphDecoder::decode(std::span<const std::uint8_t> events,
                                               std::span<const std::uint8_t> erasure,
                                               const EdgeWeights& weights) const {
  Pool::Lease lease(*pool_, [&] { return make_scratch(); });
  Scratch& s = *lease;
  decode_one(s, events, erasure, weights);
  std::vector<std::uint8_t> out(graph_.n_observables(), 0);
  flips_of(s.flipped, out.data());
  return out;
}

// Returns a sorted copy of the flipped edges, so the result is ascending whatever order the
// decoder produced them in.
std::vector<std::uint32_t> GraphDecoder::decode_to_edges(std::span<const std::uint8_t> events,
                                                         std::span<const std::uint8_t> erasure,
                                                         const EdgeWeights& weights) const {
  Pool::Lease lease(*pool_, [&] { return make_scratch(); });
  Scratch& s = *lease;
  decode_one(s, events, erasure, weights);
  std::vector<std::uint32_t> edges = s.flipped;
  std::sort(edges.begin(), edges.end());
  return edges;
}

// Each events row is either one byte per detector or packed bits. Each erasure row is one byte per
// edge, with one shared row or one per shot. `out` receives n_observables bytes per row.
void GraphDecoder::decode_batch(const std::uint8_t* events, std::uint64_t rows,
                                std::uint64_t row_bytes, bool bit_packed,
                                const std::uint8_t* erasure, std::uint64_t erasure_rows,
                                std::uint8_t* out, const EdgeWeights& weights) const {
  const std::uint32_t n_det = graph_.n_detectors();
  const std::uint64_t n_obs = graph_.n_observables(), n_edges = graph_.n_edges();
  // Example: 10 detectors packed need (10 + 7) / 8 = 2 bytes per row.
  const std::uint64_t expected = bit_packed ? (std::uint64_t{n_det} + 7) / 8 : n_det;
  if (row_bytes != expected) {
    throw ov::ValueError(fmt::format("detection_events rows have {} entries; {} detectors need {}",
                                     row_bytes, n_det, expected));
  }
  if (erasure != nullptr && erasure_rows != 1 && erasure_rows != rows) {
    throw ov::ValueError(fmt::format(
        "erasure has {} rows for {} shots (give one row, or one per shot)", erasure_rows, rows));
  }
  check_weights(weights, rows);
  // Example: 130 rows make (130 + 63) / 64 = 3 tasks, and the last task holds only rows 128 and
  // 129.
  const std::uint64_t tasks = (rows + kRowsPerTask - 1) / kRowsPerTask;
  ov::parallel_for(0, static_cast<std::int64_t>(tasks), [&](std::int64_t t) {
    ov::interrupt_point();  // only the calling thread ever checks
    Pool::Lease lease(*pool_, [&] { return make_scratch(); });
    Scratch& s = *lease;
    const std::uint64_t first = static_cast<std::uint64_t>(t) * kRowsPerTask;
    const std::uint64_t last = std::min(rows, first + kRowsPerTask);
    for (std::uint64_t r = first; r < last; ++r) {
      const std::uint8_t* row = events + r * row_bytes;
      s.fired.clear();
      if (bit_packed) {
        // A false return means a padding bit past the last detector is set. With 10 detectors in 2
        // bytes, bits 10 to 15 of the row must be clear.
        if (!fired_bits(row, n_det, s.fired))
          throw ov::ValueError(fmt::format("row {} sets a bit past the {} detectors", r, n_det));
      } else {
        fired_bytes(row, n_det, s.fired);
      }
      s.erased.clear();
      if (erasure != nullptr) {
        const std::uint64_t er = erasure_rows == 1 ? 0 : r;
        fired_bytes(erasure + er * n_edges, static_cast<std::uint32_t>(n_edges), s.erased);
      }
      std::uint8_t* o = out + r * n_obs;
      std::fill(o, o + n_obs, 0);
      // Only rows with no fired detector skip reweighting and decoding; their output stays all
      // zero.
      if (s.fired.empty()) continue;  // nothing to correct
      reweight_row(s, weights, r);
      try {
        run(s, s.reweighted);
      } catch (const ov::ValueError& e) {
        throw ov::ValueError(fmt::format("row {}: {}", r, e.message()));
      }
      flips_of(s.flipped, o);
    }
  });
}

// The block runner leases one scratch per block, samples its shots from the mechanism sampler and
// decodes each shot's fired detectors with no erasure. It writes the observable flips that
// sample_and_decode compares to decide which offsets go in `wrong`.
std::pair<std::uint64_t, std::uint64_t> GraphDecoder::logical_error_rate(
    std::uint64_t shots, std::optional<std::uint64_t> seed, std::optional<std::uint64_t> max_errors,
    std::uint64_t first_block) const {
  const MechanismSampler sampler(graph_);
  return count_logical_errors(graph_, shots, seed, max_errors, first_block,
                              [&](std::uint64_t base, std::uint64_t block, std::uint64_t count,
                                  std::vector<std::uint32_t>& wrong) {
                                Pool::Lease lease(*pool_, [&] { return make_scratch(); });
                                Scratch& s = *lease;
                                sample_and_decode(
                                    graph_, sampler, base, block, count, s.shots, wrong,
                                    [&](std::span<const std::uint32_t> fired, std::uint8_t* flips) {
                                      s.fired.assign(fired.begin(), fired.end());
                                      s.erased.clear();
                                      run(s);
                                      flips_of(s.flipped, flips);
                                    });
                              });
}

// Writes the graph and then the method name; load reads them back in the same order.
void GraphDecoder::save(ov::ByteWriter& w) const {
  graph_.save(w);
  w.text(method_);
}

// Rebuilds through the constructor, so a stored method other than the two known ones is rejected.
// That ValueError is passed to r.fail with its message.
GraphDecoder GraphDecoder::load(ov::ByteReader& r) {
  MatchingGraph graph = MatchingGraph::load(r);
  std::string method = r.text();
  try {
    return GraphDecoder(std::move(graph), std::move(method));
  } catch (const ov::ValueError& e) {
    r.fail(e.message());
  }
}

}  // namespace ov_qec
