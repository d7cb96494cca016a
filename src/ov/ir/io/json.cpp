// JSON circuit format: the records from and to a QuantumDAG, and the pretty writer (the reader
// is json_reader.cpp).
#include "ov/ir/io/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <iterator>
#include <unordered_map>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/ir/io/json_flat.h"
#include "ov/ir/io/param_text.h"

namespace ov_ir {
namespace {

// ---- writer helpers ----

// One slot as its pair (value, name): a variable by its template's name, with the value an
// update gave it (then flagged as set) or 0.0 while free; a constant by its value. An expression
// keeps its text beside the pair, which holds its value where it has one (flagged as set when
// the template still names free variables), so readers that know only the pair still read.
void write_param(const Parameter& templ, const Parameter& now, SerializedOp& e) {
  const auto value = now.try_evaluate();
  const bool expr = templ.kind() == Parameter::Kind::Expr;
  const bool set = value && (templ.is_variable() || (expr && !templ.try_evaluate()));
  // JSON has no NaN: beside its text an expression's own NaN is left out, so the entry reads.
  e.params.push_back(expr && !set && value && std::isnan(*value) ? 0.0 : value.value_or(0.0));
  e.param_exprs.push_back(expr ? parameter_text(templ) : std::string());
  e.param_names.push_back(templ.is_variable() ? templ.var().name : std::string());
  e.param_bound.push_back(set);
}

// The pretty form for this one fixed schema, written straight into a buffer: two spaces per
// level, one member or element per line, `[]` for an empty array. A general DOM-then-dump pass
// costs several times more, most of it in allocating and freeing the tree.
class JsonWriter {
 public:
  explicit JsonWriter(std::size_t entries) { out_.reserve(entries * 200 + 256); }
  void open(char bracket) {
    out_.push_back(bracket);
    ++depth_;
    first_ = true;
  }
  void close(char bracket) {
    --depth_;
    newline();
    out_.push_back(bracket);
    first_ = false;
  }
  // Starts the next member or element of the open object or array.
  void item() {
    if (!first_) out_.push_back(',');
    first_ = false;
    newline();
  }
  void key(std::string_view k) {
    item();
    string(k);
    put(": ");
  }
  template <typename Range, typename F>
  void array(const Range& items, F&& write) {
    if (std::empty(items)) {
      put("[]");
      return;
    }
    open('[');
    for (const auto& v : items) {
      item();
      write(v);
    }
    close(']');
  }
  void number(std::uint64_t v) {
    char buf[24];
    put(std::string_view(buf, std::to_chars(buf, buf + sizeof buf, v).ptr));
  }
  void number(double v) {
    // JSON has no spelling for NaN; an infinity is a number past the double range, which
    // readers (ours, Python's, JavaScript's) take as infinity.
    if (std::isnan(v)) {
      put("null");
      return;
    }
    if (std::isinf(v)) {
      put(v > 0 ? "1e999" : "-1e999");
      return;
    }
    // Shortest form that reads back exactly, marked as a float when it looks integral.
    char buf[40];
    const std::string_view written(buf, fmt::format_to(buf, "{}", v));
    put(written);
    if (written.find_first_of(".e") == std::string_view::npos) put(".0");
  }
  void string(std::string_view s) {
    out_.push_back('"');
    for (const char c : s) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out_.push_back('\\');
        out_.push_back(c);
      } else if (u < 0x20) {
        static constexpr char kShort[] = "btn\0fr";
        if (u >= 8 && u <= 13 && u != 11) {
          out_.push_back('\\');
          out_.push_back(kShort[u - 8]);
        } else {
          fmt::format_to(std::back_inserter(out_), "\\u{:04x}", u);
        }
      } else {
        out_.push_back(c);
      }
    }
    out_.push_back('"');
  }
  void boolean(bool v) { put(v ? "true" : "false"); }
  void optional_string(const std::optional<std::string>& s) {
    if (s) {
      string(*s);
    } else {
      put("null");
    }
  }
  std::string text() const { return std::string(out_.data(), out_.size()); }

