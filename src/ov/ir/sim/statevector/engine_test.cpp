// The blocked reversal of index bits against its one-index-at-a-time definition.
#include "ov/ir/sim/statevector/engine.h"

#include <gtest/gtest.h>

#include <vector>

namespace ov_ir {
namespace {

using Amps = std::vector<cdouble>;

// The blocked reversal moves every amplitude where the one-index-at-a-time definition says, for
// widths below, at and above two edge blocks, serially and on the pool.
TEST(ReverseIndexBits, MatchesTheDefinition) {
  for (unsigned nbits = 0; nbits <= 14; ++nbits) {
    Amps given(std::size_t{1} << nbits);
    for (std::size_t i = 0; i < given.size(); ++i) given[i] = {double(i), -double(i)};
    Amps expected(given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
      std::size_t r = 0;
      for (unsigned b = 0; b < nbits; ++b) r |= ((i >> b) & 1) << (nbits - 1 - b);
      expected[r] = given[i];
    }
    for (bool parallel : {false, true}) {
      Amps a = given;
      reverse_index_bits(a.data(), nbits, parallel);
      ASSERT_EQ(a, expected) << nbits << " bits, parallel " << parallel;
    }
  }
}

}  // namespace
}  // namespace ov_ir
