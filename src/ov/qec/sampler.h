// Shots of a matching graph's error mechanisms by geometric skipping: the work grows with the
// errors that fire, not with mechanisms times shots. Shots come in fixed blocks, block b drawn
// from stream b of the seeded generator, so results never depend on how blocks are spread
// over threads.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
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