 private:
  void put(std::string_view s) { out_.append(s.data(), s.data() + s.size()); }
  void newline() {
    out_.push_back('\n');
    for (std::uint32_t i = 0; i < depth_; ++i) put("  ");
  }
  fmt::memory_buffer out_;
  std::uint32_t depth_ = 0;
  bool first_ = true;
};

// ---- records to DAG ----

[[noreturn]] void fail_entry(std::size_t index, std::string_view what) {
  throw ov::ValueError(fmt::format("Invalid instruction {}: {}", index, what));
}

const std::unordered_map<std::string_view, OpKind>& json_names() {
  static const std::unordered_map<std::string_view, OpKind> table = [] {
    std::unordered_map<std::string_view, OpKind> t;
    for (int k = 0; k <= static_cast<int>(OpKind::CSWAP); ++k) {
      const auto kind = static_cast<OpKind>(k);
      t.emplace(kind == OpKind::ISWAP ? "iSWAP" : display_name(kind), kind);
    }
    t.emplace("Measure", OpKind::Measure);
    t.emplace("Barrier", OpKind::Barrier);
    t.emplace("Reset", OpKind::Reset);
    return t;
  }();
  return table;
}

Parameter read_param(std::span<const double> values, std::span<const std::string_view> names,
                     std::span<const std::string_view> exprs, std::size_t i, std::size_t index) {
  if (i < exprs.size() && !exprs[i].empty()) {
    try {
      return parse_parameter_text(exprs[i]);
    } catch (const ov::ValueError& e) {
      fail_entry(index, e.what());
    }
  }
  if (i < names.size() && !names[i].empty()) return Parameter::variable(std::string(names[i]), 0);
  return Parameter::constant(i < values.size() ? values[i] : 0.0);
}

// The slot's current value when the entry flags its variable (or expression) as set.
std::optional<Parameter> read_set_value(std::span<const double> values,
                                        std::span<const std::uint8_t> bound, const Parameter& p,
                                        std::size_t i) {
  if (i >= bound.size() || !bound[i] || p.is_const()) return std::nullopt;
  return Parameter::constant(i < values.size() ? values[i] : 0.0);
}

GateMatrix read_matrix(const std::vector<std::vector<cdouble>>& rows, std::size_t index) {
  const std::size_t m = rows.size();
  const std::size_t k = m ? rows[0].size() : 0;
  if (m == 0 || m != k || !std::has_single_bit(m)) {
    fail_entry(
        index,
        fmt::format("Unitary matrix must be square with power-of-2 dimension, got {}x{}", m, k));
  }
  GateMatrix g;
  g.dim = m;
  g.data.reserve(m * m);
  for (const auto& row : rows) {
    if (row.size() != m) fail_entry(index, "Unitary matrix rows differ in length");
    g.data.insert(g.data.end(), row.begin(), row.end());
  }
  return g;
}

