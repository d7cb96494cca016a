// The bit-sliced sampler against the procedure it replaces (a clone of the tableau per shot,
// measured qubit by qubit): the same counts, bit for bit, for any thread count and both key
// orders.
#include "ov/ir/sim/stabilizer/tableau.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <random>

namespace ov_ir {
namespace {

StabilizerTableau random_clifford(std::uint64_t n, int gates, std::mt19937_64& rng) {
  static const char* kOne[] = {"H", "S", "SDG", "X", "Y", "Z", "SX", "SXDG"};
  static const char* kTwo[] = {"CX", "CZ", "CY", "SWAP"};
  StabilizerTableau t(n);
  for (int g = 0; g < gates; ++g) {
    const std::uint64_t a = rng() % n;
    if (n > 1 && rng() % 3 == 0) {
      std::uint64_t b = rng() % (n - 1);
      if (b >= a) ++b;
      const std::uint64_t q[] = {a, b};
      t.apply_gate(kTwo[rng() % 4], q);
    } else {
      const std::uint64_t q[] = {a};
      t.apply_gate(kOne[rng() % 8], q);
    }
  }
  return t;
}

TEST(StabilizerSampler, AffineSamplingEqualsCloningPerShot) {
  std::mt19937_64 rng(5);
  for (std::uint64_t n : {1u, 2u, 5u, 63u, 64u, 65u, 130u}) {
    for (int gates : {0, 3 * static_cast<int>(n), 20 * static_cast<int>(n)}) {
      const StabilizerTableau t = random_clifford(n, gates, rng);
      // Batches of 256 shots, a part batch, lane groups of 16 cut short.
      const std::uint64_t shots = n > 64 ? 300 : 2000;
      const auto want = t.sample_by_cloning(shots, 1234);
      for (int threads : {1, 2}) {
        omp_set_num_threads(threads);
        EXPECT_EQ(t.sample(shots, 1234), want) << n << " qubits, " << gates << " gates";
      }
      std::unordered_map<std::string, std::uint64_t> reversed;
      for (const auto& [key, count] : want) reversed[std::string(key.rbegin(), key.rend())] = count;
      EXPECT_EQ(t.sample(shots, 1234, KeyOrder::QubitZeroLast), reversed);
      const StabilizerTableau copy = t;
      t.sample(10, 1);
      EXPECT_EQ(t, copy);  // sampling never changes the tableau
    }
  }
}

TEST(StabilizerSampler, RowsumPhaseIgnoresSpareBits) {
  // Y on a spare position past n must not count.
  std::vector<std::uint64_t> x1 = {~0ull}, z1 = {~0ull}, x2 = {0}, z2 = {~0ull};
  EXPECT_EQ(rowsum_phase(x1.data(), z1.data(), x2.data(), z2.data(), 1, 1), 1u);
  EXPECT_EQ(rowsum_phase(x1.data(), z1.data(), x2.data(), z2.data(), 1, 64), 0u);  // 64 mod 4
}

}  // namespace
}  // namespace ov_ir
