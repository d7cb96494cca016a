// The level-3 driver, and the step that routes the working list: its CNOTs and the operations
// that order them form the routing skeleton; one-qubit gates ride along, each written out just
// before the skeleton node that follows it on its wire.
#include "ov/compiler/level3/pipeline.h"

#include <algorithm>
#include <optional>

#include "ov/common/interrupt.h"
#include "ov/common/log.h"
#include "ov/common/parallel.h"
#include "ov/compiler/level3/approximate.h"
#include "ov/compiler/level3/native.h"
#include "ov/compiler/level3/optimize.h"
#include "ov/compiler/level3/unroll.h"
#include "ov/router/errors.h"

namespace ov_compiler {
namespace {

using level3::Circuit;
using level3::Code;
using level3::Op;

// The working list split for routing: its skeleton, and for each skeleton node the one-qubit
// gates written out just before it, then its own operations (one, or a CNOT pair with the
// diagonal gates between them).
struct Skeleton {
  ov_router::RoutingGraph graph;
  std::vector<std::uint32_t> node_begin{0}, node_ops, attach_begin{0}, attached;
  std::vector<std::vector<std::uint32_t>> trailing;  // per qubit: gates after its last node
};

bool is_diagonal(const Op& op) {
  return op.code == Code::Rz ||
         (op.code == Code::U && op.m[1] == ov_ir::cdouble{} && op.m[2] == ov_ir::cdouble{});
}

// Diagonal in the X basis: a multiple of a X rotation.
bool is_x_diagonal(const Op& op) {
  return op.code == Code::U && op.m[0] == op.m[3] && op.m[1] == op.m[2];
}

// The CNOT that closes a diagonal block opened by the CNOT at `i`: the next operations on its
// two qubits are diagonal one-qubit gates and then the same CNOT again (CX·D·CX is diagonal
// when D is). Looks a bounded way ahead, so the split stays linear.
std::uint32_t diagonal_partner(const Circuit& c, std::uint32_t i, std::vector<std::uint32_t>& mid) {
  const Op& first = c.ops[i];
  mid.clear();
  const std::size_t end = std::min<std::size_t>(c.ops.size(), i + 64);
  for (std::size_t j = i + 1; j < end; ++j) {
    const Op& op = c.ops[j];
    if (op.code == Code::Dead) continue;
    bool touches;
    if (op.code == Code::Other) {
      touches = false;
      for (const auto q : c.other_qubits(op)) touches = touches || q == first.q0 || q == first.q1;
    } else {
      const bool two = op.code == Code::CX || op.code == Code::Native;
      touches = op.q0 == first.q0 || op.q0 == first.q1 ||
                (two && (op.q1 == first.q0 || op.q1 == first.q1));
    }
    if (!touches) continue;
    if (op.code == Code::CX) {
      return op.q0 == first.q0 && op.q1 == first.q1 ? static_cast<std::uint32_t>(j) : level3::kNone;
    }
    if (!is_diagonal(op)) return level3::kNone;
    mid.push_back(static_cast<std::uint32_t>(j));
  }
  return level3::kNone;
}

Skeleton skeleton_of(const Circuit& c) {
  using ov_router::WireAction;
  const auto n_q = static_cast<std::uint32_t>(c.n_qubits);
  const std::uint64_t n_wires = c.n_qubits + c.n_cbits;
  if (n_wires >= level3::kNone) throw ov::ValueError("a circuit this wide cannot be routed");
  Skeleton s{ov_router::RoutingGraph(n_q, static_cast<std::uint32_t>(n_wires)), {0}, {}, {0}, {}, {}};
  s.trailing.resize(n_q);
  std::vector<std::uint32_t> wires, mid;
  std::vector<std::uint8_t> taken(c.ops.size(), 0);
  // Attaches the gates waiting on q to the next node; true when each passes `keeps`.
  auto take = [&](std::uint32_t q, auto keeps) {
    bool all = true;
    for (const auto i : s.trailing[q]) all = all && keeps(c.ops[i]);
    s.attached.insert(s.attached.end(), s.trailing[q].begin(), s.trailing[q].end());
    s.trailing[q].clear();
    return all;
  };
  auto any = [](const Op&) { return true; };
  for (std::uint32_t i = 0; i < c.ops.size(); ++i) {
    if (taken[i]) continue;
    const Op& op = c.ops[i];
    if (op.code == Code::U || op.code == Code::Rz) {
      s.trailing[op.q0].push_back(i);
      continue;
    }
    s.node_ops.push_back(i);
    if (op.code == Code::CX) {
      const std::uint32_t partner = diagonal_partner(c, i, mid);
      const bool diagonal = partner != level3::kNone;
      // A node may pass nodes of its own action on a wire only if the gates riding along
      // before it on that wire act the same way.
      const bool on_a = take(op.q0, is_diagonal);
      const bool on_b = diagonal ? take(op.q1, is_diagonal) : take(op.q1, is_x_diagonal);
      const WireAction b_action = diagonal ? WireAction::Z : WireAction::X;
      s.graph.add_pair(op.q0, op.q1, on_a ? WireAction::Z : WireAction::General,
                       on_b ? b_action : WireAction::General);
      if (diagonal) {
        for (const auto j : mid) s.node_ops.push_back(j), taken[j] = 1;
        s.node_ops.push_back(partner);
        taken[partner] = 1;
      }
    } else {
      wires.clear();
      for (const auto q : c.other_qubits(op)) {
        take(static_cast<std::uint32_t>(q), any);
        wires.push_back(static_cast<std::uint32_t>(q));
      }
      for (const auto b : c.others[op.aux].classical_bits) {
        if (b < c.n_cbits) wires.push_back(static_cast<std::uint32_t>(n_q + b));
      }
      s.graph.add_free(wires);
    }
    s.node_begin.push_back(static_cast<std::uint32_t>(s.node_ops.size()));
    s.attach_begin.push_back(static_cast<std::uint32_t>(s.attached.size()));
  }
  s.graph.finish();
  return s;
}

// The circuit on the device's qubits as a plan routes it, a SWAP written as three CNOTs.
Circuit routed_circuit(const Circuit& c, const Skeleton& s, const ov_router::RoutingPlan& plan,
                       std::uint64_t n_device) {
  Circuit out;
  out.n_qubits = n_device;
  out.n_cbits = c.n_cbits;
  out.ops.reserve(c.ops.size() + 3 * plan.swaps);
  std::vector<std::uint32_t> l2p = plan.initial, p2l(l2p.size());
  for (std::uint32_t l = 0; l < l2p.size(); ++l) p2l[l2p[l]] = l;
  auto emit = [&](std::uint32_t i) {
    const Op& op = c.ops[i];
    switch (op.code) {
      case Code::U:
        out.u(l2p[op.q0], op.m);
        break;
      case Code::Rz:
        out.rz(l2p[op.q0], c.angles[op.aux]);
        break;
      case Code::CX:
        out.cx(l2p[op.q0], l2p[op.q1]);
        break;
      default: {
        ov_ir::QuantumOp moved = c.others[op.aux];
        std::vector<std::uint64_t> qs(moved.qubits.begin(), moved.qubits.end());
        for (auto& q : qs) q = l2p[q];
        moved.qubits = ov_ir::QubitList(std::span<const std::uint64_t>(qs));
        out.other(std::move(moved));
      }
    }
  };
  std::uint64_t count = 0;
  for (const auto& ev : plan.events) {
    if ((++count & 4095) == 0) ov::interrupt_point();
    if (ev.node == ov_router::RouteEvent::kSwap) {
      out.cx(ev.a, ev.b);
      out.cx(ev.b, ev.a);
      out.cx(ev.a, ev.b);
      std::swap(p2l[ev.a], p2l[ev.b]);
      l2p[p2l[ev.a]] = ev.a;
      l2p[p2l[ev.b]] = ev.b;
      continue;
    }
    for (std::uint32_t k = s.attach_begin[ev.node]; k < s.attach_begin[ev.node + 1]; ++k) {
      emit(s.attached[k]);
    }
    for (std::uint32_t k = s.node_begin[ev.node]; k < s.node_begin[ev.node + 1]; ++k) {
      emit(s.node_ops[k]);
    }
  }
  for (const auto& gates : s.trailing) {
    for (const auto i : gates) emit(i);
  }
  return out;
}

struct Routed {
  Circuit circuit;
  ov_router::RoutingPlan plan;
};

// Routes with the plans the layout search keeps, cleans each up, and keeps the one with the
// fewest CNOTs, then the least depth, then the fewest operations: what a SWAP merges with
// decides the CNOT count as much as the SWAPs themselves.
Routed route(const Circuit& c, const ov_router::CouplingMap& map,
             const ov_router::LayoutSettings& settings) {
  const Skeleton s = skeleton_of(c);
  std::vector<ov_router::RoutingPlan> plans = ov_router::plan_routing(map, s.graph, settings);
  std::vector<Circuit> circuits(plans.size());
  std::vector<level3::Score> scores(plans.size());
  ov::parallel_for(0, static_cast<std::int64_t>(plans.size()), [&](std::int64_t k) {
    circuits[k] = routed_circuit(c, s, plans[k], map.n_qubits());
    level3::optimize(circuits[k]);
    scores[k] = level3::score(circuits[k]);
  });
  const std::size_t best =
      static_cast<std::size_t>(std::min_element(scores.begin(), scores.end()) - scores.begin());
  return {std::move(circuits[best]), std::move(plans[best])};
}

}  // namespace

ov_router::LayoutSettings level3_layout_settings(std::uint64_t seed) {
  ov_router::LayoutSettings s;
  s.seed = seed;
  s.work_budget = 20'000'000;
  s.max_rounds = 4;
  s.keep = 4;
  return s;
}

CompiledCircuit compile_level3(const ov_ir::QuantumDAG& dag, const Level3Target& target,
                               const ov_router::LayoutSettings& layout) {
  const level3::NativeBasis basis(target.native_gates);
  const bool routed = target.coupling != nullptr;
  std::vector<std::uint32_t> wire_of;
  std::optional<ov_ir::QuantumDAG> reduced;
  if (target.approximation > 0.0) {
    ov::log_info("ov_compiler", "Running pass: {}", "Approximate");
    reduced.emplace(dag.clone_dag());
    const level3::Dropped dropped = level3::drop_near_identity(*reduced, target.approximation);
    ov::log_info("ov_compiler", "Left out {} two-qubit gates near the identity (distance {:.3g})",
                 dropped.gates, dropped.bound);
  }
  const ov_ir::QuantumDAG& source = reduced ? *reduced : dag;
  ov::log_info("ov_compiler", "Running pass: {}", "Unroll");
  Circuit c = level3::unroll(source, routed, wire_of);
  ov::log_info("ov_compiler", "Running pass: {}", "Optimize");
  level3::optimize(c);
  std::vector<std::uint64_t> initial, final;
  std::uint64_t swaps = 0;
  if (routed) {
    ov::log_info("ov_compiler", "Running pass: {}", "LayoutAndRouting");
    Routed r;
    try {
      r = route(c, *target.coupling, layout);  // cleaned up already
    } catch (const ov_router::RouterError& e) {
      throw ov::RuntimeError(CompilerError::routing_failed(e.message()).message());
    }
    c = std::move(r.circuit);
    swaps = r.plan.swaps;
    ov::log_info("ov_compiler", "Routing inserted {} SWAPs ({})", swaps,
                 r.plan.perfect ? "a placement that needs none was found" : "SABRE layout");
    // Wire w started as logical qubit w and ends at plan.final[w]; logical qubit l ends on the
    // wire the relabelled SWAPs left it on.
    initial.assign(r.plan.initial.begin(), r.plan.initial.end());
    final.resize(initial.size());
    for (std::uint64_t l = 0; l < final.size(); ++l) {
      final[l] = r.plan.final[l < wire_of.size() ? wire_of[l] : l];
    }
  } else {
    initial = ov_ir::QubitMapping::identity(c.n_qubits).logical_to_physical;
    final = initial;
  }
  ov::log_info("ov_compiler", "Running pass: {}", "NativeGates");
  return {basis.emit(std::move(c), source), std::move(initial), std::move(final), swaps};
}

}  // namespace ov_compiler