// The operation an entry stands for, its variables set where the entry says so; nullopt for an
// entry that is skipped.
std::optional<QuantumOp> entry_op(const FlatCircuit& c, const FlatOp& e, std::size_t index) {
  const auto values = c.params_of(e);
  const auto names = c.names_of(e);
  const auto bound = c.bound_of(e);
  const auto exprs = c.exprs_of(e);
  const auto qubits = c.qubits_of(e);
  bool set = false;
  // Slot i as first given (a variable or a constant) and as it stands.
  const auto slot = [&](std::size_t i, Parameter& first, Parameter& current) {
    first = read_param(values, names, exprs, i, index);
    const auto v = read_set_value(values, bound, first, i);
    set = set || v.has_value();
    current = v ? *v : first;
  };
  const auto& table = json_names();
  if (const auto it = table.find(e.op_type); it != table.end()) {
    std::array<Parameter, 3> params, now;
    const std::uint32_t n = kind_param_count(it->second);
    for (std::uint32_t i = 0; i < n; ++i) slot(i, params[i], now[i]);
    QuantumOp op(OpType(it->second, std::span<const Parameter>(params.data(), n)), qubits);
    if (set) op.rebind(OpType(it->second, std::span<const Parameter>(now.data(), n)));
    return op;
  }
  if (e.op_type == "MeasureAll") return QuantumOp(OpType(OpKind::MeasureAll), qubits);
  if (e.op_type == "UNITARY") {
    if (e.matrix < 0) return std::nullopt;
    return QuantumOp(OpType::unitary(read_matrix(c.matrices[e.matrix], index)), qubits);
  }
  // A built-in kind under another spelling (`rx`, `Input`) is a mistake, not a custom gate:
  // custom gates are exactly the names the gate-sequence table does not know.
  if (gate_kind_from_record_name(e.op_type, {}).kind() != OpKind::Custom) return std::nullopt;
  const std::size_t n = std::max({values.size(), names.size(), exprs.size()});
  std::vector<Parameter> params(n), now(n);
  for (std::size_t i = 0; i < n; ++i) slot(i, params[i], now[i]);
  QuantumOp op(OpType::custom(std::string(e.op_type), std::move(params)), qubits);
  if (set) op.rebind(OpType::custom(std::string(e.op_type), std::move(now)));
  return op;
}

void check_entry(std::span<const std::uint64_t> qubits, std::span<const std::uint64_t> cbits,
                 std::size_t index, std::uint64_t n_qubits, std::uint64_t n_cbits) {
  for (const auto q : qubits) {
    if (q >= n_qubits) {
      fail_entry(index, fmt::format("qubit {} out of range (circuit has {} qubits)", q, n_qubits));
    }
  }
  const auto duplicate = [&](std::uint64_t q) {
    fail_entry(index, fmt::format("qubit {} is named twice", q));
  };
  if (qubits.size() <= 8) {
    for (std::size_t a = 0; a < qubits.size(); ++a) {
      for (std::size_t b = a + 1; b < qubits.size(); ++b) {
        if (qubits[a] == qubits[b]) duplicate(std::min(qubits[a], qubits[b]));
      }
    }
  } else {
    // Barriers can name many qubits; sort a copy instead of comparing every pair.
    std::vector<std::uint64_t> sorted(qubits.begin(), qubits.end());
    std::sort(sorted.begin(), sorted.end());
    if (const auto dup = std::adjacent_find(sorted.begin(), sorted.end()); dup != sorted.end()) {
      duplicate(*dup);
    }
  }
  if (cbits.empty()) return;
  if (qubits.empty()) fail_entry(index, "classical bits given without a qubit to measure");
  for (const auto c : cbits) {
    if (c >= n_cbits) {
      fail_entry(index, fmt::format("classical bit {} out of range (circuit has {} classical bits)",
                                    c, n_cbits));
    }
  }
}

}  // namespace

SerializedCircuit SerializedCircuit::from_dag(const QuantumDAG& dag) {
  SerializedCircuit c;
  c.n_qubits = dag.n_qubits();
  c.n_cbits = dag.n_cbits();
  const auto& graph = dag.graph();
  const auto order = dag.topological_order();
  c.instructions.reserve(order.size());
  for (const auto n : order) {
    const QuantumOp& node = graph[n];
    SerializedOp& e = c.instructions.emplace_back();
    e.op_type = node.op_type.name();
    e.qubits.assign(node.qubits.begin(), node.qubits.end());
    e.classical_bits.assign(node.classical_bits.begin(), node.classical_bits.end());
    const auto templ = node.template_op_type().parameters();
    const auto now = node.op_type.parameters();
    for (std::size_t i = 0; i < now.size(); ++i) {
      write_param(i < templ.size() ? templ[i] : now[i], now[i], e);
    }
    // Written only where an update set a variable, so other documents stay as they were.
    if (std::find(e.param_bound.begin(), e.param_bound.end(), true) == e.param_bound.end()) {
      e.param_bound.clear();
    }
    if (std::all_of(e.param_exprs.begin(), e.param_exprs.end(),
                    [](const std::string& t) { return t.empty(); })) {
      e.param_exprs.clear();
    }
    if (node.op_type.kind() == OpKind::Unitary) {
      const GateMatrix& m = node.op_type.unitary_matrix();
      auto& rows = e.matrix.emplace(m.dim);
      for (std::uint64_t r = 0; r < m.dim; ++r) {
        rows[r].assign(m.data.begin() + r * m.dim, m.data.begin() + (r + 1) * m.dim);
      }
    }
  }
  c.metadata = {dag.metadata().name, dag.metadata().target_backend,
                dag.metadata().optimization_level};
  c.parameters = dag.parameter_names();
  return c;
}

