// GraphDecoder: argument checks, batch decoding over the pool, and sampled logical error rates.
#include "ov/qec/graph_decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"
#include "ov/common/rng.h"
#include "ov/qec/sampler.h"

namespace ov_qec {
namespace {

constexpr std::uint64_t kRowsPerTask = 64;

std::uint64_t le64(std::uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) {
    return x;
  } else {
    return __builtin_bswap64(x);
  }
}

// Indices of the non-zero bytes, eight at a time: in a little-endian word, the top bit of
// each byte of ((x & 0x7f..) + 0x7f..) | x is set exactly when that byte is non-zero, so the
// loop visits the fired bytes alone instead of testing all eight.
void fired_bytes(const std::uint8_t* row, std::uint32_t n, std::vector<std::uint32_t>& out) {
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL, kHigh = 0x8080808080808080ULL;
  // In 64 bits: with 2^32 - 1 detectors, i + 8 would wrap in 32.
  std::uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, row + i, 8);
    if (word == 0) continue;
    word = le64(word);
    for (std::uint64_t m = (((word & kLow7) + kLow7) | word) & kHigh; m != 0; m &= m - 1)
      out.push_back(static_cast<std::uint32_t>(i) +
                    static_cast<std::uint32_t>(std::countr_zero(m) >> 3));
  }
  for (; i < n; ++i) {
    if (row[i]) out.push_back(static_cast<std::uint32_t>(i));
  }
}

// Bit j of byte b is detector 8 b + j; bits past the last detector must be clear. Words of
// eight bytes are read little-endian, so bit k of word w is detector 64 w + k.
bool fired_bits(const std::uint8_t* row, std::uint32_t n, std::vector<std::uint32_t>& out) {
  const auto bytes = static_cast<std::uint32_t>((std::uint64_t{n} + 7) / 8);
  std::uint32_t b = 0;
  auto take = [&](std::uint64_t bits, std::uint32_t first) {
    for (; bits != 0; bits &= bits - 1) {
      const std::uint32_t d = first + static_cast<std::uint32_t>(std::countr_zero(bits));
      if (d >= n) return false;
      out.push_back(d);
    }
    return true;
  };
  for (; b + 8 <= bytes; b += 8) {
    std::uint64_t word;
    std::memcpy(&word, row + b, 8);
    if (word != 0 && !take(le64(word), 8 * b)) return false;
  }
  if (b < bytes) {  // the last few bytes as the low end of one zero-padded word
    std::uint8_t last[8] = {};
    std::memcpy(last, row + b, bytes - b);
    std::uint64_t word;
    std::memcpy(&word, last, 8);
    if (word != 0 && !take(le64(word), 8 * b)) return false;
  }
  return true;
}

}  // namespace

