// Geometric skipping: over a run of independent trials that each hit with probability at most
// p_max, jump straight to the next candidate hit and keep it with probability p / p_max, so the
// work grows with the hits rather than with the trials.
#pragma once

#include <cmath>
#include <cstdint>

namespace ov {

class GeometricSkip {
 public:
  // p_max in [0, 1]; skips are drawn only below 1.
  explicit GeometricSkip(double p_max)
      : p_max_(p_max), log_miss_(std::log1p(-p_max)), inv_log_miss_(1.0 / log_miss_) {}

  double p_max() const { return p_max_; }

  // Misses before the next candidate, by inverting the distribution function at one uniform
  // draw. Two spellings of the same law, each the pinned stream of one sampler (the bits of a
  // seeded result depend on which): from u uniform in (0, 1], floor(log(u) / log(1 - p_max))
  // as a product with the reciprocal; from v uniform in [0, 1), floor(log1p(-v) / log(1 - p_max)).
  double misses_upper(double u) const { return std::floor(std::log(u) * inv_log_miss_); }
  double misses_lower(double v) const { return std::floor(std::log1p(-v) / log_miss_); }

  // A candidate of a trial with probability p <= p_max is a hit when v * p_max < p, v uniform
  // in [0, 1).
  bool keeps(double v, double p) const { return v * p_max_ < p; }

  // A uniform draw in (0, 1] from 64 random bits: the top 53, plus one ulp, so log(u) is finite.
  static double open_unit(std::uint64_t bits) {
    return static_cast<double>((bits >> 11) + 1) * 0x1.0p-53;
  }

 private:
  double p_max_, log_miss_, inv_log_miss_;
};

}  // namespace ov
