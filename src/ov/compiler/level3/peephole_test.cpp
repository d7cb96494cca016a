// The peephole sweep as a worklist: pairs nested inside pairs, and pairs that meet only once the
// gates between them have gone, all go in one sweep.
#include <gtest/gtest.h>

#include "ov/compiler/level3/optimize.h"

namespace ov_compiler::level3 {
namespace {

TEST(Peephole, NestedPairsCancelInOneSweep) {
  Circuit c;
  c.n_qubits = 3;
  // X · CX(0,1) · CX(0,2) · H(1) · H(1) · CX(0,2) · CX(0,1) · X on qubit 0: from the middle
  // outwards every pair meets once the pair inside it is gone.
  const Matrix2 x = {0.0, 1.0, 1.0, 0.0};
  c.u(0, x);
  c.cx(0, 1);
  c.cx(0, 2);
  c.u(1, hadamard());
  c.u(1, hadamard());
  c.cx(0, 2);
  c.cx(0, 1);
  c.u(0, x);
  EXPECT_TRUE(peephole(c));
  EXPECT_TRUE(c.ops.empty());
  EXPECT_FALSE(peephole(c));
}

TEST(Peephole, PhasesMergeAcrossControlsAndFreeAnglesTakeThemIn) {
  Circuit c;
  c.n_qubits = 2;
  c.u(0, rz_matrix(0.25));
  c.cx(0, 1);
  c.rz(0, ov_ir::Parameter::variable("a"));
  c.cx(0, 1);
  c.u(0, rz_matrix(0.5));
  peephole(c);
  // The CNOTs cancel through the rotations on their control; what is left is one rotation.
  ASSERT_EQ(c.ops.size(), 1u);
  ASSERT_EQ(c.ops[0].code, Code::Rz);
  const ov_ir::ParamValues values({{"a", 1.0}});
  EXPECT_NEAR(c.angles[c.ops[0].aux].bind(values).value(), 1.75, 1e-15);
}

}  // namespace
}  // namespace ov_compiler::level3
