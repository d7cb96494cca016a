// Checking noise entries and pairing each operation with the channels that follow it.
#include "ov/ir/sim/noise.h"

#include <fmt/format.h>

#include <algorithm>

#include "ov/common/errors.h"
#include "ov/ir/sim/operation_matrix.h"

namespace ov_ir {
namespace {

// An operation with no qubits, or of kind Input, Output, Barrier or MeasureAll, gets no step and
// therefore no noise.
bool skipped(const QuantumOp& op) {
  const OpKind kind = op.op_type.kind();
  return op.qubits.empty() || kind == OpKind::Input || kind == OpKind::Output ||
         kind == OpKind::Barrier || kind == OpKind::MeasureAll;
}

}  // namespace

// Every noise entry is checked and turned into a channel before any step is built. Then each
// remaining operation, in topological order, becomes a step that holds its matrix and the indices
// of the entries on any of its qubits.
NoisyCircuit noisy_circuit(const QuantumDAG& dag, std::span<const NoiseEntry> noise) {
  const std::uint64_t n = dag.n_qubits();
  NoisyCircuit circuit;
  for (std::size_t e = 0; e < noise.size(); ++e) {
    const NoiseEntry& entry = noise[e];
    if (entry.qubit >= n) {
      throw ov::ValueError(fmt::format("noise_ops[{}]: qubit {} is outside the circuit's {} qubits",
                                       e, entry.qubit, n));
    }
    // Each 2x2 matrix takes 8 numbers: four entries, each given as a real part then an imaginary
    // part. For example, 16 numbers give two Kraus operators, and 12 numbers are rejected.
    if (entry.kraus_flat.empty() || entry.kraus_flat.size() % 8 != 0) {
      throw ov::ValueError(fmt::format(
          "noise_ops[{}]: kraus_flat must hold one or more 2x2 matrices of 8 numbers each, got {} "
          "numbers",
          e, entry.kraus_flat.size()));
    }
    KrausChannel channel{entry.qubit, {}};
    const double* f = entry.kraus_flat.data();
    for (std::size_t g = 0; g < entry.kraus_flat.size(); g += 8) {
      channel.ops.push_back({cdouble(f[g], f[g + 1]), cdouble(f[g + 2], f[g + 3]),
                             cdouble(f[g + 4], f[g + 5]), cdouble(f[g + 6], f[g + 7])});
    }
    circuit.channels.push_back(std::move(channel));
  }
  require_matrices_fit(dag, {OpKind::MeasureAll});
  cdouble scratch[64];
  const cdouble identity[4] = {1.0, 0.0, 0.0, 1.0};
  for (const auto node : dag.topological_order()) {
    const QuantumOp& op = dag.graph()[node];
    if (skipped(op)) continue;
    NoisyStep step;
    step.op = &op;
    step.kind = op.op_type.kind();
    const cdouble* m = nullptr;
    std::uint64_t dim = 0;
    if (operation_matrix(op, scratch, &m, &dim)) {
      step.matrix.assign(m, m + dim * dim);
    } else {  // measurements and resets: the identity of their one qubit
      OV_REQUIRE(op.qubits.size() == 1, "{} matrix of dimension 2 does not fit {} qubit(s)",
                 display_name(step.kind), op.qubits.size());
      // The kind is relabelled as Unitary, so the step carries the identity matrix in place of the
      // measurement or reset.
      step.kind = OpKind::Unitary;
      step.matrix.assign(identity, identity + 4);
    }
    // Channels are listed by entry index in entry order. A two-qubit operation picks up entries on
    // both of its qubits, and two entries on one qubit are both kept.
    for (std::size_t e = 0; e < noise.size(); ++e) {
      if (std::find(op.qubits.begin(), op.qubits.end(), noise[e].qubit) != op.qubits.end())
        step.channels.push_back(static_cast<std::uint32_t>(e));
    }
    circuit.steps.push_back(std::move(step));
  }
  return circuit;
}

}  // namespace ov_ir
