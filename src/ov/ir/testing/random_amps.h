// Random amplitudes and matrices for the dense kernels' tests, and the closeness check they share.
#pragma once

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "ov/ir/circuit/op_type.h"

namespace ov_ir::test_data {

using Amps = std::vector<cdouble>;

// Builds seeded pseudo-random amplitude vectors and square matrices, with real and imaginary parts
// drawn from a standard normal distribution, and compares two vectors entry by entry; the same
// seed always yields the same data.
inline Amps random_state(unsigned nbits, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> d;
  Amps a(std::size_t{1} << nbits);
  for (auto& x : a) x = {d(gen), d(gen)};
  return a;
}

inline std::vector<cdouble> random_matrix(std::uint64_t dim, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> d;
  // dim * dim entries, filled in the order the generator yields them; no step makes the matrix
  // unitary.
  std::vector<cdouble> m(dim * dim);
  for (auto& x : m) x = {d(gen), d(gen)};
  return m;
}

inline void expect_near(const Amps& a, const Amps& b, double tol) {
  // ASSERT returns at the first failure, so a size mismatch ends the check before any index is
  // read, and a later failure names the first index off by more than tol.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_NEAR(std::abs(a[i] - b[i]), 0.0, tol) << "index " << i;
  }
}

}  // namespace ov_ir::test_data
