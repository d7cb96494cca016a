// The optional approximation of the quality pipeline: two-qubit gates so close to the identity
// (up to a global phase) that leaving them out moves the result by less than a caller's budget.
#pragma once

#include <cstdint>
#include <optional>

#include "ov/ir/circuit/dag.h"

namespace ov_compiler::level3 {

// An upper bound on min over phi of ||U - e^{i phi} I|| (operator norm) for a two-qubit gate
// with a constant diagonal matrix; nullopt for anything else (free angles, gates that are not
// diagonal, measurements, barriers, operations on other qubit counts).
std::optional<double> identity_distance(const ov_ir::QuantumOp& op);

struct Dropped {
  std::uint64_t gates = 0;
  double bound = 0.0;  // the sum of the dropped gates' distances, at most the budget
};

// Removes gates in order of increasing distance while the sum of their distances stays within
// `budget`. Each removal changes any state the circuit reaches by at most that gate's distance
// in norm, up to a phase, so the sum bounds the change of the whole circuit.
Dropped drop_near_identity(ov_ir::QuantumDAG& dag, double budget);

}  // namespace ov_compiler::level3
