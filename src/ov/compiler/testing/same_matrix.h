// Test support: whether two circuits have the same matrix up to one global phase, which is all a
// rewrite of the compiler must keep.
#pragma once

#include <complex>

#include "ov/ir/sim/statevector/unitary.h"

namespace ov_compiler::testing {

inline bool same_up_to_phase(const ov_ir::QuantumDAG& a, const ov_ir::QuantumDAG& b) {
  const auto ua = ov_ir::to_unitary(a), ub = ov_ir::to_unitary(b);
  std::complex<double> phase = 0.0;
  for (std::uint64_t i = 0; i < ub.size(); ++i) {
    if (std::abs(ub[i]) > 1e-9) {
      phase = ua[i] / ub[i];
      break;
    }
  }
  if (std::abs(std::abs(phase) - 1.0) > 1e-12) return false;
  for (std::uint64_t i = 0; i < ua.size(); ++i) {
    if (std::abs(ua[i] - phase * ub[i]) > 1e-12) return false;
  }
  return true;
}

}  // namespace ov_compiler::testing