// A scratch taken from the pool for the lease's lifetime, made on first need.
class GraphDecoder::Lease {
 public:
  explicit Lease(const GraphDecoder& d) : pool_(*d.pool_) {
    {
      std::lock_guard lock(pool_.mutex);
      if (!pool_.free.empty()) {
        s_ = std::move(pool_.free.back());
        pool_.free.pop_back();
      }
    }
    if (!s_) {
      s_ = std::make_unique<Scratch>();
      if (d.uf_) s_->ws = d.uf_->workspace();
      if (d.matcher_) s_->mws = d.matcher_->workspace();
    }
  }
  ~Lease() {
    std::lock_guard lock(pool_.mutex);
    pool_.free.push_back(std::move(s_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Scratch& operator*() { return *s_; }

 private:
  Pool& pool_;
  std::unique_ptr<Scratch> s_;
};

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

void GraphDecoder::check_weights(const EdgeWeights& weights, std::uint64_t shots) const {
  if (!weights.given) return;
  const char* what = weights.probabilities ? "edge_probabilities" : "edge_weights";
  if (!matcher_) {
    throw ov::ValueError(fmt::format(
        "{} needs method='matching'; method '{}' takes erasure masks only", what, method_));
  }
  for (const auto& [rows, kind] : {std::pair{weights.edge_rows, "edge"},
                                   std::pair{weights.value_rows, "value"}}) {
    if (rows != 1 && rows != shots) {
      throw ov::ValueError(fmt::format("{} has {} {} rows for {} shots (give one row, or one "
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
          if (!(v >= 0.0 && v <= 0.5)) {
            throw ov::ValueError(fmt::format("probability {} is outside [0, 1/2]", v));
          }
          if (v > 0.0) matcher_->units_of(std::log((1.0 - v) / v));
        } else {
          if (!std::isfinite(v)) throw ov::ValueError(fmt::format("weight {} is not finite", v));
          matcher_->units_of(v);
        }
      } catch (const ov::ValueError& e) {
        throw ov::ValueError(
            fmt::format("{}: {}", where(weights.value_rows, r, j), e.message()));
      }
    }
  }
}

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

void GraphDecoder::run(Scratch& s, std::span<const Matcher::Reweighted> reweighted) const {
  s.flipped.clear();
  if (uf_) {
    uf_->decode(*s.ws, s.fired, s.erased, s.flipped);
  } else {
    matcher_->decode(*s.mws, s.fired, s.erased, reweighted, s.flipped);
  }
}

void GraphDecoder::flips_of(const std::vector<std::uint32_t>& flipped, std::uint8_t* out) const {
  for (std::uint32_t e : flipped) {
    for (std::uint32_t o : graph_.edge_observables(e)) out[o] ^= 1;
  }
}

std::vector<std::uint8_t> GraphDecoder::decode(std::span<const std::uint8_t> events,
                                               std::span<const std::uint8_t> erasure,
                                               const EdgeWeights& weights) const {
  Lease lease(*this);
  Scratch& s = *lease;
  decode_one(s, events, erasure, weights);
  std::vector<std::uint8_t> out(graph_.n_observables(), 0);
  flips_of(s.flipped, out.data());
  return out;
}

std::vector<std::uint32_t> GraphDecoder::decode_to_edges(
    std::span<const std::uint8_t> events, std::span<const std::uint8_t> erasure,
    const EdgeWeights& weights) const {
  Lease lease(*this);
  Scratch& s = *lease;
  decode_one(s, events, erasure, weights);
  std::vector<std::uint32_t> edges = s.flipped;
  std::sort(edges.begin(), edges.end());
  return edges;
}

void GraphDecoder::decode_batch(const std::uint8_t* events, std::uint64_t rows,
                                std::uint64_t row_bytes, bool bit_packed,
                                const std::uint8_t* erasure, std::uint64_t erasure_rows,
                                std::uint8_t* out, const EdgeWeights& weights) const {
  const std::uint32_t n_det = graph_.n_detectors();
  const std::uint64_t n_obs = graph_.n_observables(), n_edges = graph_.n_edges();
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
  const std::uint64_t tasks = (rows + kRowsPerTask - 1) / kRowsPerTask;
  ov::parallel_for(0, static_cast<std::int64_t>(tasks), [&](std::int64_t t) {
    ov::interrupt_point();  // only the calling thread ever checks
    Lease lease(*this);
    Scratch& s = *lease;
    const std::uint64_t first = static_cast<std::uint64_t>(t) * kRowsPerTask;
    const std::uint64_t last = std::min(rows, first + kRowsPerTask);
    for (std::uint64_t r = first; r < last; ++r) {
      const std::uint8_t* row = events + r * row_bytes;
      s.fired.clear();
      if (bit_packed) {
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

std::pair<std::uint64_t, std::uint64_t> GraphDecoder::logical_error_rate(
    std::uint64_t shots, std::optional<std::uint64_t> seed,
    std::optional<std::uint64_t> max_errors, std::uint64_t first_block) const {
  if (max_errors && *max_errors == 0) throw ov::ValueError("max_errors must be at least 1");
  // Block indices name generator streams: a range that wraps would reuse the first streams.
  if (MechanismSampler::blocks(shots) > std::numeric_limits<std::uint64_t>::max() - first_block)
    throw ov::ValueError(fmt::format(
        "first_block {} leaves room for fewer than the {} blocks of {} shots", first_block,
        MechanismSampler::blocks(shots), shots));
  const std::uint64_t base = seed ? *seed : ov::ChaChaRng::entropy_seed();
  const MechanismSampler sampler(graph_);
  const std::uint64_t n_det = graph_.n_detectors(), n_obs = graph_.n_observables();
  constexpr std::uint64_t kBlock = MechanismSampler::kBlockShots;
  ov::checked_size(kBlock, n_det + n_obs, "a block of sampled shots");
  // The shots of one block whose prediction was wrong, as offsets within the block.
  auto run_block = [&](std::uint64_t b, std::vector<std::uint32_t>& wrong) {
    Lease lease(*this);
    Scratch& s = *lease;
    const std::uint64_t count = std::min(kBlock, shots - b * kBlock);
    // Kept all zero between blocks: each shot's bytes are cleared as they are read.
    s.det.resize(kBlock * n_det, 0);
    s.obs.resize(kBlock * n_obs, 0);
    if (s.dirty) {
      std::fill(s.det.begin(), s.det.end(), 0);
      std::fill(s.obs.begin(), s.obs.end(), 0);
    }
    s.dirty = true;
    sampler.draw_block(base, first_block + b, count, [&](std::uint64_t shot, std::uint32_t m) {
      for (std::uint32_t d : graph_.mechanism_detectors(m)) s.det[shot * n_det + d] ^= 1;
      for (std::uint32_t o : graph_.mechanism_observables(m)) s.obs[shot * n_obs + o] ^= 1;
    });
    for (std::uint64_t shot = 0; shot < count; ++shot) {
      std::uint8_t* row = s.det.data() + shot * n_det;
      s.fired.clear();
      fired_bytes(row, static_cast<std::uint32_t>(n_det), s.fired);
      for (std::uint32_t d : s.fired) row[d] = 0;
      s.erased.clear();
      run(s);
      std::uint8_t* o = s.obs.data() + shot * n_obs;
      flips_of(s.flipped, o);  // now the residual: prediction XOR truth
      bool miss = false;
      for (std::uint64_t k = 0; k < n_obs; ++k) {
        miss = miss || o[k] != 0;
        o[k] = 0;
      }
      if (miss) wrong.push_back(static_cast<std::uint32_t>(shot));
    }
    s.dirty = false;
  };
  // Blocks run in waves so that an early stop wastes at most a wave, and a wave's results are
  // taken in block order, so the stopping shot is the same on any number of threads.
  const std::uint64_t blocks = MechanismSampler::blocks(shots);
  std::uint64_t errors = 0, wave = 8;
  std::vector<std::vector<std::uint32_t>> wrong;
  for (std::uint64_t first = 0; first < blocks;
       first += wave, wave = std::min<std::uint64_t>(wave * 2, 1024)) {
    const std::uint64_t n = std::min(wave, blocks - first);
    wrong.assign(n, {});
    ov::parallel_for(0, static_cast<std::int64_t>(n), [&](std::int64_t i) {
      ov::interrupt_point();  // only the calling thread ever checks
      run_block(first + static_cast<std::uint64_t>(i), wrong[static_cast<std::size_t>(i)]);
    });
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto& w = wrong[i];
      if (max_errors && errors + w.size() >= *max_errors) {
        const std::uint64_t shot = (first + i) * kBlock + w[*max_errors - errors - 1];
        return {*max_errors, shot + 1};
      }
      errors += w.size();
    }
  }
  return {errors, shots};
}

void GraphDecoder::save(ov::ByteWriter& w) const {
  graph_.save(w);
  w.text(method_);
}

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
