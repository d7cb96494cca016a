// Pauli strings and observables: one byte per qubit (0 = I, 1 = X, 2 = Y, 3 = Z), entry q for
// qubit q; an observable is a list of terms with complex coefficients.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace ov_ir {

// A Pauli string (other byte values count as I) reduced to bit masks:
// P|l> = i^n_y * (-1)^popcount(l & sign) |l ^ flip>.
struct PauliMasks {
  std::uint64_t flip = 0;
  std::uint64_t sign = 0;
  unsigned n_y = 0;
};

// Raises ValueError when an X or Y entry names a qubit the state of `size` amplitudes does not
// have; Z and I entries past the state have no effect.
PauliMasks pauli_masks(std::span<const std::uint8_t> pauli, std::uint64_t size);

struct PauliTerm {
  std::vector<std::uint8_t> pauli;
  std::complex<double> coefficient;
};

// ValueError, before anything is evaluated, when a term names X, Y or Z on a qubit at or past
// n_qubits; identities (and bytes past 3) there are padding. The state handles all check here,
// so one bad observable fails the same way whatever the method.
void require_paulis_within(std::span<const PauliTerm> terms, std::uint64_t n_qubits);

}  // namespace ov_ir
