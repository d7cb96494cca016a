// After every pass the parameter index still reaches the right nodes: re-binding the compiled
// circuit in place gives the same state as binding a copy.
#include <gtest/gtest.h>

#include <memory>

#include "ov/compiler/passes/basis.h"
#include "ov/compiler/passes/cancellation.h"
#include "ov/compiler/passes/commutative_cancellation.h"
#include "ov/compiler/passes/decompose.h"
#include "ov/ir/sim/statevector/engine.h"

namespace ov_compiler {
namespace {

using ov_ir::OpKind;
using ov_ir::OpType;
using ov_ir::Parameter;
using ov_ir::QuantumDAG;

// Each pass runs on the output of every pass before it, so the parameter index is checked after
// each step of the chain, and a failing expectation carries the name of the pass that broke it.
TEST(Passes, ParameterIndexStaysCurrent) {
  std::vector<std::unique_ptr<Pass>> passes;
  passes.push_back(std::make_unique<GateCancellationPass>());
  passes.push_back(std::make_unique<BasicDecomposePass>());
  passes.push_back(std::make_unique<SuperconductingDecomposePass>());
  passes.push_back(
      std::make_unique<BasisTranslationPass>(std::vector<std::string>{"rz", "sx", "cx"}));
  passes.push_back(std::make_unique<RotationMergingPass>());
  passes.push_back(std::make_unique<CommutativeCancellationPass>());
  // Three qubits with "g" on both Rzz and Rz, so one name must keep several nodes; H·H on qubit 1
  // is an identity pair, and SWAP and Rzz are two-qubit gates for the later passes to rewrite.
  QuantumDAG dag(3, 0);
  const std::uint64_t q0[] = {0}, q1[] = {1}, q01[] = {0, 1}, q12[] = {1, 2};
  dag.add_op(OpType(OpKind::H), q0);
  dag.add_op(OpType(OpKind::P, std::vector<Parameter>{Parameter::variable("a")}), q0);
  dag.add_op(OpType(OpKind::SWAP), q12);
  dag.add_op(OpType(OpKind::Rzz, std::vector<Parameter>{Parameter::variable("g")}), q01);
  dag.add_op(OpType(OpKind::Rz, std::vector<Parameter>{Parameter::variable("g")}), q1);
  dag.add_op(OpType(OpKind::H), q1);
  dag.add_op(OpType(OpKind::H), q1);
  for (const auto& pass : passes) {
    pass->run(dag);
    const ov_ir::ParamValues values({{"a", 0.7}, {"g", -1.3}});
    QuantumDAG updated = dag.clone_dag();
    updated.update_parameters(values);
    const auto want = ov_ir::simulate(dag.bind(values));
    const auto got = ov_ir::simulate(updated);
    // Amplitudes are compared one by one with a 1e-12 bound on the magnitude of their difference,
    // so a global phase between the two states would fail too.
    for (std::uint64_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(std::abs(got[i] - want[i]), 0.0, 1e-12) << pass->name();
    }
    // Every name the circuit still reports must reach at least one node; an empty list fails with
    // both the pass and the parameter named.
    for (const auto& name : dag.parameter_names()) {
      EXPECT_FALSE(dag.parameters().nodes(name).empty()) << pass->name() << " " << name;
    }
  }
}

}  // namespace
}  // namespace ov_compiler
