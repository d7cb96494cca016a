// Circuit DAG construction, ordering, layering and parameter binding.
#include "ov/ir/circuit/dag.h"

#include <algorithm>
#include <string>

#include "ov/common/errors.h"
#include "ov/common/grow.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"

namespace ov_ir {

QuantumDAG::QuantumDAG(std::uint64_t n_qubits, std::uint64_t n_cbits)
    : n_qubits_(n_qubits), n_cbits_(n_cbits) {
  // Two boundary nodes and one wire per qubit; refuse what the machine cannot hold up front.
  const std::size_t per_qubit =
      2 * sizeof(DagGraph::Node) + sizeof(DagGraph::Edge) + 2 * sizeof(std::uint32_t);
  ov::checked_size(n_qubits, per_qubit, fmt::format("A circuit of {} qubits", n_qubits));
  OV_REQUIRE(n_qubits < (kNoIndex - 1) / 2, "A circuit of {} qubits exceeds the graph's node limit",
             n_qubits);
  graph_.reserve(2 * n_qubits, n_qubits);
  input_nodes_.reserve(n_qubits);
  output_nodes_.reserve(n_qubits);
  for (std::uint64_t q = 0; q < n_qubits; ++q) {
    if ((q & 0xFFF) == 0) ov::interrupt_point();
    const std::uint64_t wire[1] = {q};
    const auto in = graph_.add_node(QuantumOp(OpType(OpKind::Input), wire));
    const auto out = graph_.add_node(QuantumOp(OpType(OpKind::Output), wire));
    graph_.add_edge(in, out, WireType::qubit(q));
    input_nodes_.push_back(in);
    output_nodes_.push_back(out);
  }
}

void QuantumDAG::check_qubits(const OpType& op, std::span<const std::uint64_t> qubits) const {
  for (auto q : qubits) {
    OV_REQUIRE(q < n_qubits_, "Qubit {} out of range (circuit has {} qubits)", q, n_qubits_);
  }
  if (qubits.size() <= 16) {
    for (std::size_t i = 0; i < qubits.size(); ++i) {
      for (std::size_t j = i + 1; j < qubits.size(); ++j) {
        OV_REQUIRE(qubits[i] != qubits[j], "Duplicate qubit index {} in gate {}", qubits[i],
                   display_name(op.kind()));
      }
    }
    return;
  }
  // Wide operations (barriers over whole devices): sort a copy instead of comparing all pairs.
  std::vector<std::uint64_t> sorted(qubits.begin(), qubits.end());
  std::sort(sorted.begin(), sorted.end());
  const auto dup = std::adjacent_find(sorted.begin(), sorted.end());
  OV_REQUIRE(dup == sorted.end(), "Duplicate qubit index {} in gate {}",
             dup == sorted.end() ? 0 : *dup, display_name(op.kind()));
}

void QuantumDAG::splice(std::uint32_t node, std::span<const std::uint64_t> qubits) {
  for (auto q : qubits) {
    const std::uint32_t out = output_nodes_[q];
    std::uint32_t wire = kNoIndex;
    graph_.for_each_in(out, [&](std::uint32_t e) {
      const auto& w = graph_.edge(e).weight;
      if (wire == kNoIndex && w.kind() == WireType::Kind::Qubit && w.index() == q) wire = e;
    });
    OV_REQUIRE(wire != kNoIndex, "Output node must have incoming qubit wire");
    const std::uint32_t prev = graph_.edge(wire).source;
    graph_.remove_edge(wire);
    graph_.add_edge(prev, node, WireType::qubit(q));
    graph_.add_edge(node, out, WireType::qubit(q));
  }
}

std::uint32_t QuantumDAG::add_op(OpType op, std::span<const std::uint64_t> qubits) {
  return append(QuantumOp(std::move(op), qubits));
}

std::uint32_t QuantumDAG::append(QuantumOp op) {
  check_qubits(op.op_type, op.qubits);
  for (auto c : op.classical_bits) {
    OV_REQUIRE(c < n_cbits_, "Classical bit {} out of range", c);
  }
  const QubitList qubits = op.qubits;
  const std::uint32_t node = add_indexed_node(std::move(op));
  splice(node, qubits);  // cannot fail: the room was reserved
  return node;
}

namespace {

// The variables of one slot, directly or inside its expression, each name once (its first id):
// a variable an expression carries is as much the circuit's as a plain one, or re-binding in
// place and saving would lose it.
void slot_variables(const Parameter& p, std::vector<std::pair<std::string, std::uint64_t>>& out,
                    std::size_t slot_begin) {
  if (p.is_variable()) {
    const auto& v = p.var();
    const auto seen = std::find_if(out.begin() + static_cast<std::ptrdiff_t>(slot_begin), out.end(),
                                   [&](const auto& e) { return e.first == v.name; });
    if (seen == out.end()) out.emplace_back(v.name, v.id);
  } else if (p.kind() == Parameter::Kind::Expr) {
    const ParameterExpr& e = p.expression();
    slot_variables(e.left(), out, slot_begin);
    if (e.binary()) slot_variables(e.right(), out, slot_begin);
  }
}

std::vector<std::pair<std::string, std::uint64_t>> template_variables(const QuantumOp& op) {
  std::vector<std::pair<std::string, std::uint64_t>> names;
  for (const auto& p : op.template_op_type().parameters()) {
    if (!p.is_const()) slot_variables(p, names, names.size());
  }
  return names;
}

}  // namespace

std::uint32_t QuantumDAG::add_indexed_node(QuantumOp op) {
  // Everything that can fail happens before the first change: the names to index (built now),
  // room in the graph (wiring frees one edge per qubit and adds two) and in the index. The
  // index lists template variables, so a re-bound copy stays listed under its own names.
  auto names = template_variables(op);
  graph_.reserve_more(1, op.qubits.size());
  params_.reserve_more(names.size(), names.size());

  // Commit: none of these allocates.
  const std::uint32_t node = graph_.add_node(std::move(op));
  for (auto& [name, id] : names) params_.add(std::move(name), id, node);
  return node;
}

std::uint32_t QuantumDAG::wire(std::uint32_t node, std::uint64_t q, bool incoming) const {
  std::uint32_t found = kNoIndex;
  auto look = [&](std::uint32_t e) {
    const auto& w = graph_.edge(e).weight;
    if (found == kNoIndex && w.kind() == WireType::Kind::Qubit && w.index() == q) found = e;
  };
  if (incoming) {
    graph_.for_each_in(node, look);
  } else {
    graph_.for_each_out(node, look);
  }
  OV_REQUIRE(found != kNoIndex, "node {} has no {} wire of qubit {}", node,
             incoming ? "incoming" : "outgoing", q);
  return found;
}

std::uint32_t QuantumDAG::insert_next_to(std::uint32_t anchor, QuantumOp op, bool before) {
  OV_REQUIRE(graph_.contains(anchor) && !is_boundary_node(anchor), "node {} is not an operation",
             anchor);
  check_qubits(op.op_type, op.qubits);
  const auto& own = graph_[anchor].qubits;
  for (auto q : op.qubits) {
    OV_REQUIRE(std::find(own.begin(), own.end(), q) != own.end(),
               "qubit {} is not a qubit of node {}", q, anchor);
  }
  const QubitList qubits = op.qubits;
  const std::uint32_t node = add_indexed_node(std::move(op));
  for (auto q : qubits) {
    const std::uint32_t edge = wire(anchor, q, before);
    const std::uint32_t other = before ? graph_.edge(edge).source : graph_.edge(edge).target;
    graph_.remove_edge(edge);
    if (before) {
      graph_.add_edge(other, node, WireType::qubit(q));
      graph_.add_edge(node, anchor, WireType::qubit(q));
    } else {
      graph_.add_edge(anchor, node, WireType::qubit(q));
      graph_.add_edge(node, other, WireType::qubit(q));
    }
  }
  return node;
}

std::uint32_t QuantumDAG::insert_before(std::uint32_t anchor, QuantumOp op) {
  return insert_next_to(anchor, std::move(op), true);
}

std::uint32_t QuantumDAG::insert_after(std::uint32_t anchor, QuantumOp op) {
  return insert_next_to(anchor, std::move(op), false);
}

void QuantumDAG::remove_node(std::uint32_t node) {
  OV_REQUIRE(graph_.contains(node) && !is_boundary_node(node), "node {} is not an operation", node);
  const QuantumOp& op = graph_[node];
  for (auto q : op.qubits) {
    const std::uint32_t in = wire(node, q, true), out = wire(node, q, false);
    const std::uint32_t from = graph_.edge(in).source, to = graph_.edge(out).target;
    graph_.remove_edge(in);
    graph_.remove_edge(out);
    graph_.add_edge(from, to, WireType::qubit(q));
  }
  for (const auto& [name, id] : template_variables(op)) params_.remove(name, node);
  graph_.remove_node(node);
}

std::vector<std::uint32_t> QuantumDAG::replace_node(std::uint32_t node,
                                                    std::vector<QuantumOp> ops) {
  std::vector<std::uint32_t> out;
  out.reserve(ops.size());
  for (auto& op : ops) out.push_back(insert_before(node, std::move(op)));
  remove_node(node);
  return out;
}

std::uint32_t QuantumDAG::add_measure(std::uint64_t qubit, std::uint64_t cbit) {
  OV_REQUIRE(qubit < n_qubits_, "Qubit {} out of range", qubit);
  OV_REQUIRE(cbit < n_cbits_, "Classical bit {} out of range", cbit);
  const std::uint64_t wire[1] = {qubit};
  QuantumOp op(OpType(OpKind::Measure), wire);
  op.classical_bits = CbitList{cbit};
  graph_.reserve_more(1, 1);
  const std::uint32_t node = graph_.add_node(std::move(op));
  splice(node, wire);
  return node;
}

bool QuantumDAG::is_boundary_node(std::uint32_t node) const {
  const OpKind k = graph_[node].op_type.kind();
  return k == OpKind::Input || k == OpKind::Output;
}

std::vector<std::uint32_t> QuantumDAG::topological_order() const {
  // Depth-first post-order over the whole graph from every node in index order, children in
  // outgoing-list order; the reversed finish list is the order. Consumers depend on it exactly.
  const std::uint32_t bound = graph_.bound();
  // bit 0 expanded, bit 1 finished, bit 2 boundary (known from the wire tables, so the walk
  // never reads the operations themselves).
  std::vector<std::uint8_t> mark(bound, 0);
  for (auto n : input_nodes_) mark[n] = 4;
  for (auto n : output_nodes_) mark[n] = 4;
  std::vector<std::uint32_t> stack, finish;
  finish.reserve(graph_.node_count());
  for (std::uint32_t start = 0; start < bound; ++start) {
    if ((mark[start] & 1) || !graph_.contains(start)) continue;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::uint32_t n = stack.back();
      if (!(mark[n] & 1)) {
        mark[n] |= 1;
        graph_.for_each_out(n, [&](std::uint32_t e) {
          const std::uint32_t t = graph_.edge(e).target;
          // Nodes expanded but not finished are exactly the current path: an edge back to one
          // of them closes a cycle.
          OV_REQUIRE((mark[t] & 3) != 1, "DAG must be acyclic");
          if (!(mark[t] & 1)) stack.push_back(t);
        });
      } else {
        stack.pop_back();
        if (!(mark[n] & 2)) {
          mark[n] |= 2;
          if (!(mark[n] & 4)) finish.push_back(n);
        }
      }
    }
  }
  std::reverse(finish.begin(), finish.end());
  return finish;
}

