// Probability bands of the mechanism sampler.
#include "ov/qec/sampler.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"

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

}  // namespace ov_qec
