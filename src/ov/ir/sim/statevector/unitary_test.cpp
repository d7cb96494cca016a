// Kronecker products: index layout and the qubit order they build.
#include "ov/ir/sim/statevector/unitary.h"

#include <gtest/gtest.h>

#include "ov/ir/sim/operation_matrix.h"

namespace ov_ir {
namespace {

TEST(Kronecker, PlacesBlocksByTheLeftFactor) {
  const GateMatrix a{2, {1.0, 2.0, 3.0, 4.0}};
  const GateMatrix b{2, {0.0, cdouble(0, 1), 5.0, 6.0}};
  const GateMatrix k = kronecker(a, b);
  ASSERT_EQ(k.dim, 4u);
  for (std::uint64_t i = 0; i < 2; ++i)
    for (std::uint64_t j = 0; j < 2; ++j)
      for (std::uint64_t r = 0; r < 2; ++r)
        for (std::uint64_t c = 0; c < 2; ++c) EXPECT_EQ(k(i * 2 + r, j * 2 + c), a(i, j) * b(r, c));
  EXPECT_EQ(kronecker(GateMatrix::identity(1), b), b);
}

TEST(Kronecker, RightmostFactorActsOnQubitZero) {
  // X on qubit 0 of two qubits is I ⊗ X: it maps basis index 0 to 1 and 2 to 3.
  const GateMatrix x = OpType(OpKind::X).to_matrix();
  const GateMatrix full = kronecker(GateMatrix::identity(2), x);
  QuantumDAG dag(2, 0);
  const std::uint64_t q0[] = {0};
  dag.add_op(OpType(OpKind::X), q0);
  const auto u = to_unitary(dag);  // column-major
  for (std::uint64_t r = 0; r < 4; ++r)
    for (std::uint64_t c = 0; c < 4; ++c) EXPECT_EQ(u[r + 4 * c], full(r, c));
}

}  // namespace
}  // namespace ov_ir
