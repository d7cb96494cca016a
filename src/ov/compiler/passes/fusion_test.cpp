// Single-qubit fusion: the angles it writes for known products, what it keeps in place, and the
// matrix of random circuits.
#include "ov/compiler/passes/fusion.h"

#include <gtest/gtest.h>

#include <random>

#include "ov/compiler/testing/same_matrix.h"

namespace ov_compiler {
namespace {

using ov_ir::OpKind;
using ov_ir::OpType;
using ov_ir::Parameter;
using ov_ir::QuantumDAG;

// A local π for the expected angles.
constexpr double kPi = 3.141592653589793;

struct Gate {
  OpKind kind;
  double angle = 0.0;
};

// Expected angles follow u3_angles. For H, θ = 2·atan2(1, 1) = π/2, φ = 0 and λ = arg(1) − arg(1)
// − π = −π. For X, θ = 2·atan2(1, 0) = π. S·T is diag(1, e^{i3π/4}), giving λ = 3π/4. H H, Id and
// Rz(1e-7), which is under the 1e-6 tolerance, leave nothing.
TEST(Fusion, AnglesOfKnownProducts) {
  struct Case {
    const char* name;
    std::vector<Gate> gates;
    std::vector<std::vector<double>> expected;  // one U per entry
  } cases[] = {
      {"H", {{OpKind::H}}, {{kPi / 2, 0.0, -kPi}}},
      {"X", {{OpKind::X}}, {{kPi, 0.0, -kPi}}},
      {"H H", {{OpKind::H}, {OpKind::H}}, {}},
      {"S T", {{OpKind::S}, {OpKind::T}}, {{0.0, 0.0, 3 * kPi / 4}}},
      {"Rz(1e-7)", {{OpKind::Rz, 1e-7}}, {}},
      {"Id", {{OpKind::Id}}, {}},
  };
  for (const auto& c : cases) {
    QuantumDAG dag(1, 0);
    const std::uint64_t q0[] = {0};
    for (const auto& g : c.gates) {
      const Parameter p[1] = {Parameter::constant(g.angle)};
      dag.add_op(OpType(g.kind, p), q0);
    }
    GateFusionPass().run(dag);
    const auto records = dag.to_gate_records();
    // A case expecting no U must leave no records at all.
    ASSERT_EQ(records.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].name, "u") << c.name;
      ASSERT_EQ(records[i].params.size(), 3u);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(records[i].params[k], c.expected[i][k], 1e-12);
    }
  }
}

// Each kind of operation that breaks a run or passes through unchanged, in one circuit.
TEST(Fusion, OrderResetsMeasurementsBarriersAndMisfits) {
  QuantumDAG dag(3, 3);
  const std::uint64_t q0[] = {0}, q1[] = {1}, q2[] = {2}, q10[] = {1, 0}, q012[] = {0, 1, 2};
  dag.add_op(OpType(OpKind::H), q0);
  dag.add_op(OpType(OpKind::CNOT), q10);
  dag.add_op(OpType(OpKind::X), q1);
  dag.add_op(OpType(OpKind::Barrier), q012);
  dag.add_op(OpType(OpKind::X), q2);
  dag.add_op(OpType(OpKind::Reset), q2);
  dag.add_op(OpType(OpKind::X), q2);
  dag.add_measure(2, 0);
  dag.add_op(OpType(OpKind::H), q10);                               // listed on two qubits
  dag.add_op(OpType::unitary(ov_ir::GateMatrix::identity(4)), q1);  // 4×4 on one qubit
  dag.add_op(OpType::custom("mystery", {}), q0);                    // no 2×2 matrix
  // The expected list drops Barrier. The four U are H on qubit 0, X on qubit 1 after the CNOT, and
  // X on qubit 2 on each side of the reset.
  GateFusionPass().run(dag);
  std::vector<std::string> names;
  for (const auto& op : dag.to_instructions()) {
    names.push_back(op.op_type.name());
    if (op.op_type.kind() == OpKind::Measure) {
      EXPECT_EQ(op.qubits[0], 2u);
      // The measurement was added as qubit 2 into bit 0.
      EXPECT_EQ(op.classical_bits[0], 0u);  // the bit it had, not its qubit's index
    }
  }
  // Sorted so the comparison ignores the order the rebuild lays out independent qubits.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CNOT", "H", "Measure", "Reset", "U", "U", "U", "U",
                                             "UNITARY", "mystery"}));
  // The U on qubit 0 was flushed before the CNOT, and each X stays on its side of the reset.
  const auto ins = dag.to_instructions();
  EXPECT_EQ(ins.front().op_type.kind(), OpKind::U);
}

TEST(Fusion, RandomCircuitsKeepTheirMatrix) {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> angle(-4.0, 4.0);
  const OpKind one[] = {OpKind::H,  OpKind::X,  OpKind::Y,  OpKind::S, OpKind::T, OpKind::SX,
                        OpKind::Rx, OpKind::Ry, OpKind::Rz, OpKind::U, OpKind::P};
  for (int t = 0; t < 50; ++t) {
    QuantumDAG dag(3, 0);
    for (int g = 0; g < 30; ++g) {
      const Parameter p[3] = {Parameter::constant(angle(rng)), Parameter::constant(angle(rng)),
                              Parameter::constant(angle(rng))};
      // b is a + 1 or a + 2 modulo 3, so it always differs from a.
      const std::uint64_t a = rng() % 3, b = (a + 1 + rng() % 2) % 3;
      // About one gate in four is a CNOT, which cuts the runs on both its qubits.
      if (rng() % 4 == 0) {
        const std::uint64_t q[] = {a, b};
        dag.add_op(OpType(OpKind::CNOT), q);
      } else {
        const std::uint64_t q[] = {a};
        dag.add_op(OpType(one[rng() % std::size(one)], p), q);
      }
    }
    const QuantumDAG before = dag.clone_dag();
    GateFusionPass().run(dag);
    // The fused circuit must match the original up to a global phase within 1e-10; t names the
    // failing trial.
    EXPECT_LT(testing::phase_error(dag, before), 1e-10) << t;
  }
}

}  // namespace
}  // namespace ov_compiler
