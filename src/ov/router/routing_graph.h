// What layout search and routing need of a circuit: its two-qubit gates and the operations that
// order them, with their dependencies, and nothing else. One-qubit gates never constrain a
// placement, so the caller leaves them out and puts them back around the routed skeleton.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ov_router {

// How a node acts on one of its wires. Nodes that are diagonal in the same basis on every wire
// they share commute, so consecutive nodes of one basis on a wire need no order among them:
// Z for an action diagonal in the computational basis (a control, a CZ, a phase), X for one
// diagonal in the X basis (a CNOT's target), General for anything else.
enum class WireAction : std::uint8_t { General, Z, X };

class RoutingGraph {
 public:
  // `n_wires` wires: the circuit's qubits first, then any classical bits that order operations.
  RoutingGraph(std::uint32_t n_qubits, std::uint32_t n_wires);

  // A gate whose two qubits must sit on coupled physical qubits; with actions, it may pass
  // the nodes of the same action before it on each wire (a run holds at most kRunLimit nodes,
  // which keeps the dependencies linear in the nodes).
  void add_pair(std::uint32_t a, std::uint32_t b, WireAction on_a = WireAction::General,
                WireAction on_b = WireAction::General);
  // An operation routing never moves qubits for (a measurement, a reset, a barrier): it comes
  // after everything before it on its wires and before everything after.
  void add_free(std::span<const std::uint32_t> wires);
  static constexpr std::size_t kRunLimit = 8;
  // The dependencies in the circuit's own order (each node after the previous one on each of its
  // wires), whatever commutes: the nodes ready in this order are the ones the router aims for.
  std::span<const std::uint32_t> ordered_preds(std::uint32_t i) const {
    return {ordered_preds_.data() + ordered_pred_begin_[i],
            ordered_preds_.data() + ordered_pred_begin_[i + 1]};
  }
  std::span<const std::uint32_t> ordered_succs(std::uint32_t i) const {
    return {ordered_succs_.data() + ordered_succ_begin_[i],
            ordered_succs_.data() + ordered_succ_begin_[i + 1]};
  }
  // Builds the successor lists; call once, after the last node.
  void finish();
  // The same graph walked backwards: node i becomes size−1−i, dependencies reversed. Each
  // node's successors come in increasing order, or (Listed) in the order the node listed them
  // as predecessors, by wire, which is how the listed router walks a reversed circuit.
  enum class SuccessorOrder : std::uint8_t { Increasing, Listed };
  RoutingGraph reversed(SuccessorOrder order = SuccessorOrder::Increasing) const;

  std::uint32_t size() const { return static_cast<std::uint32_t>(q0_.size()); }
  std::uint32_t n_qubits() const { return n_qubits_; }
  bool is_pair(std::uint32_t i) const { return pair_[i] != 0; }
  // A pair gate diagonal on both its wires (it commutes with the diagonal gates around it).
  bool is_diagonal_pair(std::uint32_t i) const { return pair_[i] == 2; }
  std::uint32_t q0(std::uint32_t i) const { return q0_[i]; }
  std::uint32_t q1(std::uint32_t i) const { return q1_[i]; }
  // A predecessor once per wire it shares, in the order of the wires; successors likewise, so
  // that counting down in-degrees frees a node at the last of its wires.
  std::span<const std::uint32_t> preds(std::uint32_t i) const {
    return {preds_.data() + pred_begin_[i], preds_.data() + pred_begin_[i + 1]};
  }
  std::span<const std::uint32_t> succs(std::uint32_t i) const {
    return {succs_.data() + succ_begin_[i], succs_.data() + succ_begin_[i + 1]};
  }
  // Logical qubit pairs that share a gate, each once with a < b, sorted.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> interactions() const;

 private:
  void add_node(bool pair, std::uint32_t a, std::uint32_t b, std::span<const std::uint32_t> wires,
                std::span<const WireAction> actions);

  std::uint32_t n_qubits_;
  // Per wire, during building: the run of nodes of one action last on it, and the run before.
  std::vector<std::vector<std::uint32_t>> run_, before_;
  std::vector<WireAction> run_action_;
  std::vector<std::uint8_t> pair_;
  std::vector<std::uint32_t> q0_, q1_;
  std::vector<std::uint32_t> pred_begin_{0}, preds_;  // CSR
  std::vector<std::uint32_t> succ_begin_, succs_;
  std::vector<std::uint32_t> last_;  // per wire, during building
  std::vector<std::uint32_t> ordered_pred_begin_{0}, ordered_preds_;
  std::vector<std::uint32_t> ordered_succ_begin_, ordered_succs_;
};

}  // namespace ov_router