bool QuantumDAG::follow_order(std::span<const std::uint32_t> order) {
  // The walk's finish list, reversed, is the preorder of its search tree with each node's
  // children taken last to first. So the tree is read back from `order` as such a preorder:
  // a node hangs under the deepest node of the current path that feeds it (which keeps the
  // most room for the nodes after it), unless an input of a lower qubit feeds it; the walk
  // starts from that input before the current one, so the node begins that input's tree.
  constexpr std::uint32_t kNone = kNoIndex;
  const std::uint32_t bound = graph_.bound();
  // Position in `order`, or kNone; boundary nodes are marked apart without reading them.
  std::vector<std::uint32_t> pos(bound, kNone), parent(bound, kNone), depth(bound, kNone);
  std::vector<std::uint8_t> boundary(bound, 0);
  for (const auto n : input_nodes_) boundary[n] = 1;
  for (const auto n : output_nodes_) boundary[n] = 1;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uint32_t n = order[i];
    if (n >= bound || pos[n] != kNone || boundary[n]) return false;
    pos[n] = static_cast<std::uint32_t>(i);
  }
  // Every operation on a wire leads to an output: with each output's and each listed node's
  // feeds listed (checked as the nodes are read), none is missing.
  for (const auto out : output_nodes_) {
    bool listed = true;
    graph_.for_each_in(out, [&](std::uint32_t e) {
      const std::uint32_t z = graph_.edge(e).source;
      listed = listed && (boundary[z] || pos[z] != kNone);
    });
    if (!listed) return false;
  }
  std::vector<std::uint32_t> path;
  std::uint64_t root = UINT64_MAX;  // qubit of the input whose tree the path is in
  for (std::size_t i = 0; i < order.size(); ++i) {
    if ((i & 0xFFFF) == 0xFFFF) ov::interrupt_point();
    const std::uint32_t x = order[i];
    if (!graph_.contains(x)) return false;
    std::uint64_t lowest_input = UINT64_MAX;
    std::uint32_t deepest = kNone;
    bool feeds_later = false;  // also an unlisted feed, whose position is kNone
    graph_.for_each_in(x, [&](std::uint32_t e) {
      const std::uint32_t z = graph_.edge(e).source;
      if (boundary[z]) {
        lowest_input = std::min<std::uint64_t>(lowest_input, graph_[z].qubits[0]);
      } else if (pos[z] >= i) {
        feeds_later = true;
      } else if (depth[z] != kNone && (deepest == kNone || depth[z] > deepest)) {
        deepest = depth[z];
      }
    });
    if (feeds_later) return false;
    if (lowest_input < root) {
      for (const auto n : path) depth[n] = kNone;
      path.clear();
      root = lowest_input;
      parent[x] = input_nodes_[root];
    } else {
      if (deepest == kNone) return false;
      while (path.size() > deepest + 1) {
        depth[path.back()] = kNone;
        path.pop_back();
      }
      parent[x] = path.back();
    }
    depth[x] = static_cast<std::uint32_t>(path.size());
    path.push_back(x);
  }
  // The walk pushes a node's children in list order and follows the last pushed first: tree
  // children go last, in order, so the last of them is taken first; other children are done
  // by the time they surface.
  std::vector<std::uint32_t> edges, tree;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if ((i & 0xFFFF) == 0xFFFF) ov::interrupt_point();
    const std::uint32_t u = order[i];
    edges.clear();
    tree.clear();
    graph_.for_each_out(u, [&](std::uint32_t e) {
      (parent[graph_.edge(e).target] == u ? tree : edges).push_back(e);
    });
    std::sort(tree.begin(), tree.end(), [&](std::uint32_t a, std::uint32_t b) {
      return pos[graph_.edge(a).target] < pos[graph_.edge(b).target];
    });
    edges.insert(edges.end(), tree.begin(), tree.end());
    graph_.set_out_order(u, edges);
  }
  return true;
}

