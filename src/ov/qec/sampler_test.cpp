// The sample-decode-count runner against the sampler itself: a block it decodes holds the rows
// `sample` draws for the same seed and block, whatever the blocks' spread over runs, and an
// early stop lands on the row that brings the count to max_errors.
#include "ov/qec/sampler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "ov/common/errors.h"
#include "ov/qec/matching_graph.h"

namespace ov_qec {
namespace {

// Three detectors on a chain with both ends leading out, two observables, probabilities high
// enough that most shots fire something and both observables flip often.
const char* kModel =
    "error(0.2) D0 L0\n"
    "error(0.15) D0 D1\n"
    "error(0.1) D1 D2 L1\n"
    "error(0.25) D2\n"
    "error(0.05) D0 D2 L0 L1\n";

// For every shot of `samples`, its fired detectors and whether any observable flipped.
struct Rows {
  std::vector<std::vector<std::uint32_t>> fired;
  std::vector<bool> flipped;
};

Rows rows_of(const MatchingGraph& g, const Samples& s, std::uint64_t shots) {
  Rows r;
  for (std::uint64_t i = 0; i < shots; ++i) {
    std::vector<std::uint32_t> f;
    fired_bytes(s.detectors.data() + i * s.detector_bytes, g.n_detectors(), f);
    r.fired.push_back(f);
    bool any = false;
    for (std::uint64_t k = 0; k < s.observable_bytes; ++k)
      any = any || s.observables.data()[i * s.observable_bytes + k] != 0;
    r.flipped.push_back(any);
  }
  return r;
}

TEST(ShotRunner, DecodesTheRowsTheSamplerDrawsAndCountsTheirMisses) {
  const MatchingGraph g = MatchingGraph::from_dem(kModel);
  const MechanismSampler sampler(g);
  constexpr std::uint64_t kShots = 1000, kSeed = 11;  // four blocks, the last one short
  const Rows rows = rows_of(g, sample(g, kShots, kSeed, false), kShots);
  std::uint64_t flipped = 0;
  for (bool f : rows.flipped) flipped += f;
  ASSERT_GT(flipped, 100u);
  ASSERT_LT(flipped, kShots - 100);

  // A decoder that predicts no flip misses exactly the shots whose observables flipped; one
  // that flips observable 0 of every shot misses exactly those where it alone is not what
  // flipped. Every shot it is handed must be that row's detectors.
  for (const bool flip_first : {false, true}) {
    std::vector<std::vector<std::uint32_t>> seen(kShots);
    std::vector<std::uint64_t> expected_wrong;
    auto run = [&](std::uint64_t seed, std::uint64_t block, std::uint64_t count,
                   std::vector<std::uint32_t>& wrong) {
      ShotBlock buffers;  // blocks may run on several threads at once
      std::uint64_t shot = block * MechanismSampler::kBlockShots;
      sample_and_decode(g, sampler, seed, block, count, buffers, wrong,
                        [&](std::span<const std::uint32_t> fired, std::uint8_t* flips) {
                          seen[shot++].assign(fired.begin(), fired.end());
                          if (flip_first) flips[0] ^= 1;
                        });
    };
    const Samples s = sample(g, kShots, kSeed, false);
    std::uint64_t misses = 0;
    for (std::uint64_t i = 0; i < kShots; ++i) {
      std::uint8_t o[2];
      std::memcpy(o, s.observables.data() + i * 2, 2);
      if (flip_first) o[0] ^= 1;
      if (o[0] || o[1]) {
        ++misses;
        expected_wrong.push_back(i);
      }
    }
    const auto whole = count_logical_errors(g, kShots, kSeed, std::nullopt, 0, run);
    EXPECT_EQ(whole, std::make_pair(misses, kShots));
    EXPECT_EQ(seen, rows.fired);
    // Block ranges add up, and an early stop lands on the row of the stopping miss.
    const auto tail = count_logical_errors(g, kShots - 512, kSeed, std::nullopt, 2, run);
    const auto head = count_logical_errors(g, 512, kSeed, std::nullopt, 0, run);
    EXPECT_EQ(head.first + tail.first, misses);
    const auto stop = count_logical_errors(g, kShots, kSeed, 7, 0, run);
    EXPECT_EQ(stop, std::make_pair(std::uint64_t{7}, expected_wrong[6] + 1));
  }
}

TEST(ShotRunner, RefusesANoStopAndARangePastTheLastStream) {
  const MatchingGraph g = MatchingGraph::from_dem(kModel);
  auto run = [](std::uint64_t, std::uint64_t, std::uint64_t, std::vector<std::uint32_t>&) {};
  EXPECT_THROW(count_logical_errors(g, 10, 1, 0, 0, run), ov::ValueError);
  EXPECT_THROW(count_logical_errors(g, 257, 1, std::nullopt, ~std::uint64_t{0} - 1, run),
               ov::ValueError);
  EXPECT_EQ(count_logical_errors(g, 256, 1, std::nullopt, ~std::uint64_t{0} - 1, run),
            std::make_pair(std::uint64_t{0}, std::uint64_t{256}));
}

}  // namespace
}  // namespace ov_qec
