// Whole-circuit unitaries.
#pragma once

#include "ov/common/memory.h"
#include "ov/ir/circuit/dag.h"

namespace ov_ir {

// The circuit matrix U in LSB order, stored column by column (element (i, j) at i + j*2^n), so
// that each column is the statevector the circuit makes from basis state j.
ov::AlignedBuffer<cdouble> to_unitary(const QuantumDAG& dag);

}  // namespace ov_ir
