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

}  // namespace ov_ir
