// A flat, append-only gate store: names, qubits and numeric parameters in a few contiguous
// arrays, converted to a QuantumDAG in one call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ov/ir/circuit/dag.h"

namespace ov_ir {

class GateSequence {
 public:
  GateSequence(std::uint64_t n_qubits, std::uint64_t n_cbits)
      : n_qubits_(n_qubits), n_cbits_(n_cbits) {}
  static GateSequence with_capacity(std::uint64_t n_qubits, std::uint64_t n_cbits,
                                    std::uint64_t expected_gates);
  static GateSequence from_qv_batch(std::uint64_t n_qubits, std::uint64_t n_cbits,
                                    std::uint64_t depth, std::span<const std::uint64_t> perms,
                                    std::span<const double> angles);

  void push(std::string name, std::span<const std::uint64_t> qubits,
            std::span<const double> params);
  void extend(const std::vector<GateRecord>& records);
  void add_unitary(std::span<const std::uint64_t> qubits, GateMatrix matrix);
  void reserve(std::uint64_t gates, std::uint64_t qubits, std::uint64_t params);

  std::uint64_t size() const { return names_.size(); }
  std::uint64_t n_qubits() const { return n_qubits_; }
  std::uint64_t n_cbits() const { return n_cbits_; }
  const std::string& name(std::uint64_t i) const { return names_[i]; }
  std::span<const std::uint64_t> qubits(std::uint64_t i) const;
  std::span<const double> params(std::uint64_t i) const;
  // The matrix of an entry added by add_unitary, or null.
  const GateMatrix* unitary(std::uint64_t i) const {
    const auto it = unitaries_.find(i);
    return it == unitaries_.end() ? nullptr : &it->second;
  }

  std::vector<GateRecord> to_gate_records() const;
  QuantumDAG to_dag() const;
  // A new sequence with a Pauli sandwich around every entry named exactly "CX", "CNOT" or "CZ"
  // on two qubits, rows drawn from a 64-bit xorshift stream seeded from `seed`; matrices of
  // "UNITARY" entries follow them to their new positions.
  GateSequence pauli_twirl(std::uint64_t seed) const;

 private:
  // Drops every gate from index `gates` on (undoing appends that could not all be made).
  void truncate(std::uint64_t gates);

  std::vector<std::string> names_;
  std::vector<std::uint64_t> qubits_;
  std::vector<std::uint32_t> qubit_ends_;
  std::vector<double> params_;
  std::vector<std::uint32_t> param_ends_;
  std::unordered_map<std::uint64_t, GateMatrix> unitaries_;
  std::uint64_t n_qubits_;
  std::uint64_t n_cbits_;
};

}  // namespace ov_ir
