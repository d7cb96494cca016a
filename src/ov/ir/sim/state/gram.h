// The Gram product behind a statevector's reduced density matrix: rho = M M^dagger for the
// matrix M(w, f) = psi[kept[w] | traced position f], with a summation order fixed in the source.
#pragma once

#include <complex>
#include <cstdint>
#include <span>

#include "ov/common/memory.h"

namespace ov_ir {

// rho (dim x dim, column-major: element (i, j) at i + j * dim) for dim = kept.size() and
// `traced` the mask of the traced qubits. Each element is one sum over f whose order depends on
// the sizes alone: four lanes of every 4th term inside fixed spans of f, lanes joined pairwise,
// spans added in order, each term by fused multiply-adds (exact on every target, through the
// hardware instruction where there is one). So the bits do not depend on the thread count or the
// build. Interruptible.
ov::AlignedBuffer<std::complex<double>> gram_of_amplitudes(std::span<const std::complex<double>> psi,
                                                           std::span<const std::uint64_t> kept,
                                                           std::uint64_t traced);

}  // namespace ov_ir
