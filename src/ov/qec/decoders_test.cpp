// Decoder internals Python cannot see: the heap-based greedy matching against the quadratic
// scan it replaces, and the chain links of maps that are not the repetition map.
#include "ov/qec/decoders.h"

#include <gtest/gtest.h>

#include <random>

namespace ov_qec {
namespace {

using Match = std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>;

// The greedy pairing exactly as scanned: all remaining pairs, strictly smaller gap wins.
Match scan_reference(std::vector<std::uint64_t> d) {
  Match out;
  while (d.size() >= 2) {
    std::size_t bi = 0, bj = 1;
    for (std::size_t i = 0; i < d.size(); ++i) {
      for (std::size_t j = i + 1; j < d.size(); ++j) {
        if (d[j] - d[i] < d[bj] - d[bi]) bi = i, bj = j;
      }
    }
    out.emplace_back(d[bi], d[bj]);
    d.erase(d.begin() + static_cast<std::ptrdiff_t>(bj));
    d.erase(d.begin() + static_cast<std::ptrdiff_t>(bi));
  }
  if (!d.empty()) out.emplace_back(d[0], std::nullopt);
  return out;
}

TEST(MWPMDecoder, HeapMatchingEqualsTheQuadraticScan) {
  std::mt19937_64 rng(7);
  const auto decoder = MWPMDecoder::for_repetition(64);
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<std::uint8_t> syndrome(63);
    const double p = 0.05 + 0.5 * (trial % 10) / 10.0;
    for (auto& s : syndrome) s = std::bernoulli_distribution(p)(rng);
    const auto d = defects(syndrome);
    ASSERT_EQ(decoder.match(d), scan_reference(d)) << "trial " << trial;
  }
}

TEST(UnionFindDecoder, ClustersAreRunsOrderedByFirstDefect) {
  const auto decoder = UnionFindDecoder::for_repetition(12);
  using Clusters = std::vector<std::vector<std::uint64_t>>;
  EXPECT_EQ(decoder.clusters({0, 1, 2, 5, 7, 8, 10}), (Clusters{{0, 1, 2}, {5}, {7, 8}, {10}}));
  EXPECT_EQ(decoder.clusters({}), Clusters{});
}

std::vector<Correction> xs(std::initializer_list<std::uint64_t> qubits) {
  std::vector<Correction> out;
  for (auto q : qubits) out.emplace_back(q, CorrectionType::X);
  return out;
}

TEST(CheckChain, LinksFollowSharedQubitsWhateverTheirOrderInTheMap) {
  // Checks listed right-to-left and on relabelled qubits: link s must still be the qubit
  // shared by checks s-1 and s, and the ends the qubits each end check owns alone.
  CheckChain chain({{11, 10}, {12, 11}, {13, 12}});
  std::vector<Correction> out;
  chain.to_boundary(0, out);  // nearer to the left end
  EXPECT_EQ(out, xs({10}));
  out.clear();
  chain.to_boundary(2, out);
  EXPECT_EQ(out, xs({13}));
  out.clear();
  chain.pair(0, 2, out);
  EXPECT_EQ(out, xs({11, 12}));
}

TEST(CheckChain, DisjointChecksAndEmptyMapsNameNoQubit) {
  std::vector<Correction> out;
  CheckChain({{0, 1}, {5, 6}}).pair(0, 1, out);
  CheckChain({}).to_boundary(0, out);
  CheckChain({{}, {}}).to_boundary(1, out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace ov_qec
