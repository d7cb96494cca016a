// Twirling: every table row leaves its gate unchanged up to phase, and the pass keeps the
// circuit's matrix while drawing one row per gate.
#include "ov/compiler/passes/twirl.h"

#include <gtest/gtest.h>

#include "ov/compiler/testing/same_matrix.h"
#include "ov/ir/circuit/twirl_tables.h"

namespace ov_compiler {
namespace {

using ov_ir::OpKind;
using ov_ir::OpType;
using ov_ir::QuantumDAG;

// For each table row and each of CNOT and CZ, two circuits are built: the gate alone, and the
// sequence `sandwich` emits for that row, with one Pauli on qubit `which` per code callback and
// the gate itself where the row places it. Their unitaries must agree up to one global phase.
TEST(Twirl, EveryRowLeavesItsGateUnchanged) {
  for (const OpKind gate : {OpKind::CNOT, OpKind::CZ}) {
    const auto* table = gate == OpKind::CNOT ? ov_ir::twirl::kCxTable : ov_ir::twirl::kCzTable;
    for (int r = 0; r < ov_ir::twirl::kRows; ++r) {
      // No classical bits are needed: `phase_error` compares only unitaries.
      QuantumDAG plain(2, 0), twirled(2, 0);
      const std::uint64_t q01[] = {0, 1};
      plain.add_op(OpType(gate), q01);
      ov_ir::twirl::sandwich(
          table[r],
          [&](std::uint8_t code, int which) {
            const std::uint64_t q[] = {static_cast<std::uint64_t>(which)};
            twirled.add_op(OpType(ov_ir::twirl::kPauliKinds[code]), q);
          },
          [&] { twirled.add_op(OpType(gate), q01); });
      EXPECT_LT(testing::phase_error(twirled, plain), 1e-12)
          << ov_ir::display_name(gate) << " row " << r;
    }
  }
}

// One pass object is run on two clones, so the second run continues the first run's generator. A
// fresh pass with the same seed must reproduce the first result.
TEST(Twirl, PassKeepsTheMatrixAndContinuesItsStream) {
  QuantumDAG dag(3, 1);
  const std::uint64_t q01[] = {0, 1}, q21[] = {2, 1}, q0[] = {0}, q012[] = {0, 1, 2};
  for (int i = 0; i < 10; ++i) {
    dag.add_op(OpType(OpKind::CNOT), q01);
    dag.add_op(OpType(OpKind::H), q0);
    dag.add_op(OpType(OpKind::CZ), q21);
  }
  // Its qubit list has size 3, so the pass's size-2 filter leaves it untwirled.
  dag.add_op(OpType(OpKind::CNOT), q012);  // three listed qubits: not the gate the tables know
  dag.add_measure(1, 0);
  const QuantumDAG before = dag.clone_dag();
  PauliTwirlPass pass(7);
  QuantumDAG first = dag.clone_dag(), second = dag.clone_dag();
  pass.run(first);
  pass.run(second);
  // The pass only ever adds Paulis around kept gates, so a larger count shows that rows were
  // applied.
  EXPECT_GT(first.gate_count(), dag.gate_count());
  // The 10 two-qubit CNOTs each survive inside their sandwich, and the three-qubit one is
  // untouched: 10 + 1 = 11.
  EXPECT_EQ(first.count_ops_of_type("CNOT"), 11u);
  EXPECT_NE(first.to_gate_records(), second.to_gate_records());  // one stream, not restarted
  QuantumDAG again = dag.clone_dag();
  // The draws depend on the seed alone, so seed 7 from its start repeats the first run gate for
  // gate.
  PauliTwirlPass(7).run(again);
  EXPECT_EQ(again.to_gate_records(), first.to_gate_records());
  // Without the measurement the matrices must agree.
  QuantumDAG unitary_part(3, 0), twirled_part(3, 0);
  // The measurement is not unitary. The three-qubit CNOT comes after every other gate on all three
  // wires in both circuits, so dropping it from both leaves prefixes that must still match.
  for (const auto& op : before.to_instructions()) {
    if (op.op_type.kind() != OpKind::Measure && op.qubits.size() < 3) unitary_part.append(op);
  }
  for (const auto& op : first.to_instructions()) {
    if (op.op_type.kind() != OpKind::Measure && op.qubits.size() < 3) twirled_part.append(op);
  }
  // This tolerance is looser than the per-row 1e-12 because the product here spans 30 gates plus
  // their Paulis.
  EXPECT_LT(testing::phase_error(twirled_part, unitary_part), 1e-10);
}

}  // namespace
}  // namespace ov_compiler
