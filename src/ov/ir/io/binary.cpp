// Binary saving form of QuantumDAG and GateSequence.
#include "ov/ir/io/binary.h"

#include <bit>

#include "ov/common/interrupt.h"

namespace ov_ir {
namespace {

// Tag byte written before each saved parameter; load_param switches on these same numbers, so
// changing them makes earlier saved data unreadable.
enum class ParamTag : std::uint8_t { Const = 0, Variable = 1, Expr = 2 };

// Expressions are trees read recursively; a bound on the depth keeps damaged data from
// exhausting the stack (no pass builds trees anywhere near this deep).
constexpr int kMaxExprDepth = 2000;

// Writes a parameter tree in pre-order: tag, then the payload; an expression writes its op byte,
// then its left operand, then its right operand only when the op is binary. load_param reads in
// exactly this order.
void save_param(ov::ByteWriter& w, const Parameter& p) {
  switch (p.kind()) {
    case Parameter::Kind::Const:
      w.u8(static_cast<std::uint8_t>(ParamTag::Const));
      w.f64(p.const_value());
      break;
    case Parameter::Kind::Variable:
      w.u8(static_cast<std::uint8_t>(ParamTag::Variable));
      w.text(p.var().name);
      w.u64(p.var().id);
      break;
    case Parameter::Kind::Expr: {
      const ParameterExpr& e = p.expression();
      w.u8(static_cast<std::uint8_t>(ParamTag::Expr));
      w.u8(static_cast<std::uint8_t>(e.op()));
      save_param(w, e.left());
      if (e.binary()) save_param(w, e.right());
      break;
    }
  }
}

// Each nested expression adds one to depth, so a tree deeper than kMaxExprDepth fails before the
// recursion grows further.
Parameter load_param(ov::ByteReader& r, int depth = 0) {
  if (depth > kMaxExprDepth) r.fail("expression nested too deeply");
  switch (r.u8()) {
    case static_cast<std::uint8_t>(ParamTag::Const):
      return Parameter::constant(r.f64());
    case static_cast<std::uint8_t>(ParamTag::Variable): {
      // The name is read into a local first because the order in which function arguments are
      // evaluated is unspecified, and the text must come before the id.
      std::string name = r.text();
      return Parameter::variable(std::move(name), r.u64());
    }
    case static_cast<std::uint8_t>(ParamTag::Expr): {
      const std::uint8_t op = r.u8();
      // Op bytes above Exp are refused, so Exp must stay the highest op value.
      if (op > static_cast<std::uint8_t>(ParameterExpr::Op::Exp)) r.fail("unknown expression");
      const auto kind = static_cast<ParameterExpr::Op>(op);
      Parameter a = load_param(r, depth + 1);
      ParameterExpr e(kind, std::move(a));
      // The unary form is built first only to ask binary(); the right operand is then read after
      // the left, matching save_param.
      if (e.binary()) e = ParameterExpr(kind, e.left(), load_param(r, depth + 1));
      return Parameter::expr(std::move(e));
    }
    default:
      r.fail("unknown parameter kind");
  }
}

void save_params(ov::ByteWriter& w, std::span<const Parameter> params) {
  w.u64(params.size());
  for (const auto& p : params) save_param(w, p);
}

std::vector<Parameter> load_params(ov::ByteReader& r) {
  // The argument to count is the least number of bytes one entry occupies: tag 1 plus f64 8.
  std::vector<Parameter> out(r.count(9));  // a constant takes 9 bytes, the least of any kind
  for (auto& p : out) p = load_param(r);
  return out;
}

void save_matrix(ov::ByteWriter& w, const GateMatrix& m) {
  w.u64(m.dim);
  for (const cdouble z : m.data) {
    w.f64(z.real());
    w.f64(z.imag());
  }
}

GateMatrix load_matrix(ov::ByteReader& r) {
  const std::uint64_t dim = r.u64();
  // The dimension must be a nonzero power of two no larger than 32768, e.g. 4 for two qubits; then
  // dim * dim is at most 2^30, and each entry takes 16 bytes, two f64.
  if (dim == 0 || !std::has_single_bit(dim) || dim > (1u << 15)) r.fail("bad matrix dimension");
  GateMatrix m;
  m.dim = dim;
  m.data.resize(r.expect(dim * dim, 16));
  for (auto& z : m.data) {
    // The real part goes into a local so it is read before the imaginary part, whatever the
    // argument evaluation order.
    const double re = r.f64();
    z = cdouble(re, r.f64());
  }
  return m;
}

// The kind byte comes first, then a payload chosen by kind: name and parameters for Custom, the
// matrix for Unitary, and only parameters otherwise.
void save_op_type(ov::ByteWriter& w, const OpType& op) {
  w.u8(static_cast<std::uint8_t>(op.kind()));
  if (op.kind() == OpKind::Custom) {
    w.text(op.custom_name());
    save_params(w, op.parameters());
  } else if (op.kind() == OpKind::Unitary) {
    save_matrix(w, op.unitary_matrix());
  } else {
    save_params(w, op.parameters());
  }
}

OpType load_op_type(ov::ByteReader& r) {
  const std::uint8_t k = r.u8();
  // A custom gate takes any parameter count, but a built-in kind must carry exactly
  // kind_param_count of them; for example, an Rz carrying two parameters is refused.
  if (k >= kNumOpKinds) r.fail("unknown operation kind");
  const auto kind = static_cast<OpKind>(k);
  if (kind == OpKind::Custom) {
    std::string name = r.text();
    return OpType::custom(std::move(name), load_params(r));
  }
  if (kind == OpKind::Unitary) return OpType::unitary(load_matrix(r));
  const auto params = load_params(r);
  if (params.size() != kind_param_count(kind)) r.fail("wrong number of parameters");
  return OpType(kind, params);
}

// A count followed by each value as u64; it serves both qubit lists and classical-bit lists.
template <typename List>
void save_indices(ov::ByteWriter& w, const List& list) {
  w.u64(list.size());
  for (const auto v : list) w.u64(v);
}

std::vector<std::uint64_t> load_indices(ov::ByteReader& r) {
  // Each index takes at least one byte, hence count(1).
  std::vector<std::uint64_t> out(r.count(1));
  for (auto& v : out) v = r.u64();
  return out;
}

// A flag byte of 0 or 1, then the text only when present; on loading, any flag above 1 is refused.
void save_optional_text(ov::ByteWriter& w, const std::optional<std::string>& s) {
  w.u8(s.has_value());
  if (s) w.text(*s);
}

std::optional<std::string> load_optional_text(ov::ByteReader& r) {
  const std::uint8_t present = r.u8();
  if (present > 1) r.fail("bad flag");
  if (present == 0) return std::nullopt;
  return r.text();
}

// Links are written one above their value so that "none" is the one-byte 0.
void save_link(ov::ByteWriter& w, std::uint32_t link) {
  // kNoIndex becomes 0 and index k becomes k + 1, so link 0 is written as 1 and link 5 as 6.
  w.u64(link == kNoIndex ? 0 : std::uint64_t{link} + 1);
}

std::uint32_t load_link(ov::ByteReader& r) {
  const std::uint64_t v = r.u64();
  // Only values below kNoIndex are accepted: 0 decodes to kNoIndex and v to v - 1.
  if (v >= kNoIndex) r.fail("link out of range");
  return v == 0 ? kNoIndex : static_cast<std::uint32_t>(v - 1);
}

// The type as it stands comes first, then the template type only when the op was rebound.
void save_op(ov::ByteWriter& w, const QuantumOp& op) {
  w.u8(op.is_rebound());
  save_op_type(w, op.op_type);
  if (op.is_rebound()) save_op_type(w, op.template_op_type());
  save_indices(w, op.qubits);
  save_indices(w, op.classical_bits);
}

QuantumOp load_op(ov::ByteReader& r) {
  const std::uint8_t rebound = r.u8();
  if (rebound > 1) r.fail("bad flag");
  OpType current = load_op_type(r);
  std::optional<OpType> first;
  if (rebound) first = load_op_type(r);
  const auto qubits = load_indices(r);
  // A rebound op is built from its first type and then rebound to the current one, so
  // template_op_type() returns the same type it did before saving.
  QuantumOp op(first ? std::move(*first) : std::move(current), qubits);
  if (rebound) op.rebind(std::move(current));
  op.classical_bits = CbitList(load_indices(r));
  return op;
}

}  // namespace

// The graph is written slot by slot with its links, not as an instruction list: rebuilding by
// appends gives the same wires but can give another topological order, and every consumer
// (simulation, compilation, records) follows that order.
void save(ov::ByteWriter& w, const QuantumDAG& dag) {
  // Writes the header, metadata, variable (name, id) pairs, every node and edge slot including
  // free ones, and finally both free-list heads, so slot indices and links come back unchanged.
  w.u64(dag.n_qubits());
  w.u64(dag.n_cbits());
  save_optional_text(w, dag.metadata().name);
  save_optional_text(w, dag.metadata().target_backend);
  w.u8(dag.metadata().optimization_level);
  const auto variables = dag.parameters().ids();
  w.u64(variables.size());
  for (const auto& [name, id] : variables) {
    w.text(name);
    w.u64(id);
  }
  const DagGraph& g = dag.graph();
  const auto& nodes = g.node_slots();
  w.u64(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Checks for an interrupt every 4096 slots, at i = 4095, 8191 and so on.
    if ((i & 0xFFF) == 0xFFF) ov::interrupt_point();
    const auto& n = nodes[i];
    // A live slot writes its op and the heads of its out and in lists; a free slot writes only its
    // next_free link.
    w.u8(n.weight.has_value());
    if (n.weight) {
      save_op(w, *n.weight);
      save_link(w, n.first_out);
      save_link(w, n.first_in);
    } else {
      save_link(w, n.next_free);
    }
  }
  const auto& edges = g.edge_slots();
  w.u64(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if ((i & 0xFFF) == 0xFFF) ov::interrupt_point();
    const auto& e = edges[i];
    save_link(w, e.source);
    // A free edge slot has source kNoIndex and skips its target and weight; both list links are
    // written for every slot.
    if (e.source != kNoIndex) {
      save_link(w, e.target);
      w.u64(e.weight.bits());
    }
    save_link(w, e.next_out);
    save_link(w, e.next_in);
  }
  save_link(w, g.free_node_head());
  save_link(w, g.free_edge_head());
}

QuantumDAG load_dag(ov::ByteReader& r) {
  const std::uint64_t n_qubits = r.u64();
  const std::uint64_t n_cbits = r.u64();
  CircuitMetadata meta;
  meta.name = load_optional_text(r);
  meta.target_backend = load_optional_text(r);
  meta.optimization_level = r.u8();
  std::vector<std::pair<std::string, std::uint64_t>> variables(r.count(2));
  for (auto& [name, id] : variables) {
    name = r.text();
    id = r.u64();
  }
  const std::uint64_t n_nodes = r.count(2);  // a flag and a link at least
  std::vector<DagGraph::Node> nodes;
  nodes.reserve(n_nodes);
  for (std::uint64_t i = 0; i < n_nodes; ++i) {
    if ((i & 0xFFF) == 0xFFF) ov::interrupt_point();
    const std::uint8_t live = r.u8();
    if (live > 1) r.fail("bad flag");
    auto& n = nodes.emplace_back();
    if (live) {
      n.weight.emplace(load_op(r));
      n.first_out = load_link(r);
      n.first_in = load_link(r);
    } else {
      n.next_free = load_link(r);
    }
  }
  std::vector<DagGraph::Edge> edges(r.count(3));
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if ((i & 0xFFF) == 0xFFF) ov::interrupt_point();
    auto& e = edges[i];
    e.source = load_link(r);
    if (e.source != kNoIndex) {
      e.target = load_link(r);
      e.weight = WireType::from_bits(r.u64());
    }
    e.next_out = load_link(r);
    e.next_in = load_link(r);
  }
  const std::uint32_t free_node = load_link(r);
  const std::uint32_t free_edge = load_link(r);
  // from_slots returns nothing when the links contradict each other; per the tests, from_saved
  // then throws ValueError on a cycle or a qubit count that does not match the boundary nodes.
  auto graph = DagGraph::from_slots(std::move(nodes), std::move(edges), free_node, free_edge);
  if (!graph) r.fail("inconsistent graph links");
  QuantumDAG dag = QuantumDAG::from_saved(std::move(*graph), n_qubits, n_cbits, variables);
  // The metadata is set after from_saved, on the finished DAG.
  dag.metadata() = std::move(meta);
  return dag;
}

