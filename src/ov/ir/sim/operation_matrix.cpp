// Operation matrices for the engines, and the check that each fits its qubits.
#include "ov/ir/sim/operation_matrix.h"

#include <algorithm>

#include "ov/common/errors.h"

namespace ov_ir {
namespace {

// The four ways an operation can take part: not at all, through a matrix its kind fills in,
// through a matrix it carries, or as a size-1 identity. require_fits rejects that identity for any
// non-empty qubit list.
enum class Acts { No, FixedKind, OwnMatrix, NoMatrix };

// How an operation takes part in unitary evolution.
Acts how_it_acts(const QuantumOp& op) {
  // This test comes before the switch, so an operation on no qubits is skipped whatever its kind.
  // It also means every NoMatrix operation that reaches require_fits has at least one qubit.
  if (op.qubits.empty()) return Acts::No;
  switch (op.op_type.kind()) {
    case OpKind::Input:
    case OpKind::Output:
    case OpKind::Barrier:
    case OpKind::Measure:
    case OpKind::Reset:
      return Acts::No;
    case OpKind::Unitary:
      return Acts::OwnMatrix;
    case OpKind::Custom:
    case OpKind::MeasureAll:
      return Acts::NoMatrix;
    default:
      return Acts::FixedKind;
  }
}

// The size test comes first so that `&&` stops before the shift, which would be undefined at 64 or
// more qubits. Example: two qubits need dim 4, so a 2x2 matrix on them fails.
void require_fits(const QuantumOp& op, std::uint64_t dim) {
  OV_REQUIRE(op.qubits.size() < 64 && dim == (std::uint64_t{1} << op.qubits.size()),
             "{} matrix of dimension {} does not fit {} qubit(s)", display_name(op.op_type.kind()),
             dim, op.qubits.size());
}

}  // namespace

bool operation_matrix(const QuantumOp& op, cdouble* scratch, const cdouble** matrix,
                      std::uint64_t* dim) {
  switch (how_it_acts(op)) {
    case Acts::No:
      return false;
    case Acts::OwnMatrix:
      *matrix = op.op_type.unitary_matrix().data.data();
      *dim = op.op_type.unitary_matrix().dim;
      break;
    case Acts::NoMatrix:
      *matrix = nullptr;
      *dim = 1;  // their identity of size 2^0 cannot act on any qubit
      break;
    case Acts::FixedKind:
      *dim = op.op_type.fill_matrix(scratch);
      *matrix = scratch;
  }
  // The check comes after the switch so that every acting kind passes through it. A NoMatrix
  // result (dim 1 on at least one qubit) always fails here.
  require_fits(op, *dim);
  return true;
}

void require_matrices_fit(const QuantumDAG& dag, std::initializer_list<OpKind> skipped) {
  const DagGraph& graph = dag.graph();
  // Node ids below bound() can have gaps, hence the contains test.
  for (std::uint32_t n = 0; n < graph.bound(); ++n) {
    if (!graph.contains(n)) continue;
    const QuantumOp& op = graph[n];
    if (std::find(skipped.begin(), skipped.end(), op.op_type.kind()) != skipped.end()) continue;
    switch (how_it_acts(op)) {
      case Acts::No:
        break;
      case Acts::OwnMatrix:
        require_fits(op, op.op_type.unitary_matrix().dim);
        break;
      case Acts::NoMatrix:
        require_fits(op, 1);
        break;
      case Acts::FixedKind:
        // Only the kind's arity is used, so no matrix is filled. A kind of arity 2 placed on 3
        // qubits fails.
        require_fits(op, std::uint64_t{1} << kind_arity(op.op_type.kind()));
    }
  }
}

GateMatrix kronecker(const GateMatrix& a, const GateMatrix& b) {
  // Example: two 2x2 factors give dim 4, with a(i, j) * b(k, l) at row i*2+k, column j*2+l. The
  // first factor supplies the high digit of each index.
  GateMatrix out{a.dim * b.dim, std::vector<cdouble>(a.dim * b.dim * a.dim * b.dim)};
  for (std::uint64_t i = 0; i < a.dim; ++i)
    for (std::uint64_t j = 0; j < a.dim; ++j)
      for (std::uint64_t k = 0; k < b.dim; ++k)
        for (std::uint64_t l = 0; l < b.dim; ++l)
          out(i * b.dim + k, j * b.dim + l) = a(i, j) * b(k, l);
  return out;
}

}  // namespace ov_ir
