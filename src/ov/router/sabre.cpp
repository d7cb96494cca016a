// The listed router's front end: a circuit becomes a routing graph of every gate (one-qubit
// gates, measurements and barriers as free nodes), the routing core's listed preset routes it,
// and the winning route's events become the routed circuit.
#include "ov/router/sabre.h"

#include <algorithm>

#include "ov/common/interrupt.h"
#include "ov/router/layout_search.h"

namespace ov_router {

using ov_ir::OpKind;
using ov_ir::QuantumOp;
using ov_ir::QubitMapping;

namespace {

// How the router treats a gate, decided by the qubits it lists (not by its kind).
enum class Role : std::uint8_t { NoQubits, First, Pair };

Role role_of(const QuantumOp& op) {
  if (op.qubits.empty()) return Role::NoQubits;
  if (op.qubits.size() == 2 && op.op_type.kind() != OpKind::Barrier) return Role::Pair;
  return Role::First;  // one qubit, or a barrier, which keeps only its first qubit
}

// Replays the route from its initial placement: each gate on the physical qubits its logical
// ones hold when it runs.
ov_ir::QuantumDAG build_circuit(const std::vector<QuantumOp>& ops, const std::vector<Role>& roles,
                                const RoutingPlan& plan, std::uint64_t n_qubits,
                                std::uint64_t n_cbits) {
  ov_ir::QuantumDAG out(n_qubits, n_cbits);
  QubitMapping at = QubitMapping::from_layout({plan.initial.begin(), plan.initial.end()});
  std::uint64_t count = 0;
  for (const auto& e : plan.events) {
    if ((++count & 4095) == 0) ov::interrupt_point();
    if (e.node == RouteEvent::kSwap) {
      const std::uint64_t q[2] = {e.a, e.b};
      out.add_op(ov_ir::OpType(OpKind::SWAP), q);
      at.swap_physical(e.a, e.b);
      continue;
    }
    QuantumOp op = ops[e.node];  // whole: classical bits and parameters stay
    const std::size_t used = roles[e.node] == Role::Pair ? 2 : roles[e.node] == Role::First ? 1 : 0;
    std::uint64_t q[2] = {0, 0};
    for (std::size_t k = 0; k < used; ++k) q[k] = at.logical_to_physical[op.qubits[k]];
    op.qubits = ov_ir::QubitList(std::span<const std::uint64_t>(q, used));
    out.append(std::move(op));
  }
  return out;
}

}  // namespace

RoutedCircuit route_multi_trial(const SabreSettings& settings, const CouplingMap& map,
                                const ov_ir::QuantumDAG& dag) {
  const std::uint64_t n = map.n_qubits(), n_logical = dag.n_qubits();
  if (n_logical > n) throw RouterError::too_many_qubits(n_logical, n);
  // The gates in topological order, each after the previous gate on each of its qubits.
  std::vector<QuantumOp> ops;
  std::vector<Role> roles;
  RoutingGraph gates(static_cast<std::uint32_t>(n_logical), static_cast<std::uint32_t>(n_logical));
  std::vector<std::uint32_t> wires;
  for (const auto node : dag.topological_order()) {
    const QuantumOp& op = dag.graph()[node];
    if (op.qubits.size() > 2 && op.op_type.kind() != OpKind::Barrier) {
      throw RouterError::unsupported(ov_ir::display_name(op.op_type.kind()), op.qubits.size());
    }
    roles.push_back(role_of(op));
    wires.assign(op.qubits.begin(), op.qubits.end());
    if (roles.back() == Role::Pair) {
      gates.add_pair(wires[0], wires[1]);
    } else {
      gates.add_free(wires);
    }
    ops.push_back(op);
  }
  gates.finish();
  const RoutingGraph reversed = gates.reversed(RoutingGraph::SuccessorOrder::Listed);
  const RoutingDevice device(map);

  ov_ir::ChaChaRng rng =
      settings.seed ? ov_ir::ChaChaRng(*settings.seed) : ov_ir::ChaChaRng::from_entropy();
  RoutingPlan plan =
      plan_listed_routing(device, gates, reversed, settings.trials, rng, settings.heuristic);
  ov_ir::QuantumDAG routed = build_circuit(ops, roles, plan, std::max(n, n_logical), dag.n_cbits());
  // Emission meets the variables in another order than the circuit lists them.
  const auto names = dag.parameter_names();
  routed.order_parameters(names);
  return {std::move(routed), QubitMapping::from_layout({plan.initial.begin(), plan.initial.end()}),
          QubitMapping::from_layout({plan.final.begin(), plan.final.end()}), plan.swaps};
}

}  // namespace ov_router
