// Gate kernels on a vector of 2^nbits amplitudes (qubit q = bit q of the index). A k-qubit
// matrix is row-major with the first listed qubit as the most significant bit of its index.
// Every kernel works in place, allocates nothing per amplitude group, and splits its loop over
// the worker pool when `parallel` is set; the split never changes the arithmetic of an element.
#pragma once

#include <complex>
#include <cstdint>
#include <span>

namespace ov_ir::kernels {

using cdouble = std::complex<double>;

// Dense 2x2, 4x4 and 2^k x 2^k products.
void apply_1q(cdouble* amps, unsigned nbits, std::uint64_t q, const cdouble* m, bool parallel);
void apply_2q(cdouble* amps, unsigned nbits, std::uint64_t q0, std::uint64_t q1, const cdouble* m,
              bool parallel);
// The dense 4x4 product sums over the columns in the order of the local index
// 2*b(higher) + b(lower), the higher qubit being the one at the larger position. A state whose
// qubits were relabelled passes which qubit ranked higher in the original positions, so that
// the sums, and with them the bits of the result, stay those of the original.
void apply_2q(cdouble* amps, unsigned nbits, std::uint64_t q0, std::uint64_t q1, const cdouble* m,
              bool parallel, bool q0_ranks_higher);
void apply_kq(cdouble* amps, unsigned nbits, std::span<const std::uint64_t> qubits,
              const cdouble* m, bool parallel);

// diag(d0, d1) on qubit q; a factor that is exactly 1 is not applied at all.
void apply_1q_diagonal(cdouble* amps, unsigned nbits, std::uint64_t q, cdouble d0, cdouble d1,
                       bool parallel);
// The X pattern: exchanges the halves of every pair differing in bit q.
void apply_1q_swap(cdouble* amps, unsigned nbits, std::uint64_t q, bool parallel);
// diag(d[0..3]) indexed by 2*b(q0) + b(q1); factors exactly 1 are skipped.
void apply_2q_diagonal(cdouble* amps, unsigned nbits, std::uint64_t q0, std::uint64_t q1,
                       const cdouble* d, bool parallel);

// Permutations: amplitudes move, nothing is multiplied.
void apply_cnot(cdouble* amps, unsigned nbits, std::uint64_t control, std::uint64_t target,
                bool parallel);
void apply_ccx(cdouble* amps, unsigned nbits, std::uint64_t c0, std::uint64_t c1,
               std::uint64_t target, bool parallel);
void apply_cswap(cdouble* amps, unsigned nbits, std::uint64_t control, std::uint64_t t0,
                 std::uint64_t t1, bool parallel);

// Relabelling: exchanges index bits p and r (the amplitudes of every pair that differs in both
// bits trade places), and exchanges two runs of len amplitudes. Moves only, no arithmetic.
void swap_bits(cdouble* amps, unsigned nbits, std::uint64_t p, std::uint64_t r, bool parallel);
void swap_blocks(cdouble* x, cdouble* y, std::uint64_t len);

}  // namespace ov_ir::kernels
