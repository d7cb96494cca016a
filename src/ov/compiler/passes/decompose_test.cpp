// Every decomposition row keeps the gate's matrix up to a global phase, uses only the target
// kinds, and leaves what it does not rewrite as it was.
#include "ov/compiler/passes/decompose.h"

#include <gtest/gtest.h>

#include <random>

#include "ov/compiler/testing/same_matrix.h"

namespace ov_compiler {
namespace {

using ov_ir::OpKind;
using ov_ir::OpType;
using ov_ir::Parameter;
using ov_ir::QuantumDAG;

TEST(SuperconductingDecompose, EveryRowKeepsTheMatrixAndUsesTargetKinds) {
  // A fixed seed keeps the random angles, and so any failure, reproducible.
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> angle(-4.0, 4.0);
  const OpKind rewritten[] = {OpKind::H,  OpKind::Y,   OpKind::Z,  OpKind::S,  OpKind::Sdg,
                              OpKind::T,  OpKind::Tdg, OpKind::R1, OpKind::P,  OpKind::SXdg,
                              OpKind::Rx, OpKind::Ry,  OpKind::CZ, OpKind::ECR};
  for (OpKind kind : rewritten) {
    // One-qubit kinds run on each qubit; two-qubit kinds run in both orders, so CZ and ECR are
    // also checked with the control on qubit 1.
    for (const std::vector<std::uint64_t>& qubits :
         ov_ir::kind_arity(kind) == 1 ? std::vector<std::vector<std::uint64_t>>{{0}, {1}}
                                      : std::vector<std::vector<std::uint64_t>>{{0, 1}, {1, 0}}) {
      QuantumDAG dag(2, 0);
      // One random constant angle in [−4, 4) is given to every kind.
      const std::vector<Parameter> p = {Parameter::constant(angle(rng))};
      dag.add_op(OpType(kind, p), qubits);
      const QuantumDAG before = dag.clone_dag();
      SuperconductingDecomposePass().run(dag);
      // Every operation left after the pass must be one of the four target kinds.
      for (const auto n : dag.topological_order()) {
        const OpKind k = dag.graph()[n].op_type.kind();
        EXPECT_TRUE(k == OpKind::Rz || k == OpKind::SX || k == OpKind::X || k == OpKind::CNOT)
            << ov_ir::display_name(kind) << " left " << ov_ir::display_name(k);
      }
      EXPECT_TRUE(testing::same_up_to_phase(dag, before)) << ov_ir::display_name(kind);
    }
  }
}

TEST(SuperconductingDecompose, FreeAnglesAndOtherKindsStay) {
  // Two qubits and one classical bit, which the measurement below writes.
  QuantumDAG dag(2, 1);
  const std::vector<Parameter> theta = {Parameter::variable("theta")};
  const std::uint64_t q0[] = {0}, q01[] = {0, 1};
  dag.add_op(OpType(OpKind::Rx, theta), q0);
  dag.add_op(OpType(OpKind::P, theta), q0);
  dag.add_op(OpType(OpKind::SWAP), q01);
  dag.add_op(OpType(OpKind::H), q01);  // arity mismatch: opaque
  dag.add_measure(1, 0);
  SuperconductingDecomposePass().run(dag);
  std::vector<std::string> names;
  for (const auto n : dag.topological_order()) names.push_back(dag.graph()[n].op_type.name());
  // Rx with a free angle stays, P becomes an Rz still holding theta, SWAP has no superconducting
  // rule, the mismatched H is opaque, and Measure is untouched.
  EXPECT_EQ(names, (std::vector<std::string>{"Rx", "Rz", "SWAP", "H", "Measure"}));
  EXPECT_EQ(dag.parameter_names(), std::vector<std::string>{"theta"});
  // theta's index holds two nodes: the Rx and the Rz that replaced P.
  EXPECT_EQ(dag.parameters().nodes("theta").size(), 2u);
  dag.update_parameters(ov_ir::ParamValues({{"theta", 0.25}}));
  // Binding theta reaches that Rz: record 1 reads 0.25.
  EXPECT_EQ(dag.to_gate_records()[1].params, std::vector<double>{0.25});
}

TEST(BasicDecompose, SwapBecomesThreeCnotsAndCcxIsRefused) {
  QuantumDAG dag(3, 0);
  const std::uint64_t q01[] = {0, 1}, q12[] = {1, 2}, q012[] = {0, 1, 2};
  dag.add_op(OpType(OpKind::SWAP), q01);
  dag.add_op(OpType(OpKind::SWAP), q12);
  const QuantumDAG before = dag.clone_dag();
  EXPECT_FALSE(BasicDecomposePass().run(dag).has_value());
  // Two SWAPs at three CNOTs each make 6.
  EXPECT_EQ(dag.count_ops_of_type("CNOT"), 6u);
  EXPECT_TRUE(testing::same_up_to_phase(dag, before)) << "SWAP";
  // A CCX added afterwards makes a second run return an error instead of nullopt.
  dag.add_op(OpType(OpKind::CCX), q012);
  const auto error = BasicDecomposePass().run(dag);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), "Encountered unsupported gate CCX/Toffoli after decomposition");
}

}  // namespace
}  // namespace ov_compiler