std::vector<QuantumOp> QuantumDAG::to_instructions() const {
  std::vector<QuantumOp> out;
  const auto order = topological_order();
  out.reserve(order.size());
  for (auto n : order) out.push_back(graph_[n]);
  return out;
}

std::uint64_t QuantumDAG::gate_count() const { return topological_order().size(); }

std::uint64_t QuantumDAG::count_ops_of_type(std::string_view name) const {
  std::uint64_t count = 0;
  for (auto n : topological_order()) {
    if (graph_[n].op_type.name() == name) ++count;
  }
  return count;
}

std::vector<std::uint32_t> QuantumDAG::levels(const std::vector<std::uint32_t>& order) const {
  std::vector<std::uint32_t> level(graph_.bound(), 0);
  for (auto n : order) {
    std::uint32_t best = 0;
    graph_.for_each_in(
        n, [&](std::uint32_t e) { best = std::max(best, level[graph_.edge(e).source]); });
    level[n] = best + 1;
  }
  return level;
}

std::uint64_t QuantumDAG::depth() const {
  const auto order = topological_order();
  const auto level = levels(order);
  std::uint32_t depth = 0;
  for (auto n : order) depth = std::max(depth, level[n]);
  return depth;
}

std::vector<std::vector<std::uint32_t>> QuantumDAG::parallel_layers() const {
  const auto order = topological_order();
  const auto level = levels(order);
  std::vector<std::vector<std::uint32_t>> layers;
  for (auto n : order) {
    if (layers.size() < level[n]) layers.resize(level[n]);
    layers[level[n] - 1].push_back(n);
  }
  return layers;
}

