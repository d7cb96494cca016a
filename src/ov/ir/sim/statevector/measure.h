// What is read from a statevector: Pauli expectation values, Hamiltonians and samples.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ov/ir/circuit/dag.h"
#include "ov/ir/sim/pauli.h"
#include "ov/ir/sim/sampling.h"

namespace ov_ir {

// <psi|P|psi> without normalisation; summed in fixed blocks, so its bits do not depend on the
// number of threads.
cdouble pauli_expectation(std::span<const cdouble> amps, const PauliMasks& p);

// Simulates once and returns Re <psi|P|psi> for every string, in order.
std::vector<double> simulate_pauli_expval_batch(
    const QuantumDAG& dag, const std::vector<std::vector<std::uint8_t>>& paulis);

Counts simulate_and_sample(const QuantumDAG& dag, std::uint64_t shots, std::uint64_t seed);

// Re(sum_k c_k <sv|P_k|sv>) on a state of power-of-two length.
double hamiltonian_expval(std::span<const cdouble> sv, const std::vector<PauliTerm>& terms);

}  // namespace ov_ir
