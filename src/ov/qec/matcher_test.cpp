// Exact matching against brute force: on random small graphs with boundaries, ties, zero,
// erased and per-shot reweighted (or removed) edges, the correction must fire exactly the given
// detectors and weigh (in the matcher's integer units) exactly the minimum over every way of
// pairing the events, found by a subset recursion over all-pairs distances.
#include "ov/qec/matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "ov/common/errors.h"
#include "ov/qec/matching_graph.h"

namespace ov_qec {
namespace {

constexpr std::int64_t kUnreachable = std::numeric_limits<std::int64_t>::max() / 4;

std::string random_model(std::mt19937_64& rng, int n, int chords, int boundaries) {
  const double ps[] = {0.5, 0.3, 0.1, 0.1, 0.05, 0.01, 0.001};
  std::uniform_int_distribution<int> node(0, n - 1), pick(0, 6);
  std::string text;
  for (int k = 0; k < chords; ++k) {
    const int a = node(rng), b = node(rng);
    if (a == b) continue;
    text += "error(" + std::to_string(ps[pick(rng)]) + ") D" + std::to_string(a) + " D" +
            std::to_string(b) + "\n";
  }
  for (int k = 0; k < boundaries; ++k)
    text += "error(" + std::to_string(ps[pick(rng)]) + ") D" + std::to_string(node(rng)) + "\n";
  return text + "detector D" + std::to_string(n - 1) + "\n";
}

// The least total weight of a correction firing `events`: all-pairs distances, then the best
// way to pair the events or send them to the boundary, with the edges weighing `units` (an
// edge of kUnreachable cannot be used). kUnreachable when there is none.
std::int64_t brute_force(const MatchingGraph& g, const std::vector<std::int64_t>& units,
                         const std::vector<std::uint32_t>& events) {
  const std::uint32_t n = g.n_detectors();
  std::vector<std::int64_t> dist(std::size_t{n} * n, kUnreachable), to_b(n, kUnreachable);
  for (std::uint32_t v = 0; v < n; ++v) dist[std::size_t{v} * n + v] = 0;
  for (std::uint64_t e = 0; e < g.n_edges(); ++e) {
    const auto& edge = g.edges()[e];
    const std::int64_t w = units[e];
    if (edge.v == kBoundary) {
      to_b[edge.u] = std::min(to_b[edge.u], w);
    } else {
      auto& a = dist[std::size_t{edge.u} * n + edge.v];
      a = std::min(a, w);
      dist[std::size_t{edge.v} * n + edge.u] = a;
    }
  }
  for (std::uint32_t k = 0; k < n; ++k) {
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        auto& d = dist[std::size_t{i} * n + j];
        d = std::min(d, dist[std::size_t{i} * n + k] + dist[std::size_t{k} * n + j]);
      }
    }
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j)
      to_b[i] = std::min(to_b[i], dist[std::size_t{i} * n + j] + to_b[j]);
  }
  const std::size_t k = events.size();
  std::vector<std::int64_t> best(std::size_t{1} << k, kUnreachable);
  best[0] = 0;
  for (std::size_t mask = 1; mask < best.size(); ++mask) {
    const std::size_t i = static_cast<std::size_t>(__builtin_ctzll(mask));
    const std::size_t rest = mask & (mask - 1);
    std::int64_t b = std::min(kUnreachable, to_b[events[i]] + best[rest]);
    for (std::size_t j = i + 1; j < k; ++j) {
      if (rest >> j & 1) {
        b = std::min(
            b, dist[std::size_t{events[i]} * n + events[j]] + best[rest & ~(std::size_t{1} << j)]);
      }
    }
    best[mask] = std::min(b, kUnreachable);
  }
  return best.back();
}

// The weight of a correction in `units`; kUnreachable when it fires anything but `events` or
// crosses an edge that cannot be used.
std::int64_t correction_weight(const MatchingGraph& g, const std::vector<std::int64_t>& units,
                               const std::vector<std::uint32_t>& events,
                               const std::vector<std::uint32_t>& flipped) {
  std::vector<std::uint8_t> fired(g.n_detectors(), 0);
  std::int64_t total = 0;
  for (std::uint32_t e : flipped) {
    fired[g.edges()[e].u] ^= 1;
    if (g.edges()[e].v != kBoundary) fired[g.edges()[e].v] ^= 1;
    if (units[e] >= kUnreachable) return kUnreachable;
    total += units[e];
  }
  for (std::uint32_t v : events) fired[v] ^= 1;
  return std::count(fired.begin(), fired.end(), 1) == 0 ? total : kUnreachable;
}

