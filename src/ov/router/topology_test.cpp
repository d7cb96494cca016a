// Coupling-map behaviour Python cannot see: neighbour lists and the exception kinds.
#include "ov/router/topology.h"

#include <gtest/gtest.h>

#include "ov/common/errors.h"

namespace ov_router {
namespace {

using Neighbours = std::vector<std::uint64_t>;

TEST(CouplingMap, NeighboursAreSortedSymmetricAndDuplicateFree) {
  // The pairs (3,0) and (0,3), and likewise (0,1) and (1,0), each collapse to one undirected edge,
  // and (2,2) puts 2 in its own list without being counted, so n_edges is 2.
  auto map = CouplingMap::from_edges(4, {{3, 0}, {0, 1}, {1, 0}, {0, 3}, {2, 2}});
  EXPECT_EQ(map.neighbours(0), (Neighbours{1, 3}));
  EXPECT_EQ(map.neighbours(1), (Neighbours{0}));
  EXPECT_EQ(map.neighbours(2), (Neighbours{2}));  // a self-loop is a neighbour, not an edge
  EXPECT_EQ(map.neighbours(3), (Neighbours{0}));
  EXPECT_EQ(map.n_edges(), 2u);
  // Qubits 1 and 3 share no edge but both touch 0, so the path 1-0-3 takes two hops.
  EXPECT_EQ(map.distance(1, 3), 2u);
  EXPECT_EQ(map.distance(2, 0), kUnreachable);
}

TEST(CouplingMap, PreconditionsAreInternalFailures) {
  EXPECT_THROW(CouplingMap::from_edges(3, {{0, 3}}), ov::InternalFailure);
  EXPECT_THROW(CouplingMap::heavy_hex(0), ov::InternalFailure);
  EXPECT_THROW(CouplingMap::linear(3).distance(0, 3), ov::InternalFailure);
  // Equal indices give zero even though 5 is past the three qubits, unlike the out-of-range pair
  // above.
  EXPECT_EQ(CouplingMap::linear(3).distance(5, 5), 0u);
}

// The n x n distance table rules these sizes out: 2^40 qubits would need 2^80 entries, and the
// grid's 2^80 qubits do not fit a 64-bit count.
TEST(CouplingMap, OversizedMapsAreMemoryErrorsBeforeAllocation) {
  EXPECT_THROW(CouplingMap::linear(std::uint64_t{1} << 40), ov::MemoryError);
  EXPECT_THROW(CouplingMap::all_to_all(std::uint64_t{1} << 33), ov::MemoryError);
  EXPECT_THROW(CouplingMap::grid(std::uint64_t{1} << 40, std::uint64_t{1} << 40), ov::MemoryError);
  EXPECT_THROW(CouplingMap::heavy_hex(~std::uint64_t{0}), ov::MemoryError);
}

}  // namespace
}  // namespace ov_router
