// Unitary export: the circuit is applied to every column of the identity at once, treating the
// column-major matrix as a state of 2n qubits whose low n bits are the row index.
#include "ov/ir/sim/statevector/unitary.h"

#include <cstring>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"
#include "ov/ir/sim/dense/kernels.h"
#include "ov/ir/sim/operation_matrix.h"

namespace ov_ir {

ov::AlignedBuffer<cdouble> to_unitary(const QuantumDAG& dag) {
  const std::uint64_t n = dag.n_qubits();
  OV_REQUIRE(n < 30, "to_unitary supports fewer than 30 qubits, got {}", n);
  const std::uint64_t dimension = std::uint64_t{1} << n;
  ov::AlignedBuffer<cdouble> u(dimension * dimension,
                               fmt::format("The unitary of a {}-qubit circuit", n));
  require_matrices_fit(dag);
  const auto order = dag.topological_order();
  ov::zero_fill(u.data(), u.size(), false);
  for (std::uint64_t i = 0; i < dimension; ++i) u[i + i * dimension] = 1.0;
  const auto nbits = static_cast<unsigned>(2 * n);
  const bool parallel = nbits >= 19;
  cdouble scratch[64];
  for (auto node : order) {
    ov::interrupt_point();  // one kernel pass over 4^n entries between checks
    const QuantumOp& op = dag.graph()[node];
    const cdouble* m = nullptr;
    std::uint64_t dim = 0;
    if (!operation_matrix(op, scratch, &m, &dim)) continue;
    if (op.qubits.size() == 1) {
      kernels::apply_1q(u.data(), nbits, op.qubits[0], m, parallel);
    } else if (op.qubits.size() == 2) {
      kernels::apply_2q(u.data(), nbits, op.qubits[0], op.qubits[1], m, parallel);
    } else {
      kernels::apply_kq(u.data(), nbits, op.qubits.span(), m, parallel);
    }
  }
  return u;
}

}  // namespace ov_ir
