// Whole-circuit unitaries.
#pragma once

#include "ov/common/memory.h"
#include "ov/ir/dag.h"

namespace ov_ir {

// The circuit matrix U in LSB order, stored column by column (element (i, j) at i + j*2^n), so
// that each column is the statevector the circuit makes from basis state j.
ov::AlignedBuffer<cdouble> to_unitary(const QuantumDAG& dag);

// Kronecker product A ⊗ B.
GateMatrix kronecker(const GateMatrix& a, const GateMatrix& b);

// The matrix to apply for one operation: false for operations that act as the identity
// (boundary nodes, barriers, measurements, resets, empty qubit lists). Fails when the matrix
// does not fit the operation's qubit count. `scratch` holds fixed-kind matrices (64 entries).
bool operation_matrix(const QuantumOp& op, cdouble* scratch, const cdouble** matrix,
                      std::uint64_t* dim);

}  // namespace ov_ir
