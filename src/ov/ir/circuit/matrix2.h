// 2x2 complex matrices, row-major: the one type the simulators and the compiler share, with its
// product, adjoint, scaling and the superoperator M (x) conj(M).
#pragma once

#include <array>
#include <complex>

namespace ov_ir {

using cdouble = std::complex<double>;
using Matrix2 = std::array<cdouble, 4>;  // row-major
using Matrix2Super = std::array<cdouble, 16>;

// a * b. Each entry is a[r][0] b[0][c] + a[r][1] b[1][c] in exactly this order: compile outputs
// and seeded results depend on these bits, so every 2x2 product goes through here.
inline Matrix2 multiply(const Matrix2& a, const Matrix2& b) {
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
          a[2] * b[1] + a[3] * b[3]};
}

inline Matrix2 adjoint(const Matrix2& m) {
  return {std::conj(m[0]), std::conj(m[2]), std::conj(m[1]), std::conj(m[3])};
}

inline Matrix2 scaled(const Matrix2& m, double f) {
  return {m[0] * f, m[1] * f, m[2] * f, m[3] * f};
}

// M (x) conj(M), row-major over the local index 2a + b (a the row bit, b the column bit of rho):
// vec(rho) -> vec(M rho M^dagger) on that pair.
inline Matrix2Super superoperator(const Matrix2& m) {
  Matrix2Super s;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
          s[(i * 2 + j) * 4 + a * 2 + b] = m[i * 2 + a] * std::conj(m[j * 2 + b]);
  return s;
}

}  // namespace ov_ir