std::vector<std::uint32_t> QuantumDAG::predecessors(std::uint32_t node) const {
  std::vector<std::uint32_t> out;
  graph_.for_each_in(node, [&](std::uint32_t e) {
    const auto s = graph_.edge(e).source;
    if (!is_boundary_node(s)) out.push_back(s);
  });
  return out;
}

std::vector<GateRecord> QuantumDAG::to_gate_records() const {
  std::vector<GateRecord> out;
  for (auto n : topological_order()) {
    const QuantumOp& op = graph_[n];
    const OpKind kind = op.op_type.kind();
    if (kind == OpKind::Barrier) continue;
    GateRecord r{std::string(record_name(kind)), {op.qubits.begin(), op.qubits.end()}, {}};
    if (kind != OpKind::Custom) {
      for (const auto& p : op.op_type.parameters()) r.params.push_back(p.value());
    }
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

bool has_expression(const OpType& op) {
  for (const auto& p : op.parameters()) {
    if (p.kind() == Parameter::Kind::Expr) return true;
  }
  return false;
}

// Binds `values` into the node for good, reached through the index entry of `value`'s variable:
// each slot whose template names a supplied variable is bound from the template (so the values
// passed win over earlier ones), and the template forgets those variables too. The common case
// of one variable among constants reads nothing else and leaves no template.
void bind_node(QuantumOp& op, std::string_view name, double value, const ParamValues& values) {
  const OpType& templ = op.template_op_type();
  // A node listed under several supplied names is bound whole at its first visit; after that
  // its template no longer names them, and the sole variable left may be another one.
  const auto params = templ.parameters();
  if (std::none_of(params.begin(), params.end(),
                   [&](const Parameter& p) { return p.is_variable() && p.var().name == name; })) {
    return;
  }
  if (auto fast = templ.with_sole_variable(value)) {
    op.fix(std::move(*fast));
    return;
  }
  OpType current =
      op.is_rebound() ? op.op_type.rebind_params(templ, values) : templ.bind_params(values);
  op.settle(templ.bind_params(values), std::move(current));
}

}  // namespace

QuantumDAG QuantumDAG::bind(const ParamValues& values) const {
  QuantumDAG copy(*this, WithoutParameters{});
  // Direct variables through the index, in constant time per listed node...
  std::vector<bool> bound(params_.size(), false);
  for (const auto& [name, value] : values.items()) {
    const std::size_t pos = params_.position(name);
    if (pos == ParamIndex::npos) continue;
    bound[pos] = true;
    params_.for_each_node_at(
        pos, [&](std::uint32_t n) { bind_node(copy.graph_[n], name, value, values); });
  }
  // ...and expressions, by a scan that reads only each slot's kind (binding one variable may
  // leave an expression that names others).
  // Binding folds an expression without free variables into a number.
  for (std::uint32_t n = 0; n < copy.graph_.bound(); ++n) {
    if (!copy.graph_.contains(n)) continue;
    QuantumOp& op = copy.graph_[n];
    const OpType& templ = op.template_op_type();
    if (!has_expression(templ) && !has_expression(op.op_type)) continue;
    OpType current =
        op.is_rebound() ? op.op_type.rebind_params(templ, values) : op.op_type.bind_params(values);
    op.settle(templ.bind_params(values), std::move(current));
  }
  copy.params_ = params_.without(bound);
  return copy;
}

void QuantumDAG::update_parameters(const ParamValues& values) {
  for (const auto& [name, value] : values.items()) {
    params_.for_each_node(name, [&](std::uint32_t n) {
      QuantumOp& op = graph_[n];
      const OpType& templ = op.template_op_type();
      auto fast = templ.with_sole_variable(value);
      op.rebind(fast ? std::move(*fast) : templ.bind_params(values));
    });
  }
}

void QuantumDAG::order_parameters(std::span<const std::string> names) {
  params_.move_to_front(names);
}

std::vector<std::string> QuantumDAG::parameter_names() const { return params_.names(); }

}  // namespace ov_ir

