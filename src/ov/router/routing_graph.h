// What layout search and routing need of a circuit: its two-qubit gates and the operations that
// order them, with their dependencies, and nothing else. One-qubit gates never constrain a
// placement, so the caller leaves them out and puts them back around the routed skeleton.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ov_router {

class RoutingGraph {
 public:
  // `n_wires` wires: the circuit's qubits first, then any classical bits that order operations.
  RoutingGraph(std::uint32_t n_qubits, std::uint32_t n_wires);

  // A gate whose two qubits must sit on coupled physical qubits.
  void add_pair(std::uint32_t a, std::uint32_t b);
  // An operation routing never moves qubits for (a measurement, a reset, a barrier): it comes
  // after everything before it on its wires and before everything after.
  void add_free(std::span<const std::uint32_t> wires);
  // Builds the successor lists; call once, after the last node.
  void finish();
  // The same graph walked backwards: node i becomes size−1−i, dependencies reversed.
  RoutingGraph reversed() const;

  std::uint32_t size() const { return static_cast<std::uint32_t>(q0_.size()); }
  std::uint32_t n_qubits() const { return n_qubits_; }
  bool is_pair(std::uint32_t i) const { return pair_[i] != 0; }
  std::uint32_t q0(std::uint32_t i) const { return q0_[i]; }
  std::uint32_t q1(std::uint32_t i) const { return q1_[i]; }
  std::span<const std::uint32_t> preds(std::uint32_t i) const {
    return {preds_.data() + pred_begin_[i], preds_.data() + pred_begin_[i + 1]};
  }
  std::span<const std::uint32_t> succs(std::uint32_t i) const {
    return {succs_.data() + succ_begin_[i], succs_.data() + succ_begin_[i + 1]};
  }
  // Logical qubit pairs that share a gate, each once with a < b, sorted.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> interactions() const;

 private:
  void add_node(bool pair, std::uint32_t a, std::uint32_t b, std::span<const std::uint32_t> wires);

  std::uint32_t n_qubits_;
  std::vector<std::uint32_t> last_;  // per wire: the last node on it, during building
  std::vector<std::uint8_t> pair_;
  std::vector<std::uint32_t> q0_, q1_;
  std::vector<std::uint32_t> pred_begin_{0}, preds_;  // CSR, each predecessor once
  std::vector<std::uint32_t> succ_begin_, succs_;
};

}  // namespace ov_router
