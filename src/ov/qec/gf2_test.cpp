// GF(2) elimination on random matrices whose widths cross word boundaries: ranks against a
// plain byte-per-entry elimination, null spaces that the matrix annihilates, and the basis's
// record of which added vectors make up what a reduction removed.
#include "ov/qec/gf2.h"

#include <gtest/gtest.h>

#include <random>

namespace ov_qec {
namespace {

BitMatrix random_bits(std::mt19937_64& rng, std::uint64_t rows, std::uint64_t cols, int per_100) {
  BitMatrix m{rows, cols, std::vector<std::uint8_t>(rows * cols)};
  for (auto& b : m.bits) b = static_cast<int>(rng() % 100) < per_100;
  return m;
}

std::uint64_t plain_rank(BitMatrix m) {
  std::uint64_t rank = 0;
  for (std::uint64_t c = 0; c < m.cols && rank < m.rows; ++c) {
    std::uint64_t p = rank;
    while (p < m.rows && !m.at(p, c)) ++p;
    if (p == m.rows) continue;
    for (std::uint64_t k = 0; k < m.cols; ++k)
      std::swap(m.bits[p * m.cols + k], m.bits[rank * m.cols + k]);
    for (std::uint64_t r = 0; r < m.rows; ++r) {
      if (r == rank || !m.at(r, c)) continue;
      for (std::uint64_t k = 0; k < m.cols; ++k)
        m.bits[r * m.cols + k] ^= m.bits[rank * m.cols + k];
    }
    ++rank;
  }
  return rank;
}

TEST(Gf2, RanksAndNullSpacesOfRandomMatrices) {
  std::mt19937_64 rng(17);
  for (int trial = 0; trial < 60; ++trial) {
    const std::uint64_t rows = 1 + rng() % 90, cols = 1 + rng() % 150;
    BitMatrix bits = random_bits(rng, rows, cols, 5 + static_cast<int>(rng() % 40));
    if (trial % 3 == 0 && rows > 2) {  // repeated rows make the rank fall short
      for (std::uint64_t c = 0; c < cols; ++c) bits.bits[cols + c] = bits.bits[c];
    }
    const Gf2Matrix m = Gf2Matrix::from_bits(bits);
    const std::uint64_t rank = gf2_rank(m);
    ASSERT_EQ(rank, plain_rank(bits)) << rows << "x" << cols;
    const Gf2Matrix k = gf2_kernel(m);
    ASSERT_EQ(k.rows(), cols - rank);
    EXPECT_EQ(gf2_rank(k), cols - rank);  // independent
    std::uint64_t ra = 0, rb = 0;
    EXPECT_FALSE(gf2_first_odd_pair(m, k, ra, rb)) << "kernel row " << rb;
    EXPECT_EQ(m.transpose().transpose().to_bits().bits, bits.bits);
  }
}

TEST(Gf2, BasisCombosRebuildTheReducedVector) {
  std::mt19937_64 rng(5);
  const std::uint64_t bits = 130, count = 200;
  const Gf2Matrix added = Gf2Matrix::from_bits(random_bits(rng, count, bits, 3));
  Gf2Basis basis;
  basis.reset(bits, bits);
  std::vector<std::uint64_t> v(added.words()), combo;
  std::vector<std::uint64_t> kept_as;  // row of `added` behind each kept vector
  for (std::uint64_t r = 0; r < count; ++r) {
    combo.assign(basis.combo_words(), 0);
    std::copy(added.row(r), added.row(r) + added.words(), v.begin());
    const bool dependent = basis.reduce(v.data(), combo.data());
    // The input equals what remains plus the sum of the kept vectors (as added) it names.
    std::vector<std::uint64_t> rebuilt = v;
    for (std::uint64_t i = 0; i < basis.size(); ++i) {
      if (gf2_get(combo.data(), i)) gf2_xor(rebuilt.data(), added.row(kept_as[i]), added.words());
    }
    ASSERT_TRUE(std::equal(rebuilt.begin(), rebuilt.end(), added.row(r))) << "row " << r;
    if (!dependent) {
      basis.keep(v.data(), combo.data());
      kept_as.push_back(r);
    }
  }
  EXPECT_EQ(basis.size(), gf2_rank(added));
  basis.clear();
  EXPECT_EQ(basis.size(), 0u);
}

}  // namespace
}  // namespace ov_qec
