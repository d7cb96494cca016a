// Test support: whether two circuits have the same matrix up to one global phase, which is all a
// rewrite of the compiler must keep.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>

#include "ov/ir/sim/statevector/unitary.h"

namespace ov_compiler::testing {

// The largest entry of |a − e^{iα}·b| for the phase α read at b's largest entry; infinity when
// the shapes differ or b is zero.
inline double phase_error(const ov_ir::QuantumDAG& a, const ov_ir::QuantumDAG& b) {
  const auto ua = ov_ir::to_unitary(a), ub = ov_ir::to_unitary(b);
  if (ua.size() != ub.size()) return INFINITY;
  std::uint64_t k = 0;
  for (std::uint64_t i = 0; i < ub.size(); ++i) {
    if (std::abs(ub[i]) > std::abs(ub[k])) k = i;
  }
  if (!(std::abs(ub[k]) > 0.0)) return INFINITY;
  std::complex<double> phase = ua[k] / ub[k];
  phase /= std::abs(phase);
  double worst = 0.0;
  for (std::uint64_t i = 0; i < ua.size(); ++i) {
    worst = std::max(worst, std::abs(ua[i] - phase * ub[i]));
  }
  return worst;
}

inline bool same_up_to_phase(const ov_ir::QuantumDAG& a, const ov_ir::QuantumDAG& b) {
  return phase_error(a, b) <= 1e-12;
}

}  // namespace ov_compiler::testing
