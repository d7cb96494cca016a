// What every engine asks of an operation before applying it: its matrix, and whether that
// matrix fits the qubits it is placed on.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "ov/ir/circuit/dag.h"

namespace ov_ir {

// The matrix to apply for one operation: false for operations that act as the identity
// (boundary nodes, barriers, measurements, resets, empty qubit lists). Fails when the matrix
// does not fit the operation's qubit count. `scratch` holds fixed-kind matrices (64 entries).
bool operation_matrix(const QuantumOp& op, cdouble* scratch, const cdouble** matrix,
                      std::uint64_t* dim);

// The internal failure "... does not fit ..." for the first operation of the circuit whose
// matrix dimension is not 2^(its qubit count), leaving out the kinds the engine skips. Cheap
// (no matrix is computed): every engine runs it before allocating or changing anything.
void require_matrices_fit(const QuantumDAG& dag, std::initializer_list<OpKind> skipped = {});

// Kronecker product A ⊗ B.
GateMatrix kronecker(const GateMatrix& a, const GateMatrix& b);

}  // namespace ov_ir