namespace ov_ir {

namespace {

// Circuits bound by earlier versions kept each bound variable in the template, with its value in
// the same slot of the current kind. Such a variable is folded into the template as binding does
// now; a slot whose value is not a number stays, and is refused as unlisted.
void fold_unlisted(QuantumOp& op,
                   const std::unordered_map<std::string_view, std::uint64_t>& listed) {
  if (!op.is_rebound()) return;
  const auto templ = op.template_op_type().parameters();
  const auto now = op.op_type.parameters();
  std::vector<std::pair<std::string, double>> fixed;
  for (std::size_t i = 0; i < templ.size() && i < now.size(); ++i) {
    if (templ[i].is_variable() && now[i].is_const() && !listed.contains(templ[i].var().name)) {
      fixed.emplace_back(templ[i].var().name, now[i].const_value());
    }
  }
  if (fixed.empty()) return;
  OpType folded = op.template_op_type().bind_params(ParamValues(std::move(fixed)));
  op.settle(std::move(folded), op.op_type);
}

}  // namespace

QuantumDAG QuantumDAG::from_saved(
    DagGraph graph, std::uint64_t n_qubits, std::uint64_t n_cbits,
    std::span<const std::pair<std::string, std::uint64_t>> variables) {
  if (n_qubits >= (kNoIndex - 1) / 2 || graph.bound() < 2 * n_qubits) {
    throw ov::ValueError("Inconsistent circuit: its boundary nodes are missing");
  }
  QuantumDAG dag(Adopt{}, std::move(graph), n_qubits, n_cbits);
  dag.check_saved();
  dag.input_nodes_.reserve(n_qubits);
  dag.output_nodes_.reserve(n_qubits);
  for (std::uint64_t q = 0; q < n_qubits; ++q) {
    dag.input_nodes_.push_back(static_cast<std::uint32_t>(2 * q));
    dag.output_nodes_.push_back(static_cast<std::uint32_t>(2 * q + 1));
  }
  std::unordered_map<std::string_view, std::uint64_t> ids;
  for (const auto& [name, id] : variables) ids.emplace(name, id);
  // Listing nodes in topological order matches how appends list them; only the names' order
  // and ids are visible, and both come from the saved list.
  for (const auto n : dag.topological_order()) {
    fold_unlisted(dag.graph_[n], ids);
    for (const auto& p : dag.graph_[n].template_op_type().parameters()) {
      if (p.is_const()) continue;
      std::vector<std::pair<std::string, std::uint64_t>> names;
      slot_variables(p, names, 0);
      for (auto& [name, id] : names) {
        const auto it = ids.find(name);
        // Forms saved before expressions' variables were indexed do not list them.
        if (it == ids.end() && p.is_variable()) {
          throw ov::ValueError(
              fmt::format("Inconsistent circuit: variable '{}' is not listed", name));
        }
        dag.params_.reserve_more(1, 1);
        dag.params_.add(std::move(name), it == ids.end() ? id : it->second, n);
      }
    }
  }
  std::vector<std::string> names;
  names.reserve(variables.size());
  for (const auto& [name, id] : variables) names.push_back(name);
  dag.params_.move_to_front(names);
  return dag;
}

void QuantumDAG::check_saved() const {
  const auto bad = [](std::string_view why, std::uint32_t node) {
    throw ov::ValueError(fmt::format("Inconsistent circuit: node {} {}", node, why));
  };
  const std::uint32_t bound = graph_.bound();
  std::vector<std::uint32_t> indegree(bound, 0);
  std::vector<std::uint64_t> wires, labels;
  for (std::uint32_t n = 0; n < bound; ++n) {
    if (!graph_.contains(n)) {
      if (n < 2 * n_qubits_) bad("is a boundary node but missing", n);
      continue;
    }
    if ((n & 0xFFF) == 0xFFF) ov::interrupt_point();
    const QuantumOp& op = graph_[n];
    const OpKind kind = op.op_type.kind();
    const bool boundary = n < 2 * n_qubits_;
    const bool is_input = boundary && n % 2 == 0;
    if (boundary) {
      if (kind != (is_input ? OpKind::Input : OpKind::Output) || op.qubits.size() != 1 ||
          op.qubits[0] != n / 2 || !op.classical_bits.empty() || op.is_rebound()) {
        bad("is not the boundary of its qubit", n);
      }
    } else if (kind == OpKind::Input || kind == OpKind::Output) {
      bad("is a boundary node inside the circuit", n);
    }
    wires.assign(op.qubits.begin(), op.qubits.end());
    std::sort(wires.begin(), wires.end());
    if (!wires.empty() && wires.back() >= n_qubits_) bad("names a qubit out of range", n);
    if (std::adjacent_find(wires.begin(), wires.end()) != wires.end())
      bad("names a qubit twice", n);
    for (const auto c : op.classical_bits) {
      if (c >= n_cbits_) bad("names a classical bit out of range", n);
    }
    // One edge in and one out per qubit, each on that qubit's wire; none into an input or out
    // of an output.
    for (const bool incoming : {true, false}) {
      labels.clear();
      const auto collect = [&](std::uint32_t e) {
        const WireType w = graph_.edge(e).weight;
        if (w.kind() != WireType::Kind::Qubit) bad("has an edge that is not a qubit wire", n);
        labels.push_back(w.index());
      };
      if (incoming) {
        graph_.for_each_in(n, collect);
      } else {
        graph_.for_each_out(n, collect);
      }
      std::sort(labels.begin(), labels.end());
      const bool none = incoming ? (boundary && is_input) : (boundary && !is_input);
      if (none ? !labels.empty() : labels != wires) bad("is not joined to its qubits' wires", n);
    }
    graph_.for_each_out(n, [&](std::uint32_t e) { ++indegree[graph_.edge(e).target]; });
  }
  // Kahn's count: every node is reached only if there is no cycle.
  std::vector<std::uint32_t> ready;
  for (std::uint32_t n = 0; n < bound; ++n) {
    if (graph_.contains(n) && indegree[n] == 0) ready.push_back(n);
  }
  std::size_t reached = 0;
  while (!ready.empty()) {
    const std::uint32_t n = ready.back();
    ready.pop_back();
    ++reached;
    graph_.for_each_out(n, [&](std::uint32_t e) {
      if (--indegree[graph_.edge(e).target] == 0) ready.push_back(graph_.edge(e).target);
    });
  }
  if (reached != graph_.node_count()) throw ov::ValueError("Inconsistent circuit: a cycle");
}

}  // namespace ov_ir
