// Cancellation and rotation merging: what goes, what stays, and that the circuit's matrix is
// kept up to a global phase.
#include "ov/compiler/passes/cancellation.h"

#include <gtest/gtest.h>

#include <numbers>

#include "ov/compiler/passes/commutative_cancellation.h"
#include "ov/compiler/testing/same_matrix.h"

namespace ov_compiler {
namespace {

using ov_ir::OpKind;
using ov_ir::OpType;
using ov_ir::Parameter;
using ov_ir::QuantumDAG;

// One gate of a test case: its kind, the qubits it is added on and its parameters (none by
// default); the qubit list may deliberately hold more qubits than the kind acts on.
struct Gate {
  OpKind kind;
  std::vector<std::uint64_t> qubits;
  std::vector<Parameter> params = {};
};

// Builds an n-qubit circuit with no classical bits, adding the gates in list order, so the list
// order is the time order.
QuantumDAG circuit(std::uint64_t n, const std::vector<Gate>& gates) {
  QuantumDAG dag(n, 0);
  for (const auto& g : gates) dag.add_op(OpType(g.kind, g.params), g.qubits);
  return dag;
}

// The gate-record names in the order to_gate_records gives; expectations use its lowercase
// spellings such as "cx".
std::vector<std::string> names(const QuantumDAG& dag) {
  std::vector<std::string> out;
  for (const auto& r : dag.to_gate_records()) out.push_back(r.name);
  return out;
}

Parameter c(double v) { return Parameter::constant(v); }

TEST(GateCancellation, Table) {
  // Each case pairs the input gates with the names expected afterwards, where empty means all
  // cancelled. In H X X H the two H only become adjacent once X X is gone, yet the result must be
  // empty. T T stays because T is not its own inverse, and CNOT(0,1) CNOT(1,0) stays because the
  // wires are swapped.
  const std::vector<std::pair<std::vector<Gate>, std::vector<std::string>>> cases = {
      {{{OpKind::H, {0}}, {OpKind::H, {0}}}, {}},
      {{{OpKind::S, {0}}, {OpKind::Sdg, {0}}}, {}},
      {{{OpKind::T, {0}}, {OpKind::T, {0}}}, {"t", "t"}},
      {{{OpKind::H, {0}}, {OpKind::X, {0}}, {OpKind::X, {0}}, {OpKind::H, {0}}}, {}},
      {{{OpKind::CNOT, {0, 1}}, {OpKind::CNOT, {0, 1}}}, {}},
      {{{OpKind::CNOT, {0, 1}}, {OpKind::CNOT, {1, 0}}}, {"cx", "cx"}},
      {{{OpKind::CNOT, {0, 1}}, {OpKind::X, {1}}, {OpKind::CNOT, {0, 1}}}, {"cx", "x", "cx"}},
      {{{OpKind::H, {0, 1}}, {OpKind::H, {0, 1}}}, {"h", "h"}},  // opaque: arity mismatch
  };
  for (const auto& [gates, left] : cases) {
    // Every case gets two qubits, even the one-qubit ones.
    QuantumDAG dag = circuit(2, gates);
    // A copy taken before the pass, so the matrix comparison below has something to compare
    // against.
    const QuantumDAG before = dag.clone_dag();
    EXPECT_FALSE(GateCancellationPass().run(dag).has_value());
    EXPECT_EQ(names(dag), left);
    // The matrix check is skipped only for the last case, where the first gate lists more qubits
    // than its kind acts on.
    if (gates[0].qubits.size() == ov_ir::kind_arity(gates[0].kind)) {
      EXPECT_TRUE(testing::same_up_to_phase(dag, before));
    }
  }
}

TEST(RotationMerging, Table) {
  const double two_pi = 2 * std::numbers::pi;
  struct Case {
    std::vector<Gate> gates;
    // The parameters of each gate left after the pass, in record order.
    std::vector<std::vector<double>> left;
  };
  // Rz(4.0) merged with Rz(0.0) comes out as 4.0 − 2π ≈ −2.28. Rx(0.7) and Rx(−0.7) sum to zero
  // and both go. The three Ry merge in a chain: 0.5 + 0.25 + 1.0 = 1.75. Rz then Rx are different
  // axes and stay.
  const std::vector<Case> cases = {
      {{{OpKind::Rz, {0}, {c(0.3)}}, {OpKind::Rz, {0}, {c(0.0)}}}, {{0.3}, {0.0}}},
      {{{OpKind::Rz, {0}, {c(4.0)}}, {OpKind::Rz, {0}, {c(0.0)}}}, {{4.0 - two_pi}}},
      {{{OpKind::Rx, {0}, {c(0.7)}}, {OpKind::Rx, {0}, {c(-0.7)}}}, {}},
      {{{OpKind::Ry, {0}, {c(0.5)}}, {OpKind::Ry, {0}, {c(0.25)}}, {OpKind::Ry, {0}, {c(1.0)}}},
       {{1.75}}},
      {{{OpKind::Rz, {0}, {c(0.5)}}, {OpKind::Rx, {0}, {c(0.25)}}}, {{0.5}, {0.25}}},
  };
  for (const auto& [gates, left] : cases) {
    QuantumDAG dag = circuit(1, gates);
    const QuantumDAG before = dag.clone_dag();
    EXPECT_FALSE(RotationMergingPass().run(dag).has_value());
    std::vector<std::vector<double>> got;
    for (const auto& r : dag.to_gate_records()) got.push_back(r.params);
    EXPECT_EQ(got, left);
    EXPECT_TRUE(testing::same_up_to_phase(dag, before));
  }
  // A free angle is never merged; its index entry survives.
  QuantumDAG free =
      circuit(1, {{OpKind::Rz, {0}, {Parameter::variable("t")}}, {OpKind::Rz, {0}, {c(0.2)}}});
  RotationMergingPass().run(free);
  // The constant Rz(0.2) is not folded into the variable one either.
  EXPECT_EQ(free.gate_count(), 2u);
  EXPECT_EQ(free.parameter_names(), std::vector<std::string>{"t"});
}

TEST(CommutativeCancellation, Table) {
  // Rz on the control commutes with CNOT, and X on the target commutes with it, so each outer pair
  // cancels, while X on the control is blocked. The barrier also blocks. CZ(0,1) and CZ(1,0) stay
  // because the qubit lists must match exactly. T commutes with S, so S and Sdg cancel around it.
  const std::vector<std::pair<std::vector<Gate>, std::vector<std::string>>> cases = {
      {{{OpKind::Rz, {0}, {c(0.4)}}, {OpKind::CNOT, {0, 1}}, {OpKind::Rz, {0}, {c(-0.4)}}}, {"cx"}},
      {{{OpKind::X, {1}}, {OpKind::CNOT, {0, 1}}, {OpKind::X, {1}}}, {"cx"}},
      {{{OpKind::X, {0}}, {OpKind::CNOT, {0, 1}}, {OpKind::X, {0}}}, {"x", "cx", "x"}},
      {{{OpKind::X, {0}}, {OpKind::Barrier, {0}}, {OpKind::X, {0}}}, {"x", "x"}},
      {{{OpKind::CZ, {0, 1}}, {OpKind::CZ, {1, 0}}}, {"cz", "cz"}},
      {{{OpKind::S, {0}}, {OpKind::T, {0}}, {OpKind::Sdg, {0}}}, {"t"}},
      {{{OpKind::H, {0, 1}}, {OpKind::H, {0, 1}}}, {"h", "h"}},  // opaque: arity mismatch
  };
  for (const auto& [gates, left] : cases) {
    QuantumDAG dag = circuit(2, gates);
    const QuantumDAG before = dag.clone_dag();
    EXPECT_FALSE(CommutativeCancellationPass().run(dag).has_value());
    EXPECT_EQ(names(dag), left);
    if (gates[0].qubits.size() == ov_ir::kind_arity(gates[0].kind)) {
      EXPECT_TRUE(testing::same_up_to_phase(dag, before));
    }
  }
}

}  // namespace
}  // namespace ov_compiler
