// Probability bands of the mechanism sampler.
#include "ov/qec/sampler.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <numeric>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"
#include "ov/qec/error_rate.h"

namespace ov_qec {

MechanismSampler::MechanismSampler(const MatchingGraph& graph) {
  const std::uint64_t n = graph.n_mechanisms();
  order_.resize(n);
  std::iota(order_.begin(), order_.end(), 0u);
  // Descending probability, mechanism order among equals: the bands are a function of the
  // graph alone, so the stream's meaning is too.
  std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return graph.mechanism_probability(a) > graph.mechanism_probability(b);
  });
  p_.resize(n);
  for (std::uint64_t i = 0; i < n; ++i) p_[i] = graph.mechanism_probability(order_[i]);
  for (std::uint32_t i = 0; i < n;) {
    const double p_max = p_[i];
    std::uint32_t end = i;
    bool uniform = true;
    while (end < n && p_[end] >= p_max * kBandRatio) {
      uniform = uniform && p_[end] == p_max;
      ++end;
    }
    bands_.push_back(Band{ov::GeometricSkip(p_max), i, end, uniform});
    i = end;
  }
}

Samples sample(const MatchingGraph& graph, std::uint64_t shots, std::optional<std::uint64_t> seed,
               bool bit_packed) {
  const std::uint64_t n_det = graph.n_detectors(), n_obs = graph.n_observables();
  Samples out;
  out.detector_bytes = bit_packed ? (n_det + 7) / 8 : n_det;
  out.observable_bytes = bit_packed ? (n_obs + 7) / 8 : n_obs;
  ov::checked_size(shots, out.detector_bytes + out.observable_bytes, "the samples");
  out.detectors = ov::AlignedBuffer<std::uint8_t>(shots * out.detector_bytes, "detection events");
  out.observables =
      ov::AlignedBuffer<std::uint8_t>(shots * out.observable_bytes, "observable flips");
  // Rows of no columns hold nothing to draw: any number of them is ready at once.
  if (out.detector_bytes == 0 && out.observable_bytes == 0) return out;
  const std::uint64_t base = seed ? *seed : ov::ChaChaRng::entropy_seed();
  const MechanismSampler sampler(graph);
  std::uint8_t* const det = out.detectors.data();
  std::uint8_t* const obs = out.observables.data();
  const std::uint64_t db = out.detector_bytes, ob = out.observable_bytes;
  const auto blocks = static_cast<std::int64_t>(MechanismSampler::blocks(shots));
  ov::parallel_for(0, blocks, [&](std::int64_t b) {
    ov::interrupt_point();  // only the calling thread ever checks
    const std::uint64_t first = static_cast<std::uint64_t>(b) * MechanismSampler::kBlockShots;
    const std::uint64_t count = std::min(MechanismSampler::kBlockShots, shots - first);
    std::uint8_t* const d = det + first * db;
    std::uint8_t* const o = obs + first * ob;
    if (db != 0) std::memset(d, 0, count * db);
    if (ob != 0) std::memset(o, 0, count * ob);
    auto flip = [bit_packed](std::uint8_t* row, std::uint32_t i) {
      if (bit_packed) {
        row[i >> 3] ^= static_cast<std::uint8_t>(1u << (i & 7));
      } else {
        row[i] ^= 1;
      }
    };
    auto fire = [&](std::uint64_t s, std::uint32_t m) {
      for (std::uint32_t x : graph.mechanism_detectors(m)) flip(d + s * db, x);
      for (std::uint32_t x : graph.mechanism_observables(m)) flip(o + s * ob, x);
    };
    sampler.draw_block(base, static_cast<std::uint64_t>(b), count, fire);
  });
  return out;
}

namespace {

std::uint64_t le64(std::uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) {
    return x;
  } else {
    return __builtin_bswap64(x);
  }
}

}  // namespace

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

std::pair<std::uint64_t, std::uint64_t> count_logical_errors(
    const MatchingGraph& graph, std::uint64_t shots, std::optional<std::uint64_t> seed,
    std::optional<std::uint64_t> max_errors, std::uint64_t first_block,
    const BlockRunner& run_block) {
  const std::uint64_t base = seed ? *seed : ov::ChaChaRng::entropy_seed();
  constexpr std::uint64_t kBlock = MechanismSampler::kBlockShots;
  ov::checked_size(kBlock, std::uint64_t{graph.n_detectors()} + graph.n_observables(),
                   "a block of sampled shots");
  return count_block_errors(
      shots, kBlock, max_errors, first_block,
      [&](std::uint64_t b, std::uint64_t count, std::vector<std::uint32_t>& wrong) {
        run_block(base, first_block + b, count, wrong);
      });
}

}  // namespace ov_qec
