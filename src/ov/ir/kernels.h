// Gate kernels on a vector of 2^nbits amplitudes (qubit q = bit q of the index). A k-qubit
// matrix is row-major with the first listed qubit as the most significant bit of its index.
#pragma once

#include <complex>
#include <cstdint>
#include <span>

namespace ov_ir::kernels {

using cdouble = std::complex<double>;

// Splits the loop over the OpenMP pool when `parallel` is set.
void apply_1q(cdouble* amps, unsigned nbits, std::uint64_t q, const cdouble* m, bool parallel);
void apply_2q(cdouble* amps, unsigned nbits, std::uint64_t q0, std::uint64_t q1, const cdouble* m,
              bool parallel);
void apply_kq(cdouble* amps, unsigned nbits, std::span<const std::uint64_t> qubits,
              const cdouble* m, bool parallel);

}  // namespace ov_ir::kernels