TEST(Matcher, CorrectionsWeighTheBruteForceMinimum) {
  std::mt19937_64 rng(33);
  int decoded = 0, refused = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const int n = 4 + static_cast<int>(rng() % 20);
    const int chords = static_cast<int>(rng() % (3 * n)) + n / 2;
    const int boundaries = static_cast<int>(rng() % 4 == 0 ? 0 : rng() % (n / 2 + 1));
    const MatchingGraph g = MatchingGraph::from_dem(random_model(rng, n, chords, boundaries));
    const Matcher m(g);
    auto ws = m.workspace();
    for (int shot = 0; shot < 8; ++shot) {
      std::vector<std::uint32_t> events;
      const int k = 1 + static_cast<int>(rng() % std::min(12, n));
      for (std::uint32_t v = 0; v < g.n_detectors(); ++v) events.push_back(v);
      std::shuffle(events.begin(), events.end(), rng);
      events.resize(static_cast<std::size_t>(k));
      std::vector<std::uint8_t> erased(g.n_edges(), 0);
      std::vector<std::uint32_t> erased_list;
      if (shot % 3 == 2) {
        for (std::uint64_t e = 0; e < g.n_edges(); ++e) {
          if (rng() % 5 == 0) {
            erased[e] = 1;
            erased_list.push_back(static_cast<std::uint32_t>(e));
          }
        }
      }
      std::vector<std::int64_t> units(g.n_edges());
      for (std::uint64_t e = 0; e < g.n_edges(); ++e) units[e] = erased[e] ? 0 : m.units(e);
      const std::int64_t minimum = brute_force(g, units, events);
      std::vector<std::uint32_t> flipped;
      if (minimum >= kUnreachable) {
        EXPECT_THROW(m.decode(*ws, events, erased_list, flipped), ov::ValueError);
        ++refused;
        continue;
      }
      m.decode(*ws, events, erased_list, flipped);
      ASSERT_EQ(correction_weight(g, units, events, flipped), minimum)
          << "trial " << trial << " shot " << shot;
      ++decoded;
    }
  }
  EXPECT_GT(decoded, 5000);
  EXPECT_GT(refused, 100);
}

TEST(Matcher, ReweightedShotsWeighTheBruteForceMinimum) {
  std::mt19937_64 rng(34);
  int decoded = 0, refused = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const int n = 4 + static_cast<int>(rng() % 16);
    const int chords = static_cast<int>(rng() % (3 * n)) + n / 2;
    const int boundaries = static_cast<int>(rng() % (n / 2 + 1));
    const MatchingGraph g = MatchingGraph::from_dem(random_model(rng, n, chords, boundaries));
    const Matcher m(g);
    auto ws = m.workspace();
    const double typical = m.units(0) * m.unit();  // edge 0 sets the scale of the draws
    for (int shot = 0; shot < 8; ++shot) {
      std::vector<std::uint32_t> events;
      const int k = 1 + static_cast<int>(rng() % std::min(12, n));
      for (std::uint32_t v = 0; v < g.n_detectors(); ++v) events.push_back(v);
      std::shuffle(events.begin(), events.end(), rng);
      events.resize(static_cast<std::size_t>(k));
      // Each edge: kept, reweighted anywhere up to three times edge 0, set to zero,
      // removed, erased (which outweighs a reweighting of the same edge), or given its own
      // weight (still an override: the searches take it out of the graph's order).
      std::vector<std::int64_t> units(g.n_edges());
      std::vector<Matcher::Reweighted> reweighted;
      std::vector<std::uint32_t> erased;
      for (std::uint64_t e = 0; e < g.n_edges(); ++e) {
        const auto edge = static_cast<std::uint32_t>(e);
        units[e] = m.units(e);
        switch (rng() % 7) {
          case 0:
          case 1: {
            const double w = std::uniform_real_distribution<double>(0.0, 3.0)(rng) * typical;
            units[e] = m.units_of(w);
            reweighted.push_back({edge, units[e]});
            break;
          }
          case 2:
            units[e] = 0;
            reweighted.push_back({edge, m.units_of(0.0)});
            break;
          case 3:
            units[e] = kUnreachable;
            reweighted.push_back({edge, Matcher::kRemoved});
            break;
          case 4:
            if (rng() % 2) reweighted.push_back({edge, Matcher::kRemoved});
            units[e] = 0;
            erased.push_back(edge);
            break;
          case 5:
            reweighted.push_back({edge, units[e]});
            break;
          default:
            break;
        }
      }
      std::shuffle(reweighted.begin(), reweighted.end(), rng);
      const std::int64_t minimum = brute_force(g, units, events);
      std::vector<std::uint32_t> flipped;
      if (minimum >= kUnreachable) {
        EXPECT_THROW(m.decode(*ws, events, erased, reweighted, flipped), ov::ValueError);
        ++refused;
        continue;
      }
      m.decode(*ws, events, erased, reweighted, flipped);
      ASSERT_EQ(correction_weight(g, units, events, flipped), minimum)
          << "trial " << trial << " shot " << shot;
      ++decoded;
    }
  }
  EXPECT_GT(decoded, 2000);
  EXPECT_GT(refused, 100);
}

TEST(Matcher, ReweightsBeyondTheOverflowMarginAreRefused) {
  const Matcher m(MatchingGraph::from_dem("error(0.1) D0 D1\nerror(0.01) D1\n"));
  EXPECT_EQ(m.units_of(std::log(99.0)), m.units(1));  // rounded as the graph's own weights
  EXPECT_NO_THROW(m.units_of(m.max_weight()));
  EXPECT_THROW(m.units_of(m.max_weight() * 1.001), ov::ValueError);
  EXPECT_THROW(m.units_of(-1.0), ov::ValueError);
  EXPECT_THROW(m.units_of(std::numeric_limits<double>::quiet_NaN()), ov::ValueError);
}

TEST(Matcher, RefusesNegativeWeights) {
  EXPECT_THROW(Matcher(MatchingGraph::from_dem("error(0.6) D0 D1\n")), ov::ValueError);
}

}  // namespace
}  // namespace ov_qec
