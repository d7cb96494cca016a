// Measurement sampling and Pauli expectation values on a statevector.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "ov/ir/dag.h"

namespace ov_ir {

using Counts = std::unordered_map<std::string, std::uint64_t>;

// Draws `shots` basis states with probability |a_i|^2 / sum |a|^2 from the seeded generator;
// keys are n_bits characters with qubit 0 rightmost. The state need not be normalised.
Counts sample_counts(std::span<const cdouble> amps, unsigned n_bits, std::uint64_t shots,
                     std::uint64_t seed);

// A Pauli string (one byte per qubit, 0 = I, 1 = X, 2 = Y, 3 = Z, other values I) reduced to
// bit masks: P|l> = i^n_y * (-1)^popcount(l & sign) |l ^ flip>.
struct PauliMasks {
  std::uint64_t flip = 0;
  std::uint64_t sign = 0;
  unsigned n_y = 0;
};

// Raises ValueError when an X or Y entry names a qubit the state of `size` amplitudes does not
// have; Z and I entries past the state have no effect.
PauliMasks pauli_masks(std::span<const std::uint8_t> pauli, std::uint64_t size);

// <psi|P|psi> without normalisation.
cdouble pauli_expectation(std::span<const cdouble> amps, const PauliMasks& p);

// Simulates once and returns Re <psi|P|psi> for every string, in order.
std::vector<double> simulate_pauli_expval_batch(
    const QuantumDAG& dag, const std::vector<std::vector<std::uint8_t>>& paulis);

Counts simulate_and_sample(const QuantumDAG& dag, std::uint64_t shots, std::uint64_t seed);

struct PauliTerm {
  std::vector<std::uint8_t> pauli;
  cdouble coefficient;
};

// Re(sum_k c_k <sv|P_k|sv>) on a state of power-of-two length.
double hamiltonian_expval(std::span<const cdouble> sv, const std::vector<PauliTerm>& terms);

}  // namespace ov_ir
