// Measurement sampling: seeded draws of basis states with probability |a_i|^2.
#pragma once

#include <complex>
#include <cstdint>
#include <span>

#include "ov/ir/sim/counts.h"

namespace ov_ir {

// Draws `shots` basis states with probability |a_i|^2 / sum |a|^2 from the seeded generator;
// keys are n_bits characters with qubit 0 rightmost. The state need not be normalised.
Counts sample_counts(std::span<const std::complex<double>> amps, unsigned n_bits,
                     std::uint64_t shots, std::uint64_t seed);

// The same draws from probabilities given directly (a density matrix's diagonal). A zero or
// non-finite total is a ValueError, for both.
Counts sample_probabilities(std::span<const double> probabilities, unsigned n_bits,
                            std::uint64_t shots, std::uint64_t seed);

// A ValueError unless total is positive and finite: the one check every cumulative table makes.
void require_total_probability(double total);

// Fills table[0..n] with 0 and the running sums of weight(0), ..., weight(n - 1), added in index
// order, and returns the total after require_total_probability.
// table[0] = start, then the running sums start + weight(0), ... added in index order; returns
// the last. A table cut into slices (a state spread over processes) continues each slice from
// the end of the one before and gets the bits of one table.
template <typename Weight>
double accumulate_weights(double* table, std::uint64_t n, double start, Weight&& weight) {
  double total = start;
  table[0] = start;
  for (std::uint64_t i = 0; i < n; ++i) {
    total += weight(i);
    table[i + 1] = total;
  }
  return total;
}

template <typename Weight>
double fill_cumulative(double* table, std::uint64_t n, Weight&& weight) {
  const double total = accumulate_weights(table, n, 0.0, weight);
  require_total_probability(total);
  return total;
}

// The draw of a uniform u in [0, 1) from a cumulative table of n + 1 entries (F_0 = 0, F_n the
// total): the largest i with F_i <= u * total, clamped to n - 1.
std::uint64_t draw_index(const double* cumulative, std::uint64_t n, double u);
// The largest i with F_i <= r in the same table, clamped to n - 1 (draw_index for r = u * total).
std::uint64_t index_at(const double* cumulative, std::uint64_t n, double r);

// Counts by basis index as bitstrings of n_bits characters, qubit 0 rightmost.
Counts counts_from_indices(const std::unordered_map<std::uint64_t, std::uint64_t>& by_index,
                           unsigned n_bits);

}  // namespace ov_ir
