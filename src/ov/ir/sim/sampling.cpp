// Sampling basis states from the cumulative distribution of squared amplitudes.
#include "ov/ir/sim/sampling.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/ir/sim/rng.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;
using cdouble = std::complex<double>;

std::string bitstring(u64 index, unsigned n_bits) {
  std::string s(n_bits, '0');
  for (unsigned b = 0; b < n_bits; ++b) {
    if ((index >> b) & 1) s[n_bits - 1 - b] = '1';
  }
  return s;
}

}  // namespace

void require_total_probability(double total) {
  // A zero or non-finite total has no distribution: every draw would land on the last index.
  if (!(total > 0.0) || !std::isfinite(total)) {
    throw ov::ValueError(fmt::format("Cannot sample a state whose total probability is {}", total));
  }
}

std::uint64_t draw_index(const double* cumulative, std::uint64_t n, double u) {
  return index_at(cumulative, n, u * cumulative[n]);
}

std::uint64_t index_at(const double* cumulative, std::uint64_t n, double r) {
  // r == total after rounding lands past the end, hence the clamp.
  const auto i =
      static_cast<std::uint64_t>(std::upper_bound(cumulative, cumulative + n + 1, r) - cumulative) -
      1;
  return std::min(i, n - 1);
}

Counts counts_from_indices(const std::unordered_map<u64, u64>& by_index, unsigned n_bits) {
  Counts counts;
  counts.reserve(by_index.size());
  for (const auto& [index, count] : by_index) counts.emplace(bitstring(index, n_bits), count);
  return counts;
}

namespace {

// Draws from the weights weight(0..n-1) through their cumulative table.
template <typename Weight>
Counts sample_weights(u64 n, Weight&& weight, unsigned n_bits, u64 shots, u64 seed) {
  Counts counts;
  if (shots == 0 || n == 0) return counts;
  ov::AlignedBuffer<double> cumulative(n + 1, "The sampling table");
  fill_cumulative(cumulative.data(), n, weight);
  // Counting by index first keeps string building out of the per-shot loop.
  std::unordered_map<u64, u64> by_index;
  ChaChaRng rng(seed);
  for (u64 s = 0; s < shots; ++s) {
    if ((s & 0x3FF) == 0) ov::interrupt_point();
    ++by_index[draw_index(cumulative.data(), n, rng.next_f64())];
  }
  return counts_from_indices(by_index, n_bits);
}

}  // namespace

Counts sample_counts(std::span<const cdouble> amps, unsigned n_bits, u64 shots, u64 seed) {
  return sample_weights(
      amps.size(),
      [&](u64 i) { return amps[i].real() * amps[i].real() + amps[i].imag() * amps[i].imag(); },
      n_bits, shots, seed);
}

Counts sample_probabilities(std::span<const double> probabilities, unsigned n_bits, u64 shots,
                            u64 seed) {
  return sample_weights(
      probabilities.size(), [&](u64 i) { return probabilities[i]; }, n_bits, shots, seed);
}

}  // namespace ov_ir
