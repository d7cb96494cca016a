// Decoder internals Python cannot see: the heap-based greedy matching against the quadratic
// scan it replaces, and the chain links of maps that are not the repetition map.
#include "ov/qec/chain_decoders.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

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

// Order-sensitive 64-bit FNV-1a over a stream of numbers.
struct Digest {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  void add(std::uint64_t v) {
    for (int b = 0; b < 8; ++b) h = (h ^ ((v >> (8 * b)) & 0xff)) * 0x100000001b3ULL;
  }
};

// Both output forms of both decoders, greedy and exact, on seeded syndromes of every density
// over repetition chains, a relabelled right-to-left chain, a chain with a gap and the empty
// map, with syndromes wider than the chain. Per syndrome the batch row must be the parity of
// decode's list; over all syndromes decode's list (order and repeated qubits included) and the
// rows must hash to the digests recorded from the decoders as first written, so sharing one rule
// between the two forms cannot change a bit of either.
TEST(ChainDecoder, BothOutputFormsAgreeAndKeepTheirRecordedBits) {
  struct Map {
    std::uint64_t n_data;
    SyndromeQubitMap map;
  };
  std::vector<Map> maps;
  for (std::uint64_t n : {1, 2, 3, 8, 31, 64}) maps.push_back({n, repetition_map(n)});
  maps.push_back({14, {{11, 10}, {12, 11}, {13, 12}}});
  maps.push_back({9, {{0, 1}, {1, 2}, {2, 3}, {5, 6}, {6, 7}, {7, 8}}});
  constexpr std::uint64_t kPercent[] = {1, 5, 15, 30, 50, 80, 95};
  // Bits taken from the engine's own output, which the standard fixes, not from a distribution.
  std::mt19937_64 rng(33);
  std::vector<std::vector<std::uint8_t>> syndromes;
  std::vector<std::size_t> map_of;
  for (std::size_t m = 0; m < maps.size(); ++m) {
    for (std::uint64_t extra : {0, 3}) {
      for (int t = 0; t < 140; ++t) {
        std::vector<std::uint8_t> s(maps[m].map.size() + extra);
        const std::uint64_t percent = kPercent[t % 7];
        for (auto& bit : s) bit = rng() % 100 < percent ? 1 : 0;
        syndromes.push_back(std::move(s));
        map_of.push_back(m);
      }
    }
  }
  struct Pinned {
    const char* name;
    std::uint64_t list, rows;
  };
  const Pinned pinned[] = {
      {"MWPMDecoder", 0xf927a65828dcc395ULL, 0xe208eff714ddf384ULL},
      {"MWPMDecoder exact", 0x86fecf7acb5408b8ULL, 0x4ef66b8912c59784ULL},
      {"UnionFindDecoder", 0x9fd2a84c2f583f10ULL, 0x9144c997fcfaf8e5ULL},
      {"UnionFindDecoder exact", 0x86fecf7acb5408b8ULL, 0x4ef66b8912c59784ULL},
  };
  for (int kind = 0; kind < 4; ++kind) {
    const bool exact = kind % 2 == 1;
    Digest list, rows;
    ChainDecoder::Scratch scratch;
    for (std::size_t i = 0; i < syndromes.size(); ++i) {
      const Map& m = maps[map_of[i]];
      const MWPMDecoder mwpm(m.n_data, m.map, exact);
      const UnionFindDecoder uf(m.n_data, m.map, exact);
      const ChainDecoder& decoder = kind < 2 ? static_cast<const ChainDecoder&>(mwpm) : uf;
      const auto corrections = decoder.decode(syndromes[i]);
      std::vector<std::uint8_t> parity(m.n_data, 0), row(m.n_data, 0);
      list.add(corrections.size());
      for (const auto& [q, type] : corrections) {
        list.add(q);
        list.add(static_cast<std::uint64_t>(type));
        parity[q] ^= 1;
      }
      decoder.decode_row(syndromes[i], scratch, row.data());
      ASSERT_EQ(row, parity) << pinned[kind].name << ", syndrome " << i;
      for (auto bit : row) rows.add(bit);
    }
    EXPECT_EQ(list.h, pinned[kind].list) << pinned[kind].name << std::hex << " list 0x" << list.h;
    EXPECT_EQ(rows.h, pinned[kind].rows) << pinned[kind].name << std::hex << " rows 0x" << rows.h;
  }
}

}  // namespace
}  // namespace ov_qec
