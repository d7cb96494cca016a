// Single-qubit fusion over the flat instruction list: one pending 2×2 product per qubit, flushed
// as a U gate when anything else touches the qubit.
#include "ov/compiler/passes/fusion.h"

#include "ov/common/interrupt.h"
#include "ov/compiler/passes/euler.h"

namespace ov_compiler {

using ov_ir::OpKind;
using ov_ir::QuantumOp;

namespace {

// Below this the product is taken for the identity (the pass's documented tolerance).
constexpr double kFusionTolerance = 1e-6;

}  // namespace

PassResult GateFusionPass::run(ov_ir::QuantumDAG& dag) {
  const std::vector<QuantumOp> instructions = dag.to_instructions();
  std::vector<Matrix2> pending(dag.n_qubits());
  std::vector<std::uint8_t> has(dag.n_qubits(), 0);
  std::vector<QuantumOp> out;
  out.reserve(instructions.size());
  auto flush = [&](std::uint64_t q) {
    if (!has[q]) return;
    has[q] = 0;
    emit_u3(pending[q], q, out, kFusionTolerance);
  };

  std::uint64_t count = 0;
  for (const QuantumOp& op : instructions) {
    if ((++count & 4095) == 0) ov::interrupt_point();
    const OpKind k = op.op_type.kind();
    if (k == OpKind::Input || k == OpKind::Output || k == OpKind::Barrier) continue;
    const bool plain = k != OpKind::Measure && k != OpKind::MeasureAll && k != OpKind::Reset;
    // Only an operation whose matrix fits one qubit joins a run; anything else (a 4×4 Unitary
    // on one qubit, an operation listing more qubits than its kind acts on) passes unchanged.
    const auto m = plain ? one_qubit_matrix(op) : std::nullopt;
    if (!m) {
      for (auto q : op.qubits) flush(q);
      if (k == OpKind::Measure && op.qubits.empty()) continue;
      out.push_back(op);
      continue;
    }
    const std::uint64_t q = op.qubits[0];
    if (has[q]) {
      pending[q] = ov_ir::multiply(*m, pending[q]);  // m applied after
    } else {
      pending[q] = *m;
      has[q] = 1;
    }
  }
  for (std::uint64_t q = 0; q < dag.n_qubits(); ++q) flush(q);
  dag = rebuild(dag, std::move(out), false);
  return std::nullopt;
}

}  // namespace ov_compiler
