// The circuit: a DAG of operations whose edges are qubit wires, with the parameter index that
// makes re-binding cheap and the one topological order every consumer sees.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ov/ir/circuit/graph.h"
#include "ov/ir/circuit/op_type.h"
#include "ov/ir/circuit/param_index.h"

namespace ov_ir {

// An edge label: a qubit or classical-bit wire and its index, packed in one word (edges are the
// bulk of a large circuit's memory).
class WireType {
 public:
  enum class Kind : std::uint8_t { Qubit, Clbit };
  WireType() = default;
  static WireType qubit(std::uint64_t index) { return WireType(index); }
  static WireType clbit(std::uint64_t index) { return WireType(index | kClbitBit); }
  Kind kind() const { return (bits_ & kClbitBit) ? Kind::Clbit : Kind::Qubit; }
  std::uint64_t index() const { return bits_ & ~kClbitBit; }
  std::uint64_t bits() const { return bits_; }
  static WireType from_bits(std::uint64_t bits) { return WireType(bits); }

 private:
  static constexpr std::uint64_t kClbitBit = std::uint64_t{1} << 63;
  explicit WireType(std::uint64_t bits) : bits_(bits) {}
  std::uint64_t bits_ = 0;
};

struct CircuitMetadata {
  std::optional<std::string> name;
  std::optional<std::string> target_backend;
  std::uint8_t optimization_level = 0;
};

struct GateRecord {
  std::string name;
  std::vector<std::uint64_t> qubits;
  std::vector<double> params;
  friend bool operator==(const GateRecord&, const GateRecord&) = default;
};

using DagGraph = StableGraph<QuantumOp, WireType>;

class QuantumDAG {
 public:
  QuantumDAG(std::uint64_t n_qubits, std::uint64_t n_cbits);

  std::uint32_t add_op(OpType op, std::span<const std::uint64_t> qubits);
  std::uint32_t add_measure(std::uint64_t qubit, std::uint64_t cbit);
  // A whole operation as it stands (classical bits, template parameters), at the end of its
  // wires; used to rebuild a circuit from an instruction list without losing anything.
  std::uint32_t append(QuantumOp op);

  // Editing for the compiler's passes: every index (wires, parameters) stays current. An
  // inserted operation acts on qubits of its anchor and goes right before (after) it on each of
  // those wires; its variables are indexed. A removed node's wires are joined around it and its
  // variables unlisted (a name no node uses any more leaves the index).
  std::uint32_t insert_before(std::uint32_t anchor, QuantumOp op);
  std::uint32_t insert_after(std::uint32_t anchor, QuantumOp op);
  void remove_node(std::uint32_t node);
  // The operations in order where the node was, then the node removed; their nodes back.
  std::vector<std::uint32_t> replace_node(std::uint32_t node, std::vector<QuantumOp> ops);

  std::vector<std::uint32_t> topological_order() const;
  // Rearranges outgoing edge lists so that topological_order() lists the operations of `order`
  // as given. `order` holds every operation that has qubits, each once, consistent with the
  // wires (as appending them in that order makes it); those without qubits are not in it. Any
  // order this DAG's walk produced can be restored, for the same wires. Returns false, with
  // nothing changed, when no walk from the inputs in qubit order meets them so.
  bool follow_order(std::span<const std::uint32_t> order);
  std::vector<QuantumOp> to_instructions() const;
  std::uint64_t gate_count() const;
  std::uint64_t count_ops_of_type(std::string_view name) const;
  std::uint64_t depth() const;
  std::vector<std::vector<std::uint32_t>> parallel_layers() const;
  std::vector<std::uint32_t> predecessors(std::uint32_t node) const;
  bool is_boundary_node(std::uint32_t node) const;
  std::vector<GateRecord> to_gate_records() const;

  QuantumDAG bind(const ParamValues& values) const;
  void update_parameters(const ParamValues& values);
  std::vector<std::string> parameter_names() const;
  std::uint64_t n_parameters() const { return params_.size(); }
  // Moves the named parameters to the front of the index in the given order (names the DAG
  // does not use are ignored); the others keep their relative order.
  void order_parameters(std::span<const std::string> names);
  QuantumDAG clone_dag() const { return *this; }
  // A circuit from a saved graph (node 2q the input and 2q+1 the output of qubit q, as the
  // constructor lays them out) and its variables with their ids in index order. ValueError
  // unless the graph is a circuit: boundary nodes where they belong, every operation on
  // distinct qubits and bits of the registers with one incoming and one outgoing edge per
  // qubit on that qubit's wire, no cycle, every plain variable listed (those inside expressions
  // are indexed whether listed or not, as forms saved before they were indexed do not list them).
  static QuantumDAG from_saved(DagGraph graph, std::uint64_t n_qubits, std::uint64_t n_cbits,
                               std::span<const std::pair<std::string, std::uint64_t>> variables);

  std::uint64_t n_qubits() const { return n_qubits_; }
  std::uint64_t n_cbits() const { return n_cbits_; }
  const DagGraph& graph() const { return graph_; }
  DagGraph& graph() { return graph_; }
  const std::vector<std::uint32_t>& input_nodes() const { return input_nodes_; }
  const std::vector<std::uint32_t>& output_nodes() const { return output_nodes_; }
  // The free variables in order of first use, with the nodes naming each (directly or inside an
  // expression).
  const ParamIndex& parameters() const { return params_; }
  CircuitMetadata& metadata() { return metadata_; }
  const CircuitMetadata& metadata() const { return metadata_; }

 private:
  struct Adopt {};
  QuantumDAG(Adopt, DagGraph graph, std::uint64_t n_qubits, std::uint64_t n_cbits)
      : graph_(std::move(graph)), n_qubits_(n_qubits), n_cbits_(n_cbits) {}
  // ValueError naming what is wrong when the adopted graph is not a circuit.
  void check_saved() const;

  struct WithoutParameters {};
  // A copy of everything but the parameter index, which bind fills with what stays free.
  QuantumDAG(const QuantumDAG& o, WithoutParameters)
      : graph_(o.graph_),
        input_nodes_(o.input_nodes_),
        output_nodes_(o.output_nodes_),
        metadata_(o.metadata_),
        n_qubits_(o.n_qubits_),
        n_cbits_(o.n_cbits_) {}

  void check_qubits(const OpType& op, std::span<const std::uint64_t> qubits) const;
  void splice(std::uint32_t node, std::span<const std::uint64_t> qubits);
  // The operation as a node without wires, its template variables indexed, with room reserved
  // for wiring it to its qubits (so the caller's wiring cannot fail).
  std::uint32_t add_indexed_node(QuantumOp op);
  // The edge of qubit q into (incoming) or out of node.
  std::uint32_t wire(std::uint32_t node, std::uint64_t q, bool incoming) const;
  std::uint32_t insert_next_to(std::uint32_t anchor, QuantumOp op, bool before);
  // Level (1-based) of every operation node, indexed by node; 0 for boundary and free slots.
  std::vector<std::uint32_t> levels(const std::vector<std::uint32_t>& order) const;

  DagGraph graph_;
  std::vector<std::uint32_t> input_nodes_;
  std::vector<std::uint32_t> output_nodes_;
  ParamIndex params_;
  CircuitMetadata metadata_;
  std::uint64_t n_qubits_;
  std::uint64_t n_cbits_;
};

}  // namespace ov_ir
