// Pauli twirling of flat gate lists with the seeded generator: every record named CX, CNOT or CZ
// (any case) on two qubits gets a random Pauli sandwich.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ov/ir/circuit/dag.h"

namespace ov_ir {

struct GatePair {
  std::string name;
  std::vector<std::uint64_t> qubits;
  friend bool operator==(const GatePair&, const GatePair&) = default;
};

std::vector<GatePair> pauli_twirl_gate_list(const std::vector<GatePair>& gates, std::uint64_t seed);
std::vector<GateRecord> pauli_twirl_gate_records(const std::vector<GateRecord>& gates,
                                                 std::uint64_t seed);

}  // namespace ov_ir
