// Shots of a matching graph's error mechanisms by geometric skipping: the work grows with the
// errors that fire, not with mechanisms times shots. Shots come in fixed blocks, block b drawn
// from stream b of the seeded generator, so results never depend on how blocks are spread
// over threads.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ov/common/geometric.h"
#include "ov/common/memory.h"
#include "ov/common/rng.h"
#include "ov/qec/matching_graph.h"

namespace ov_qec {

class MechanismSampler {
 public:
  static constexpr std::uint64_t kBlockShots = 256;

  explicit MechanismSampler(const MatchingGraph& graph);

  // Rounded up without forming shots + kBlockShots - 1, which wraps near 2^64.
  static std::uint64_t blocks(std::uint64_t shots) {
    return shots / kBlockShots + (shots % kBlockShots != 0);
  }

  // Calls fire(shot, mechanism) for every mechanism that fires in the `count` shots of block
  // `block` (shot numbered within the block). A mechanism fires at most once per shot.
  template <typename Fire>
  void draw_block(std::uint64_t seed, std::uint64_t block, std::uint64_t count, Fire&& fire) const;

 private:
  // Mechanisms whose probabilities lie within a factor kBandRatio of the band's largest share
  // one skipping sequence over (mechanism, shot) positions; a candidate position is kept with
  // probability p / p_max, a draw saved when all probabilities of the band are equal.
  static constexpr double kBandRatio = 0.75;
  struct Band {
    ov::GeometricSkip skip;  // p_max, the band's largest probability
    std::uint32_t begin, end;
    bool uniform;
  };
  std::vector<Band> bands_;
  std::vector<std::uint32_t> order_;  // mechanisms by band
  std::vector<double> p_;             // probability of order_[i]
};

// `shots` rows of detection events and of observable flips, one byte per detector or
// observable, or eight to a byte (little-endian bit order) when bit_packed. Unseeded calls
// draw a seed from the operating system's entropy. The rows for a seed are the same on any
// number of threads.
struct Samples {
  ov::AlignedBuffer<std::uint8_t> detectors, observables;
  std::uint64_t detector_bytes = 0, observable_bytes = 0;  // per row
};
Samples sample(const MatchingGraph& graph, std::uint64_t shots, std::optional<std::uint64_t> seed,
               bool bit_packed);

// Rows of detection events read back: the indices of the fired detectors, ascending, appended
// to `out`. A byte per detector (non-zero: fired), or eight to a byte in little-endian bit
// order (false when a bit past the last detector is set).
void fired_bytes(const std::uint8_t* row, std::uint32_t n, std::vector<std::uint32_t>& out);
bool fired_bits(const std::uint8_t* row, std::uint32_t n, std::vector<std::uint32_t>& out);

// Sampled shots decoded without leaving native code: what a logical-error-rate run is made of.
// A thread's buffers for one block of shots, reused from block to block.
struct ShotBlock {
  // A byte per detector and per observable of every shot, all zero between blocks.
  std::vector<std::uint8_t> det, obs;
  std::vector<std::uint32_t> fired;
  bool dirty = false;  // a block was left half-read by an exception
};

// Draws `count` shots of block `block` of the seed's stream (the rows `sample` gives there),
// hands each shot's fired detectors to decode(fired, flips), which XORs its predicted
// observable flips into `flips` (the shot's drawn flips), and appends to `wrong` the offsets
// within the block of the shots whose flips do not all cancel.
template <typename Decode>
void sample_and_decode(const MatchingGraph& graph, const MechanismSampler& sampler,
                       std::uint64_t seed, std::uint64_t block, std::uint64_t count,
                       ShotBlock& buffers, std::vector<std::uint32_t>& wrong, Decode&& decode);

// The count of a logical-error-rate run: `shots` shots from block first_block of the seed's
// stream (unseeded: the operating system's entropy), run_block(seed, block, count, wrong)
// running one block as sample_and_decode does, blocks spread over the thread pool. With
// max_errors it stops at the shot that brings the count to max_errors, the same shot on any
// number of threads. Returns (errors, shots run); runs over disjoint block ranges add up to one
// run over their union. ValueError for max_errors 0 or a block range past the last stream.
using BlockRunner = std::function<void(std::uint64_t seed, std::uint64_t block, std::uint64_t count,
                                       std::vector<std::uint32_t>& wrong)>;
std::pair<std::uint64_t, std::uint64_t> count_logical_errors(
    const MatchingGraph& graph, std::uint64_t shots, std::optional<std::uint64_t> seed,
    std::optional<std::uint64_t> max_errors, std::uint64_t first_block,
    const BlockRunner& run_block);

template <typename Decode>
void sample_and_decode(const MatchingGraph& graph, const MechanismSampler& sampler,
                       std::uint64_t seed, std::uint64_t block, std::uint64_t count,
                       ShotBlock& buffers, std::vector<std::uint32_t>& wrong, Decode&& decode) {
  constexpr std::uint64_t kBlock = MechanismSampler::kBlockShots;
  const std::uint64_t n_det = graph.n_detectors(), n_obs = graph.n_observables();
  ShotBlock& s = buffers;
  // Kept all zero between blocks: each shot's bytes are cleared as they are read.
  s.det.resize(kBlock * n_det, 0);
  s.obs.resize(kBlock * n_obs, 0);
  if (s.dirty) {
    std::fill(s.det.begin(), s.det.end(), 0);
    std::fill(s.obs.begin(), s.obs.end(), 0);
  }
  s.dirty = true;
  sampler.draw_block(seed, block, count, [&](std::uint64_t shot, std::uint32_t m) {
    for (std::uint32_t d : graph.mechanism_detectors(m)) s.det[shot * n_det + d] ^= 1;
    for (std::uint32_t o : graph.mechanism_observables(m)) s.obs[shot * n_obs + o] ^= 1;
  });
  for (std::uint64_t shot = 0; shot < count; ++shot) {
    std::uint8_t* row = s.det.data() + shot * n_det;
    s.fired.clear();
    fired_bytes(row, static_cast<std::uint32_t>(n_det), s.fired);
    for (std::uint32_t d : s.fired) row[d] = 0;
    std::uint8_t* o = s.obs.data() + shot * n_obs;
    decode(std::span<const std::uint32_t>(s.fired), o);  // o becomes prediction XOR truth
    bool miss = false;
    for (std::uint64_t k = 0; k < n_obs; ++k) {
      miss = miss || o[k] != 0;
      o[k] = 0;
    }
    if (miss) wrong.push_back(static_cast<std::uint32_t>(shot));
  }
  s.dirty = false;
}

template <typename Fire>
void MechanismSampler::draw_block(std::uint64_t seed, std::uint64_t block, std::uint64_t count,
                                  Fire&& fire) const {
  ov::ChaChaRng rng(seed, block);
  for (const Band& band : bands_) {
    // Position j is mechanism order_[begin + j / kBlockShots] in shot j % kBlockShots. A short
    // last block draws as a full one and drops the shots past its end, so that more shots
    // extend fewer shot for shot.
    const std::uint64_t positions = std::uint64_t{band.end - band.begin} * kBlockShots;
    std::uint64_t j = 0;
    for (;;) {
      if (band.skip.p_max() < 1.0) {
        const double skip = band.skip.misses_upper(ov::GeometricSkip::open_unit(rng.next_u64()));
        if (skip >= static_cast<double>(positions - j)) break;
        j += static_cast<std::uint64_t>(skip);
      }
      if (j >= positions) break;
      const std::uint32_t slot = band.begin + static_cast<std::uint32_t>(j / kBlockShots);
      const std::uint64_t shot = j % kBlockShots;
      if (band.uniform || band.skip.keeps(rng.next_f64(), p_[slot])) {
        if (shot < count) fire(shot, order_[slot]);
      }
      ++j;
    }
  }
}

}  // namespace ov_qec
