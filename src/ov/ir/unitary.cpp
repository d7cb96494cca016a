// Unitary export: the circuit is applied to every column of the identity at once, treating the
// column-major matrix as a state of 2n qubits whose low n bits are the row index.
#include "ov/ir/unitary.h"

#include <cstring>

#include "ov/common/errors.h"
#include "ov/ir/kernels.h"

namespace ov_ir {

// Turns a circuit into its full matrix: operation_matrix gives each operation's matrix or reports
// it as acting as the identity, and to_unitary starts from the identity stored column by column
// and walks the DAG in topological order. Each matrix acts on the low n bits of a 2n-bit index
// through the 1-, 2- or k-qubit kernel, so every column evolves as its own statevector. kronecker
// builds tensor products of gate matrices.
bool operation_matrix(const QuantumOp& op, cdouble* scratch, const cdouble** matrix,
                      std::uint64_t* dim) {
  const OpKind kind = op.op_type.kind();
  // Checked before the kind, so an operation with no qubits acts as the identity whatever its
  // kind.
  if (op.qubits.empty()) return false;
  switch (kind) {
    case OpKind::Input:
    case OpKind::Output:
    case OpKind::Barrier:
    case OpKind::Measure:
    case OpKind::Reset:
      return false;
    case OpKind::Unitary:
      *matrix = op.op_type.unitary_matrix().data.data();
      *dim = op.op_type.unitary_matrix().dim;
      break;
    case OpKind::Custom:
    case OpKind::MeasureAll:
      *matrix = nullptr;
      *dim = 1;  // their identity of size 2^0 cannot act on any qubit
      break;
    default:
      *dim = op.op_type.fill_matrix(scratch);
      *matrix = scratch;
  }
  // A k-qubit operation needs dimension 2^k, e.g. 4 for two qubits; since the qubit list is
  // non-empty here, the dimension of 1 set for Custom and MeasureAll never passes.
  OV_REQUIRE(*dim == (std::uint64_t{1} << op.qubits.size()) && op.qubits.size() < 64,
             "{} matrix of dimension {} does not fit {} qubit(s)", display_name(kind), *dim,
             op.qubits.size());
  return true;
}

ov::AlignedBuffer<cdouble> to_unitary(const QuantumDAG& dag) {
  const std::uint64_t n = dag.n_qubits();
  // With n qubits the buffer holds 4^n entries, e.g. 16 for n = 2.
  OV_REQUIRE(n < 30, "to_unitary supports fewer than 30 qubits, got {}", n);
  const std::uint64_t dimension = std::uint64_t{1} << n;
  ov::AlignedBuffer<cdouble> u(dimension * dimension,
                               fmt::format("The unitary of a {}-qubit circuit", n));
  const auto order = dag.topological_order();  // before filling: an unbound circuit fails fast
  std::memset(static_cast<void*>(u.data()), 0, u.size() * sizeof(cdouble));
  // Entry (i, j) sits at i + j * dimension, so for n = 1 the ones land at offsets 0 and 3.
  for (std::uint64_t i = 0; i < dimension; ++i) u[i + i * dimension] = 1.0;
  // Rows take the low n bits and columns the high n, so a kernel on qubit q < n mixes rows within
  // every column at once.
  const auto nbits = static_cast<unsigned>(2 * n);
  // The threshold equals kParallelQubits but counts all 2n bits: a 10-qubit circuit (20 bits)
  // already runs in parallel.
  const bool parallel = nbits >= 19;
  // 64 entries hold an 8 by 8 matrix, the size operation_matrix may write for fixed kinds.
  cdouble scratch[64];
  for (auto node : order) {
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

// Entry (i*b.dim+k, j*b.dim+l) is a(i,j)*b(k,l), so A picks the block and B the place within it; a
// 2x2 with a 3x3 gives 6x6.
GateMatrix kronecker(const GateMatrix& a, const GateMatrix& b) {
  GateMatrix out{a.dim * b.dim, std::vector<cdouble>(a.dim * b.dim * a.dim * b.dim)};
  for (std::uint64_t i = 0; i < a.dim; ++i)
    for (std::uint64_t j = 0; j < a.dim; ++j)
      for (std::uint64_t k = 0; k < b.dim; ++k)
        for (std::uint64_t l = 0; l < b.dim; ++l)
          out(i * b.dim + k, j * b.dim + l) = a(i, j) * b(k, l);
  return out;
}

}  // namespace ov_ir
