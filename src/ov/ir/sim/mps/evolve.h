// Evolving a circuit into a matrix-product state, and what the circuit methods read from it.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ov/ir/circuit/dag.h"
#include "ov/ir/sim/mps/state.h"

namespace ov_ir {

// Checks first (before any work): a Custom operation or a Unitary on more than two qubits is a
// ValueError, a matrix that does not fit its qubits the internal failure. CCX and CSWAP are
// applied as exact sequences of one- and two-qubit gates. If any operation (a barrier too)
// joins two qubits that are not neighbours, the whole circuit runs with lazy routing. The
// state's truncation mode applies to every cut.
void evolve_into(const QuantumDAG& dag, MPSState& state);
MPSState evolve_mps(const QuantumDAG& dag, std::uint64_t bond_dim,
                    Truncation truncation = Truncation::QR);

std::complex<double> simulate_mps_pauli_expval(const QuantumDAG& dag, std::uint64_t bond_dim,
                                               std::span<const std::uint8_t> pauli,
                                               Truncation truncation = Truncation::QR);
std::vector<std::complex<double>> simulate_mps_pauli_expval_batch(
    const QuantumDAG& dag, std::uint64_t bond_dim,
    const std::vector<std::vector<std::uint8_t>>& paulis, Truncation truncation = Truncation::QR);
double mps_norm_sq(const QuantumDAG& dag, std::uint64_t bond_dim);
// Counts in circuit-qubit order (circuit qubit 0 the last character).
std::unordered_map<std::string, std::uint64_t> sample_mps(const QuantumDAG& dag,
                                                          std::uint64_t bond_dim,
                                                          std::uint64_t shots, std::uint64_t seed,
                                                          Truncation truncation = Truncation::QR);

}  // namespace ov_ir
