// The OpenQASM 3 writer.
#pragma once

#include <string>

#include "ov/ir/circuit/dag.h"

namespace ov_ir {

// Writes OpenQASM 3 that strict readers accept. Unbound variables are an internal failure; a
// non-finite angle is a ValueError naming the gate.
std::string to_qasm3(const QuantumDAG& dag);

// Formats an angle as the shortest decimal that reads back exactly, never with an exponent.
std::string format_angle(double value);

}  // namespace ov_ir
