// 2×2 complex matrices as the quality pipeline uses them (the algebra is ov_ir's): the fixed gates
// it builds sequences from, and the shapes that decide what a one-qubit gate commutes with.
#pragma once

#include <cmath>
#include <complex>

#include "ov/compiler/passes/euler.h"

namespace ov_compiler::level3 {

using ov_ir::cdouble;

// Below this an entry counts as zero: far under the 1e-8 to which rewrites must keep the
// circuit's matrix, and far over the rounding a run of fused products accumulates.
inline constexpr double kExact = 1e-12;

using ov_ir::adjoint;
using ov_ir::multiply;

// Commutes with Z: a phase gate.
inline bool is_diagonal(const Matrix2& m) { return std::abs(m[1]) + std::abs(m[2]) < kExact; }
// Commutes with X: a rotation about X up to phase.
inline bool is_x_like(const Matrix2& m) {
  return std::abs(m[0] - m[3]) + std::abs(m[1] - m[2]) < kExact;
}
// The identity up to a global phase.
inline bool is_identity(const Matrix2& m) {
  return is_diagonal(m) && std::abs(m[0] - m[3]) < kExact;
}

// The angle c of the Rz(c) a diagonal matrix equals up to phase.
inline double diagonal_angle(const Matrix2& m) { return std::arg(m[3] * std::conj(m[0])); }

inline Matrix2 rz_matrix(double a) {
  return {std::polar(1.0, -0.5 * a), 0.0, 0.0, std::polar(1.0, 0.5 * a)};
}
inline Matrix2 rx_matrix(double a) {
  const double c = std::cos(0.5 * a), s = std::sin(0.5 * a);
  return {c, cdouble(0.0, -s), cdouble(0.0, -s), c};
}
inline Matrix2 ry_matrix(double a) {
  const double c = std::cos(0.5 * a), s = std::sin(0.5 * a);
  return {c, -s, s, c};
}
inline const Matrix2& hadamard() {
  static const Matrix2 h = {0.7071067811865476, 0.7071067811865476, 0.7071067811865476,
                            -0.7071067811865476};
  return h;
}

}  // namespace ov_compiler::level3