// Each entry writes its name, its qubits, its angles as plain f64, then a flag and a matrix when a
// unitary is present.
void save(ov::ByteWriter& w, const GateSequence& seq) {
  w.u64(seq.n_qubits());
  w.u64(seq.n_cbits());
  w.u64(seq.size());
  for (std::uint64_t i = 0; i < seq.size(); ++i) {
    if ((i & 0xFFF) == 0xFFF) ov::interrupt_point();
    w.text(seq.name(i));
    save_indices(w, seq.qubits(i));
    const auto params = seq.params(i);
    w.u64(params.size());
    for (const double p : params) w.f64(p);
    const GateMatrix* m = seq.unitary(i);
    w.u8(m != nullptr);
    if (m) save_matrix(w, *m);
  }
}

GateSequence load_gate_sequence(ov::ByteReader& r) {
  const std::uint64_t n_qubits = r.u64();
  const std::uint64_t n_cbits = r.u64();
  GateSequence seq(n_qubits, n_cbits);
  // n is the entry count; each entry takes at least 4 bytes, one each for its name, qubit count,
  // parameter count and flag.
  const std::uint64_t n = r.count(4);  // name, qubits, parameters and flag at least
  for (std::uint64_t i = 0; i < n; ++i) {
    if ((i & 0xFFF) == 0xFFF) ov::interrupt_point();
    std::string name = r.text();
    const auto qubits = load_indices(r);
    std::vector<double> params(r.count(8));
    for (auto& p : params) p = r.f64();
    const std::uint8_t has_matrix = r.u8();
    if (has_matrix > 1) r.fail("bad flag");
    if (has_matrix) {
      // A matrix is accepted only on an entry named "UNITARY" with no angles; such an entry goes
      // through add_unitary, and every other entry goes through push.
      if (name != "UNITARY" || !params.empty())
        r.fail("a matrix on an entry that is not a unitary");
      seq.add_unitary(qubits, load_matrix(r));
    } else {
      seq.push(std::move(name), qubits, params);
    }
  }
  return seq;
}

}  // namespace ov_ir
