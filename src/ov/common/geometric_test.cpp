// Geometric skipping: both spellings draw the law P(misses >= k) = (1 - p)^k, and thinning keeps
// a candidate with probability p / p_max.
#include "ov/common/geometric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "ov/common/rng.h"

namespace {

TEST(GeometricSkip, BothFormsFollowTheGeometricLaw) {
  constexpr int kDraws = 200000;
  for (const double p : {0.5, 0.1, 1e-3}) {
    const ov::GeometricSkip skip(p);
    for (const bool upper : {true, false}) {
      ov::ChaChaRng rng(17, upper ? 1 : 2);
      double sum = 0.0;
      int at_least_one = 0;
      for (int i = 0; i < kDraws; ++i) {
        const double m = upper ? skip.misses_upper(ov::GeometricSkip::open_unit(rng.next_u64()))
                               : skip.misses_lower(rng.next_f64());
        ASSERT_GE(m, 0.0);
        ASSERT_EQ(m, std::floor(m));
        sum += m;
        at_least_one += m >= 1.0;
      }
      // Mean (1 - p) / p with standard deviation sqrt(1 - p) / p; P(m >= 1) = 1 - p.
      const double sigma = std::sqrt(1.0 - p) / p / std::sqrt(kDraws);
      EXPECT_NEAR(sum / kDraws, (1.0 - p) / p, 5.0 * sigma) << p << " " << upper;
      const double q = 1.0 - p, s = std::sqrt(p * q / kDraws);
      EXPECT_NEAR(static_cast<double>(at_least_one) / kDraws, q, 5.0 * s) << p << " " << upper;
    }
  }
}

TEST(GeometricSkip, OpenUnitStaysInsideZeroToOne) {
  EXPECT_EQ(ov::GeometricSkip::open_unit(0), 0x1.0p-53);
  EXPECT_EQ(ov::GeometricSkip::open_unit(~std::uint64_t{0}), 1.0);
  const ov::GeometricSkip skip(0.25);
  EXPECT_EQ(skip.misses_upper(1.0), 0.0);  // u = 1: the next trial hits
  EXPECT_EQ(skip.misses_lower(0.0), 0.0);
  EXPECT_TRUE(std::isfinite(skip.misses_upper(0x1.0p-53)));
}

TEST(GeometricSkip, ThinningKeepsWithProbabilityPOverPMax) {
  const ov::GeometricSkip skip(0.4);
  ov::ChaChaRng rng(5, 0);
  int kept = 0;
  constexpr int kDraws = 100000;
  for (int i = 0; i < kDraws; ++i) kept += skip.keeps(rng.next_f64(), 0.1);
  EXPECT_NEAR(static_cast<double>(kept) / kDraws, 0.25, 5.0 * std::sqrt(0.25 * 0.75 / kDraws));
  EXPECT_TRUE(skip.keeps(0.999, 0.4));  // p = p_max always keeps
  EXPECT_FALSE(skip.keeps(0.0, 0.0));   // p = 0 never does
}

}  // namespace
