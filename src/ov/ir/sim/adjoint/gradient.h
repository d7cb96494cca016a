// Gradients of an expectation value for every named parameter of a circuit in one forward and
// one backward sweep over the statevector (the adjoint method), built on the statevector
// engine's kernels.
#pragma once

#include <string>
#include <vector>

#include "ov/ir/circuit/dag.h"
#include "ov/ir/sim/pauli.h"

namespace ov_ir {

struct AdjointGradResult {
  std::vector<std::string> names;  // the circuit's parameter names, in order
  std::vector<double> gradients;   // one per name
};

// d<O>/dp for O = sum_k Re(c_k) P_k (the value expectation reports) at the given values, which
// win over any set by update_parameters. Every slot whose template is a plain variable counts,
// whatever the kind: gradient += 2 Re <lambda| dU/dp |psi>. A variable left without a value is
// a MethodError naming the missing ones.
AdjointGradResult adjoint_grad(const QuantumDAG& dag, const std::vector<PauliTerm>& terms,
                               const ParamValues& values);

// 4 Re(<d_a psi|d_b psi> - <d_a psi|psi><psi|d_b psi>) for every pair of parameters (P x P,
// row-major), psi simulated at the given values; each derivative state is exact, one forward
// sweep per parameter slot. A parameter without a value is the MethodError
// "parameter '{}' not found in param_values" (the first in parameter order).
std::vector<double> quantum_fisher_information(const QuantumDAG& dag, const ParamValues& values);

// dU/dp of a kind's matrix for parameter slot `slot` (row-major, dim x dim), exact: slots whose
// entries move with p/2 (rotations) and with p (phases) are both shift-invariant sums of
// sinusoids, so a symmetric difference of the kind's own matrix at the right shift is the
// derivative, with no truncation error.
std::vector<cdouble> matrix_derivative(const OpType& op, std::size_t slot);

}  // namespace ov_ir
