// Gate-sequence twirling: the xorshift rows for known seeds (values from the stream's definition
// s ^= s<<13, s ^= s>>7, s ^= s<<17 on seed XOR 0x5DEECE66D: rows 1, 10, 5 for seed 0).
#include "ov/ir/circuit/gate_sequence.h"

#include <gtest/gtest.h>

namespace ov_ir {
namespace {

std::vector<std::string> names(const GateSequence& s) {
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < s.size(); ++i) out.push_back(s.name(i));
  return out;
}

TEST(GateSequenceTwirl, RowsFollowTheXorshiftStream) {
  GateSequence seq(4, 0);
  const std::uint64_t q23[] = {2, 3}, q01[] = {0, 1};
  seq.push("CZ", q23, {});  // row 1 of the CZ table: X on q1 before; Z on q0, X on q1 after
  seq.push("cx", q01, {});  // not twirled: the names are exact
  seq.push("CX", q01, {});  // row 10 of the CX table: Z, Y before; Y on q1 after
  const GateSequence t = seq.pauli_twirl(0);
  EXPECT_EQ(names(t), (std::vector<std::string>{"X", "CZ", "Z", "X", "cx", "Z", "Y", "CX", "Y"}));
}

}  // namespace
}  // namespace ov_ir
