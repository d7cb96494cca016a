// The fused operation list: runs multiplied, flushed by wider gates and dropped when trivial.
#include "ov/ir/sim/fusion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ov/ir/circuit/dag.h"

namespace ov_ir {
namespace {

QuantumDAG circuit(std::uint64_t n,
                   std::initializer_list<std::pair<OpKind, std::vector<std::uint64_t>>> ops) {
  QuantumDAG dag(n, n);
  for (const auto& [kind, qubits] : ops) {
    if (kind == OpKind::Measure) {
      dag.add_measure(qubits[0], qubits[0]);
    } else {
      dag.add_op(OpType(kind), qubits);
    }
  }
  return dag;
}

TEST(Fusion, RunsAreMultipliedFlushedAndDropped) {
  using K = OpKind;
  EXPECT_TRUE(fuse_gates(circuit(1, {{K::H, {0}}, {K::H, {0}}})).gates.empty());
  EXPECT_TRUE(fuse_gates(circuit(1, {{K::H, {0}}, {K::Measure, {0}}, {K::H, {0}}})).gates.empty());

  const FusedList phases = fuse_gates(circuit(1, {{K::S, {0}}, {K::T, {0}}, {K::Z, {0}}}));
  ASSERT_EQ(phases.gates.size(), 1u);
  const cdouble* m = phases.matrix(phases.gates[0]);
  EXPECT_EQ(m[1], 0.0);
  EXPECT_EQ(m[2], 0.0);
  EXPECT_EQ(m[0], 1.0);
  EXPECT_NEAR(std::abs(m[3] - std::polar(1.0, 7 * M_PI / 4)), 0.0, 1e-15);  // i * e^{iπ/4} * -1

  // A two-qubit gate flushes the pending runs of its own qubits only, before itself; what is
  // left is emitted in qubit order.
  const QuantumDAG dag = circuit(
      3, {{K::X, {2}}, {K::H, {0}}, {K::Y, {1}}, {K::CNOT, {0, 1}}, {K::H, {0}}, {K::S, {2}}});
  const FusedList list = fuse_gates(dag);
  std::vector<std::pair<OpKind, std::uint64_t>> seen;
  for (const auto& g : list.gates) seen.emplace_back(g.op->op_type.kind(), g.op->qubits[0]);
  const std::vector<std::pair<OpKind, std::uint64_t>> want = {
      {K::H, 0}, {K::Y, 1}, {K::CNOT, 0}, {K::H, 0}, {K::X, 2}};
  EXPECT_EQ(seen, want);
  // X then S on qubit 2: S·X, first factor applied first.
  const cdouble* sx = list.matrix(list.gates.back());
  EXPECT_EQ(sx[1], 1.0);
  EXPECT_EQ(sx[2], cdouble(0, 1));
}

}  // namespace
}  // namespace ov_ir
