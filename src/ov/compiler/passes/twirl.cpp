// Twirling pass: rows drawn in topological order, one per twirled gate.
#include "ov/compiler/passes/twirl.h"

#include "ov/common/interrupt.h"
#include "ov/compiler/passes/gates.h"
#include "ov/ir/circuit/twirl_tables.h"

namespace ov_compiler {

using ov_ir::OpKind;
using ov_ir::QuantumOp;

PassResult PauliTwirlPass::run(ov_ir::QuantumDAG& dag) {
  std::vector<std::uint32_t> targets;
  for (const auto n : dag.topological_order()) {
    const QuantumOp& op = dag.graph()[n];
    const OpKind k = op.op_type.kind();
    // Only a gate listing exactly its two qubits has the action the tables assume.
    if ((k == OpKind::CNOT || k == OpKind::CZ) && op.qubits.size() == 2) targets.push_back(n);
  }
  std::uint64_t count = 0;
  for (const auto n : targets) {
    if ((++count & 1023) == 0) ov::interrupt_point();
    const QuantumOp& op = dag.graph()[n];
    const auto* table =
        op.op_type.kind() == OpKind::CNOT ? ov_ir::twirl::kCxTable : ov_ir::twirl::kCzTable;
    const auto& row = table[rng_.uniform(ov_ir::twirl::kRows)];
    std::vector<QuantumOp> ops;
    ov_ir::twirl::sandwich(
        row,
        [&](std::uint8_t code, int which) {
          ops.push_back(gates::one(ov_ir::twirl::kPauliKinds[code], op.qubits[which]));
        },
        [&] { ops.push_back(op); });
    if (ops.size() > 1) dag.replace_node(n, std::move(ops));
  }
  return std::nullopt;
}

}  // namespace ov_compiler
