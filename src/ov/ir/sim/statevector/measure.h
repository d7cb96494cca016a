// What is read from a statevector: Pauli expectation values, Hamiltonians and samples.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ov/common/parallel.h"
#include "ov/ir/circuit/dag.h"
#include "ov/ir/sim/pauli.h"
#include "ov/ir/sim/sampling.h"

namespace ov_ir {

// Amplitudes per partial sum of an expectation value: fixed, so the bits of a sum never depend
// on the thread count (nor, for a state spread over processes, on their number).
inline constexpr std::int64_t kReduceBlock = std::int64_t{1} << 14;

// The partial sum of conj(psi[l ^ flip]) psi[l] (-1)^popcount(l & sign) over the indices
// [begin, end) of one block, added in index order. mine[i] holds psi[mine_base + i] and
// partner[i] psi[partner_base + i]: one array twice for a whole state, two slices for a state
// spread over processes, with the same bits.
ov::ComplexSum pauli_block_sum(const cdouble* mine, std::uint64_t mine_base, const cdouble* partner,
                               std::uint64_t partner_base, std::uint64_t begin, std::uint64_t end,
                               const PauliMasks& p);
// The block sums' total times i^n_y: <psi|P|psi>.
cdouble pauli_value(const ov::ComplexSum& total, const PauliMasks& p);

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