std::string SerializedCircuit::to_json() const {
  JsonWriter w(instructions.size());
  w.open('{');
  w.key("n_qubits");
  w.number(n_qubits);
  w.key("n_cbits");
  w.number(n_cbits);
  w.key("instructions");
  w.open('[');
  for (const auto& e : instructions) {
    w.item();
    w.open('{');
    w.key("op_type");
    w.string(e.op_type);
    w.key("qubits");
    w.array(e.qubits, [&](std::uint64_t v) { w.number(v); });
    w.key("classical_bits");
    w.array(e.classical_bits, [&](std::uint64_t v) { w.number(v); });
    w.key("params");
    w.array(e.params, [&](double v) { w.number(v); });
    w.key("param_names");
    w.array(e.param_names, [&](const std::string& v) { w.string(v); });
    if (!e.param_bound.empty()) {
      w.key("param_bound");
      w.array(e.param_bound, [&](bool v) { w.boolean(v); });
    }
    if (!e.param_exprs.empty()) {
      w.key("param_exprs");
      w.array(e.param_exprs, [&](const std::string& v) { w.string(v); });
    }
    if (e.matrix) {
      w.key("matrix");
      w.array(*e.matrix, [&](const std::vector<cdouble>& row) {
        w.array(row, [&](cdouble z) {
          w.array(std::array<double, 2>{z.real(), z.imag()}, [&](double v) { w.number(v); });
        });
      });
    }
    w.close('}');
  }
  w.close(']');
  w.key("metadata");
  w.open('{');
  w.key("name");
  w.optional_string(metadata.name);
  w.key("target_backend");
  w.optional_string(metadata.target_backend);
  w.key("optimization_level");
  w.number(std::uint64_t{metadata.optimization_level});
  w.close('}');
  w.key("parameters");
  w.array(parameters, [&](const std::string& v) { w.string(v); });
  w.close('}');
  return w.text();
}

QuantumDAG FlatCircuit::to_dag() const {
  QuantumDAG dag(n_qubits, n_cbits);
  dag.metadata() = {metadata.name, metadata.target_backend, metadata.optimization_level};
  // Growing the graph once avoids moving every node as it fills: one node per entry (or per
  // classical bit) and one edge per wire it joins, beyond the qubits' own.
  std::size_t nodes = 0, wires = 0;
  for (const FlatOp& e : ops) {
    const std::size_t copies = std::max<std::size_t>(1, e.n_cbits);
    nodes += copies;
    wires += copies * (e.n_cbits == 0 ? e.n_qubits : 1);
  }
  dag.graph().reserve(2 * n_qubits + nodes, n_qubits + wires);
  std::vector<std::uint32_t> order;
  order.reserve(nodes);
  std::vector<QuantumOp> unwired;  // operations on no qubit
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if ((i & 0xFFF) == 0xFFF) ov::interrupt_point();
    const FlatOp& e = ops[i];
    auto op = entry_op(*this, e, i);
    if (!op) continue;
    const auto q = qubits_of(e);
    const auto c = cbits_of(e);
    check_entry(q, c, i, n_qubits, n_cbits);
    if (!c.empty()) {
      // Classical bits turn any recognised entry into measurements of its first qubit.
      for (const auto bit : c) order.push_back(dag.add_measure(q[0], bit));
    } else if (q.empty()) {
      unwired.push_back(std::move(*op));
    } else {
      order.push_back(dag.append(std::move(*op)));
    }
  }
  // An operation on no qubit is a walk of its own, which the order meets after every wire and
  // by decreasing node index (written first means added last).
  for (auto it = unwired.rbegin(); it != unwired.rend(); ++it) dag.append(std::move(*it));
  // The written order is the order of the circuit that was saved; the same order read back
  // keeps a saved text stable through loading and saving again.
  dag.follow_order(order);
  // Reading follows the written (topological) order, which can meet the variables in another
  // order than they were first added; the document's own list restores it.
  dag.order_parameters(parameters);
  return dag;
}

