// Union-find growth on random graphs: merges of growing and stopped clusters, ties, zero and
// erased weights, several components and boundaries. Whatever the order of events, the
// peeled correction must fire exactly the given detectors.
#include "ov/qec/union_find.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "ov/common/errors.h"
#include "ov/qec/matching_graph.h"

namespace ov_qec {
namespace {

// A random graph as detector-error-model text: n detectors, a few chords per detector, some
// boundary edges; probabilities from a handful of values so that ties are common.
std::string random_model(std::mt19937_64& rng, int n, bool with_boundary) {
  const double ps[] = {0.5, 0.3, 0.1, 0.1, 0.01, 0.001};
  std::uniform_int_distribution<int> node(0, n - 1), pick(0, 5);
  std::string text;
  for (int k = 0; k < 2 * n; ++k) {
    const int a = node(rng), b = node(rng);
    if (a == b) continue;
    text += "error(" + std::to_string(ps[pick(rng)]) + ") D" + std::to_string(a) + " D" +
            std::to_string(b) + "\n";
  }
  if (with_boundary) {
    for (int k = 0; k < n / 4 + 1; ++k)
      text += "error(" + std::to_string(ps[pick(rng)]) + ") D" + std::to_string(node(rng)) + "\n";
  }
  return text + "detector D" + std::to_string(n - 1) + "\n";
}

TEST(UnionFind, CorrectionsFireExactlyTheDetectors) {
  std::mt19937_64 rng(12);
  int decoded = 0, refused = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 3 + static_cast<int>(rng() % 40);
    const MatchingGraph g = MatchingGraph::from_dem(random_model(rng, n, trial % 4 != 0));
    const UnionFind uf(g);
    auto ws = uf.workspace();
    for (int shot = 0; shot < 30; ++shot) {
      std::vector<std::uint32_t> fired, erased, flipped;
      // Either any set of detectors (perhaps unmatchable) or the syndrome of some edges.
      std::vector<std::uint8_t> want(n, 0);
      if (shot % 2 == 0) {
        for (int v = 0; v < n; ++v) want[v] = rng() % 3 == 0;
      } else {
        for (std::uint64_t e = 0; e < g.n_edges(); ++e) {
          if (rng() % 4 != 0) continue;
          want[g.edges()[e].u] ^= 1;
          if (g.edges()[e].v != kBoundary) want[g.edges()[e].v] ^= 1;
        }
      }
      for (int v = 0; v < n; ++v) {
        if (want[v]) fired.push_back(static_cast<std::uint32_t>(v));
      }
      std::shuffle(fired.begin(), fired.end(), rng);
      for (std::uint64_t e = 0; e < g.n_edges(); ++e) {
        if (rng() % 5 == 0) erased.push_back(static_cast<std::uint32_t>(e));
      }
      try {
        uf.decode(*ws, fired, erased, flipped);
      } catch (const ov::ValueError&) {
        ASSERT_EQ(shot % 2, 0) << "a syndrome made of edges is always matchable";
        ++refused;
        continue;
      }
      std::vector<std::uint8_t> got(n, 0);
      for (std::uint32_t e : flipped) {
        got[g.edges()[e].u] ^= 1;
        if (g.edges()[e].v != kBoundary) got[g.edges()[e].v] ^= 1;
      }
      ASSERT_EQ(got, want) << "trial " << trial << " shot " << shot;
      ++decoded;
    }
  }
  // Both paths ran often enough to mean something.
  EXPECT_GT(decoded, 6000);
  EXPECT_GT(refused, 50);
}

TEST(UnionFind, AnIsolatedPairMeetsInTheMiddleOfItsEdge) {
  // D0 - D1 weigh the same as D0's and D1's boundary edges: the pair grows towards each other
  // at twice the rate of either boundary and so is matched together.
  const MatchingGraph g = MatchingGraph::from_dem("error(0.1) D0 D1\nerror(0.1) D0\nerror(0.1) D1");
  const UnionFind uf(g);
  auto ws = uf.workspace();
  std::vector<std::uint32_t> flipped;
  const std::uint32_t fired[] = {0, 1};
  uf.decode(*ws, fired, {}, flipped);
  EXPECT_EQ(flipped, std::vector<std::uint32_t>{0});
  // A lighter boundary edge wins over a heavier pair edge.
  const MatchingGraph h =
      MatchingGraph::from_dem("error(0.001) D0 D1\nerror(0.2) D0\nerror(0.2) D1");
  const UnionFind uf2(h);
  auto ws2 = uf2.workspace();
  flipped.clear();
  uf2.decode(*ws2, fired, {}, flipped);
  std::sort(flipped.begin(), flipped.end());
  EXPECT_EQ(flipped, (std::vector<std::uint32_t>{1, 2}));
}

}  // namespace
}  // namespace ov_qec
