// Basis translation keeps every gate's matrix up to a global phase, for every rule and for the
// native sets that select the rules' branches.
#include "ov/compiler/passes/basis.h"

#include <gtest/gtest.h>

#include <random>

#include "ov/compiler/testing/same_matrix.h"

namespace ov_compiler {
namespace {

using ov_ir::OpKind;
using ov_ir::OpType;
using ov_ir::Parameter;
using ov_ir::QuantumDAG;

// Collects each node's op name in the DAG's topological order, for comparing rewrite sequences.
std::vector<std::string> names(const QuantumDAG& dag) {
  std::vector<std::string> out;
  for (const auto n : dag.topological_order()) out.push_back(dag.graph()[n].op_type.name());
  return out;
}

// Runs every native set over each one- or two-qubit kind except Measure and Reset, and compares
// the matrix before and after, up to a global phase.
TEST(BasisTranslation, EveryRuleKeepsTheMatrixForEveryNativeSet) {
  // A fixed seed keeps the random angles the same on every run.
  std::mt19937_64 rng(6);
  std::uniform_real_distribution<double> angle(-4.0, 4.0);
  // Lower-case names exercise the constructor's upper-casing. The empty set forces every fallback
  // branch.
  const std::vector<std::vector<std::string>> natives = {
      {"rz", "sx", "cx"},  {"u", "cx"}, {"p", "sx", "cx"}, {"h", "cz"}, {"x"},
      {"ecr", "rz", "sx"}, {}};
  int checked = 0;
  for (const auto& native : natives) {
    BasisTranslationPass pass(native);
    for (int k = 0; k < ov_ir::kNumOpKinds; ++k) {
      const auto kind = static_cast<OpKind>(k);
      const auto arity = ov_ir::kind_arity(kind);
      if (arity == 0 || arity > 2 || kind == OpKind::Measure || kind == OpKind::Reset) continue;
      for (const std::vector<std::uint64_t>& qubits :
           arity == 1 ? std::vector<std::vector<std::uint64_t>>{{1}}
                      : std::vector<std::vector<std::uint64_t>>{{0, 1}, {1, 0}}) {
        QuantumDAG dag(2, 0);
        // Every kind gets three constant parameters, enough for U, the kind that reads the most.
        const std::vector<Parameter> p = {Parameter::constant(angle(rng)),
                                          Parameter::constant(angle(rng)),
                                          Parameter::constant(angle(rng))};
        dag.add_op(OpType(kind, p), qubits);
        // A copy taken before the pass gives the reference matrix.
        const QuantumDAG before = dag.clone_dag();
        EXPECT_FALSE(pass.run(dag).has_value());
        EXPECT_TRUE(testing::same_up_to_phase(dag, before))
            << ov_ir::display_name(kind) << " with " << native.size() << " native gates";
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 200);  // 7 native sets x 28 one- and two-qubit kinds and orders
}

TEST(BasisTranslation, DocumentedRewrites) {
  const std::uint64_t q0[] = {0}, q01[] = {0, 1};
  QuantumDAG dag(2, 0);
  dag.add_op(OpType(OpKind::H), q0);
  dag.add_op(OpType(OpKind::X), q0);
  BasisTranslationPass({"rz", "sx", "cx"}).run(dag);
  // H becomes Rz SX Rz through the SX branch, and X becomes SX SX.
  EXPECT_EQ(names(dag), (std::vector<std::string>{"Rz", "SX", "Rz", "SX", "SX"}));
  QuantumDAG cx(2, 0);
  cx.add_op(OpType(OpKind::CNOT), q01);
  // With H native, each H from the CZ branch of cx_decomp stays a single gate.
  BasisTranslationPass({"h", "cz"}).run(cx);
  EXPECT_EQ(names(cx), (std::vector<std::string>{"H", "CZ", "H"}));
  QuantumDAG free(1, 0);
  // A variable theta leaves value(0) empty, so U stays whole and its parameter name survives.
  const std::vector<Parameter> t = {Parameter::variable("t"), Parameter::constant(0.1),
                                    Parameter::constant(0.2)};
  free.add_op(OpType(OpKind::U, t), q0);
  BasisTranslationPass({"rz", "sx", "cx"}).run(free);
  EXPECT_EQ(names(free), std::vector<std::string>{"U"});
  EXPECT_EQ(free.parameter_names(), std::vector<std::string>{"t"});
}

}  // namespace
}  // namespace ov_compiler