SerializedCircuit FlatCircuit::to_records() const {
  SerializedCircuit out;
  out.n_qubits = n_qubits;
  out.n_cbits = n_cbits;
  out.metadata = metadata;
  out.parameters = parameters;
  out.instructions.reserve(ops.size());
  for (const FlatOp& e : ops) {
    SerializedOp& r = out.instructions.emplace_back();
    r.op_type = e.op_type;
    r.qubits.assign(qubits_of(e).begin(), qubits_of(e).end());
    r.classical_bits.assign(cbits_of(e).begin(), cbits_of(e).end());
    r.params.assign(params_of(e).begin(), params_of(e).end());
    for (const auto name : names_of(e)) r.param_names.emplace_back(name);
    r.param_bound.assign(bound_of(e).begin(), bound_of(e).end());
    for (const auto text : exprs_of(e)) r.param_exprs.emplace_back(text);
    if (e.matrix >= 0) r.matrix = matrices[e.matrix];
  }
  return out;
}

FlatCircuit FlatCircuit::view_of(const SerializedCircuit& records) {
  FlatCircuit c;
  c.n_qubits = records.n_qubits;
  c.n_cbits = records.n_cbits;
  c.metadata = records.metadata;
  c.parameters = records.parameters;
  c.ops.reserve(records.instructions.size());
  for (const SerializedOp& r : records.instructions) {
    FlatOp& e = c.ops.emplace_back();
    e.op_type = r.op_type;
    e.qubits = c.qubits.size();
    e.n_qubits = r.qubits.size();
    c.qubits.insert(c.qubits.end(), r.qubits.begin(), r.qubits.end());
    e.cbits = c.cbits.size();
    e.n_cbits = r.classical_bits.size();
    c.cbits.insert(c.cbits.end(), r.classical_bits.begin(), r.classical_bits.end());
    e.params = c.params.size();
    e.n_params = r.params.size();
    c.params.insert(c.params.end(), r.params.begin(), r.params.end());
    e.names = c.names.size();
    e.n_names = r.param_names.size();
    for (const auto& name : r.param_names) c.names.emplace_back(name);
    e.bound = c.bound.size();
    e.n_bound = r.param_bound.size();
    c.bound.insert(c.bound.end(), r.param_bound.begin(), r.param_bound.end());
    e.exprs = c.exprs.size();
    e.n_exprs = r.param_exprs.size();
    for (const auto& text : r.param_exprs) c.exprs.emplace_back(text);
    if (r.matrix) {
      e.matrix = static_cast<std::ptrdiff_t>(c.matrices.size());
      c.matrices.push_back(*r.matrix);
    }
  }
  return c;
}

QuantumDAG SerializedCircuit::to_dag() const { return FlatCircuit::view_of(*this).to_dag(); }

SerializedCircuit SerializedCircuit::from_json(std::string_view text) {
  SerializedCircuit out;
  read_json(text, [&](const FlatCircuit& c) { out = c.to_records(); });
  return out;
}

QuantumDAG from_json(std::string_view text) {
  std::optional<QuantumDAG> dag;
  read_json(text, [&](const FlatCircuit& c) { dag.emplace(c.to_dag()); });
  return std::move(*dag);
}

}  // namespace ov_ir
