// JSON circuit format: a streaming reader that fills the records straight from parser events
// (with line and column for every error) and a pretty writer.
#include "ov/ir/io/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "ov/common/errors.h"

namespace ov_ir {
namespace {

using nlohmann::ordered_json;

// ---- writer helpers ----

void write_param(const Parameter& p, std::vector<double>& values, std::vector<std::string>& names) {
  switch (p.kind()) {
    case Parameter::Kind::Const:
      values.push_back(p.const_value());
      names.emplace_back();
      break;
    case Parameter::Kind::Variable:
      values.push_back(0.0);
      names.push_back(p.var().name);
      break;
    case Parameter::Kind::Expr:
      // Only the value of an expression is kept; with free variables it has none.
      values.push_back(p.try_evaluate().value_or(0.0));
      names.emplace_back();
      break;
  }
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
    if (!std::isfinite(v)) {
      put("null");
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

// ---- reader: input that counts lines and columns as the parser consumes it ----

struct Position {
  std::uint64_t line = 1;
  std::uint64_t column = 0;
};

class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, Position* pos) : p_(p), pos_(pos) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    if (*p_ == '\n') {
      ++pos_->line;
      pos_->column = 0;
    } else {
      ++pos_->column;
    }
    ++p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

 private:
  const char* p_ = nullptr;
  Position* pos_ = nullptr;
};

// What the next value must be.
enum class Want : std::uint8_t {
  Root,
  Circuit,
  Ops,
  Op,
  Meta,
  U64,
  U8,
  F64,
  Str,
  OptStr,
  U64List,
  F64List,
  StrList,
  Matrix,
  Row,
  Pair,
  Skip,
};

struct FieldSpec {
  std::string_view key;
  Want want;
  bool required;
};

constexpr FieldSpec kCircuitFields[] = {{"n_qubits", Want::U64, true},
                                        {"n_cbits", Want::U64, true},
                                        {"instructions", Want::Ops, true},
                                        {"metadata", Want::Meta, false},
                                        {"parameters", Want::StrList, false}};
constexpr FieldSpec kOpFields[] = {{"op_type", Want::Str, true},
                                   {"qubits", Want::U64List, true},
                                   {"classical_bits", Want::U64List, false},
                                   {"params", Want::F64List, true},
                                   {"param_names", Want::StrList, false},
                                   {"matrix", Want::Matrix, false}};
constexpr FieldSpec kMetaFields[] = {{"name", Want::OptStr, false},
                                     {"target_backend", Want::OptStr, false},
                                     {"optimization_level", Want::U8, false}};

struct RecordSpec {
  std::span<const FieldSpec> fields;
  std::string_view expected;
  std::size_t array_len;  // members in the array form (`matrix` has none)
  std::size_t array_min;  // elements the array form needs: up to the last required member
};

const RecordSpec& record_spec(Want w) {
  static const RecordSpec circuit{kCircuitFields, "struct SerializedCircuit", 5, 3};
  static const RecordSpec op{kOpFields, "struct SerializedOp", 5, 4};
  static const RecordSpec meta{kMetaFields, "struct SerializedMetadata", 3, 0};
  return w == Want::Circuit ? circuit : w == Want::Op ? op : meta;
}

std::string_view expected_text(Want w) {
  switch (w) {
    case Want::Root:
    case Want::Circuit:
      return "struct SerializedCircuit";
    case Want::Op:
      return "struct SerializedOp";
    case Want::Meta:
      return "struct SerializedMetadata";
    case Want::U64:
      return "u64";
    case Want::U8:
      return "u8";
    case Want::F64:
      return "f64";
    case Want::Str:
    case Want::OptStr:
      return "a string";
    case Want::Pair:
      return "a pair [re, im]";
    default:
      return "a sequence";
  }
}

std::string quoted_excerpt(const std::string& s) {
  if (s.size() <= 60) return fmt::format("\"{}\"", s);
  return fmt::format("\"{}...\"", s.substr(0, 57));
}

struct Frame {
  Want kind;
  bool array_form = false;
  int field = -1;          // records: the member whose value comes next; -1 skips it
  std::uint32_t seen = 0;  // records in object form: members already given
  std::uint64_t count = 0;
  Want owner = Want::Root;  // lists: the record and member they fill
  int owner_field = 0;
};

// Receives parser events and fills a SerializedCircuit. Nesting is tracked on a heap stack
// that never grows past the format's own depth; unknown members are skipped by a counter.
class Reader {
 public:
  using number_integer_t = ordered_json::number_integer_t;
  using number_unsigned_t = ordered_json::number_unsigned_t;
  using number_float_t = ordered_json::number_float_t;
  using string_t = ordered_json::string_t;
  using binary_t = ordered_json::binary_t;

  Reader(SerializedCircuit& out, const Position& pos) : out_(out), pos_(pos) {
    stack_.push_back(Frame{Want::Root});
  }

  bool null() {
    if (skipping()) return true;
    const Want w = expected();
    if (w == Want::F64) {
      store_f64(NAN);  // the writer's spelling of a non-finite value
    } else if (w == Want::OptStr) {
      store_optstr(std::nullopt);
    } else if (w != Want::Skip) {
      invalid_type("null", w);
    }
    return value_done();
  }
  bool boolean(bool v) {
    if (skipping()) return true;
    const Want w = expected();
    if (w != Want::Skip) invalid_type(fmt::format("boolean `{}`", v), w);
    return value_done();
  }
  bool number_integer(number_integer_t v) {
    if (skipping()) return true;
    const Want w = expected();
    if (w == Want::F64) {
      store_f64(static_cast<double>(v));
    } else if (w == Want::U64 || w == Want::U8) {
      fail(fmt::format("invalid value: integer `{}`, expected {}", v, expected_text(w)));
    } else if (w != Want::Skip) {
      invalid_type(fmt::format("integer `{}`", v), w);
    }
    return value_done();
  }
  bool number_unsigned(number_unsigned_t v) {
    if (skipping()) return true;
    const Want w = expected();
    if (w == Want::F64) {
      store_f64(static_cast<double>(v));
    } else if (w == Want::U64) {
      store_u64(v);
    } else if (w == Want::U8) {
      if (v > 255) fail(fmt::format("invalid value: integer `{}`, expected u8", v));
      out_.metadata.optimization_level = static_cast<std::uint8_t>(v);
    } else if (w != Want::Skip) {
      invalid_type(fmt::format("integer `{}`", v), w);
    }
    return value_done();
  }
  bool number_float(number_float_t v, const string_t&) {
    if (skipping()) return true;
    const Want w = expected();
    if (w == Want::F64) {
      store_f64(v);
    } else if (w != Want::Skip) {
      invalid_type(fmt::format("floating point `{}`", v), w);
    }
    return value_done();
  }
  bool string(string_t& v) {
    if (skipping()) return true;
    const Want w = expected();
    if (w == Want::Str) {
      store_str(v);
    } else if (w == Want::OptStr) {
      store_optstr(std::move(v));
    } else if (w != Want::Skip) {
      invalid_type(fmt::format("string {}", quoted_excerpt(v)), w);
    }
    return value_done();
  }
  bool binary(binary_t&) { return value_done(); }  // not produced by the JSON parser

  bool start_object(std::size_t) { return start(false); }
  bool start_array(std::size_t) { return start(true); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool key(string_t& k) {
    if (skipping()) return true;
    Frame& f = stack_.back();
    const auto& fields = record_spec(f.kind).fields;
    f.field = -1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != k) continue;
      if (f.seen & (1u << i)) fail(fmt::format("duplicate field `{}`", k));
      f.seen |= 1u << i;
      f.field = static_cast<int>(i);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // The library's text is "[json.exception.KIND.N] parse error at line L, column C:
    // description" or "[json.exception.KIND.N] description"; keep the description and report
    // the position the same way as ours.
    std::string_view what = ex.what();
    if (const std::size_t tag = what.find("] "); tag != std::string_view::npos) {
      what.remove_prefix(tag + 2);
    }
    if (what.starts_with("parse error")) {
      if (const std::size_t colon = what.find(": "); colon != std::string_view::npos) {
        what.remove_prefix(colon + 2);
      }
    }
    fail(std::string(what));
  }

 private:
  [[noreturn]] void fail(const std::string& description) const {
    throw ov::ValueError(
        fmt::format("{} at line {} column {}", description, pos_.line, pos_.column));
  }
  [[noreturn]] void invalid_type(const std::string& found, Want w) const {
    fail(fmt::format("invalid type: {}, expected {}", found, expected_text(w)));
  }

  bool skipping() const { return skip_depth_ > 0; }

  Want expected() const {
    const Frame& f = stack_.back();
    switch (f.kind) {
      case Want::Root:
        return Want::Circuit;
      case Want::Circuit:
      case Want::Op:
      case Want::Meta:
        return f.field < 0 ? Want::Skip : record_spec(f.kind).fields[f.field].want;
      case Want::Ops:
        return Want::Op;
      case Want::U64List:
        return Want::U64;
      case Want::F64List:
        return Want::F64;
      case Want::StrList:
        return Want::Str;
      case Want::Matrix:
        return Want::Row;
      case Want::Row:
        return Want::Pair;
      case Want::Pair:
        return Want::F64;
      default:
        return Want::Skip;
    }
  }

  SerializedOp& op() { return out_.instructions.back(); }

  void store_u64(std::uint64_t v) {
    Frame& f = stack_.back();
    if (f.kind == Want::Circuit) {
      (f.field == 0 ? out_.n_qubits : out_.n_cbits) = v;
    } else {  // a list of qubits or classical bits
      (f.owner_field == 1 ? op().qubits : op().classical_bits).push_back(v);
    }
  }
  void store_f64(double v) {
    Frame& f = stack_.back();
    if (f.kind == Want::Pair) {
      if (f.count < 2) pair_[f.count] = v;
    } else {
      op().params.push_back(v);
    }
  }
  void store_str(string_t& v) {
    Frame& f = stack_.back();
    if (f.kind == Want::Op) {
      op().op_type = std::move(v);
    } else if (f.owner == Want::Op) {
      op().param_names.push_back(std::move(v));
    } else {
      out_.parameters.push_back(std::move(v));  // only orders the variables found in the entries
    }
  }
  void store_optstr(std::optional<std::string> v) {
    (stack_.back().field == 0 ? out_.metadata.name : out_.metadata.target_backend) = std::move(v);
  }

  bool start(bool is_array) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    const Want w = expected();
    if (w == Want::Skip) {
      skip_depth_ = 1;
      return true;
    }
    const bool record = w == Want::Circuit || w == Want::Op || w == Want::Meta;
    if (!record && !is_array) invalid_type("map", w);
    if (!record && w != Want::Ops && w != Want::U64List && w != Want::F64List &&
        w != Want::StrList && w != Want::Matrix && w != Want::Row && w != Want::Pair) {
      invalid_type("sequence", w);
    }
    const Frame& parent = stack_.back();
    Frame f{w};
    f.array_form = is_array;
    f.field = record && is_array ? 0 : -1;
    f.owner = parent.kind;
    f.owner_field = parent.field;
    if (w == Want::Op) out_.instructions.emplace_back();
    if (w == Want::Matrix) op().matrix.emplace();
    if (w == Want::Row) op().matrix->emplace_back();
    stack_.push_back(f);
    return true;
  }

  bool end() {
    if (skip_depth_ > 0) {
      if (--skip_depth_ == 0) return value_done();
      return true;
    }
    const Frame f = stack_.back();
    if (f.kind == Want::Circuit || f.kind == Want::Op || f.kind == Want::Meta) {
      const RecordSpec& layout = record_spec(f.kind);
      if (f.array_form) {
        if (f.count < layout.array_min || f.count > layout.array_len) {
          fail(fmt::format("invalid length {}, expected {} with {} elements", f.count,
                           layout.expected, layout.array_len));
        }
      } else {
        for (std::size_t i = 0; i < layout.fields.size(); ++i) {
          if (layout.fields[i].required && !(f.seen & (1u << i))) {
            fail(fmt::format("missing field `{}`", layout.fields[i].key));
          }
        }
      }
    } else if (f.kind == Want::Pair) {
      if (f.count != 2) fail(fmt::format("invalid length {}, expected a pair [re, im]", f.count));
      op().matrix->back().emplace_back(pair_[0], pair_[1]);
    }
    stack_.pop_back();
    return value_done();
  }

  // One value of the frame on top is complete.
  bool value_done() {
    Frame& f = stack_.back();
    ++f.count;
    if (f.kind == Want::Circuit || f.kind == Want::Op || f.kind == Want::Meta) {
      // The array form takes members by position; extra elements are skipped and counted.
      const std::size_t n = record_spec(f.kind).array_len;
      f.field = f.array_form && f.count < n ? static_cast<int>(f.count) : -1;
    }
    return true;
  }

  SerializedCircuit& out_;
  const Position& pos_;
  std::vector<Frame> stack_;
  std::uint64_t skip_depth_ = 0;
  double pair_[2] = {0.0, 0.0};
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

Parameter read_param(const SerializedOp& e, std::size_t i) {
  if (i < e.param_names.size() && !e.param_names[i].empty()) {
    return Parameter::variable(e.param_names[i], 0);
  }
  return Parameter::constant(i < e.params.size() ? e.params[i] : 0.0);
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

// The kind an entry stands for, or nullopt for an entry that is skipped.
std::optional<OpType> entry_kind(const SerializedOp& e, std::size_t index) {
  const auto& names = json_names();
  if (const auto it = names.find(e.op_type); it != names.end()) {
    std::array<Parameter, 3> params;
    const std::uint32_t n = kind_param_count(it->second);
    for (std::uint32_t i = 0; i < n; ++i) params[i] = read_param(e, i);
    return OpType(it->second, std::span<const Parameter>(params.data(), n));
  }
  if (e.op_type == "MeasureAll") return OpType(OpKind::MeasureAll);
  if (e.op_type == "UNITARY") {
    if (!e.matrix) return std::nullopt;
    return OpType::unitary(read_matrix(*e.matrix, index));
  }
  // A built-in kind under another spelling (`rx`, `Input`) is a mistake, not a custom gate:
  // custom gates are exactly the names the gate-sequence table does not know.
  if (gate_kind_from_record_name(e.op_type, {}).kind() != OpKind::Custom) return std::nullopt;
  std::vector<Parameter> params;
  const std::size_t n = std::max(e.params.size(), e.param_names.size());
  params.reserve(n);
  for (std::size_t i = 0; i < n; ++i) params.push_back(read_param(e, i));
  return OpType::custom(e.op_type, std::move(params));
}

void check_entry(const SerializedOp& e, std::size_t index, std::uint64_t n_qubits,
                 std::uint64_t n_cbits) {
  for (const auto q : e.qubits) {
    if (q >= n_qubits) {
      fail_entry(index, fmt::format("qubit {} out of range (circuit has {} qubits)", q, n_qubits));
    }
  }
  std::vector<std::uint64_t> sorted = e.qubits;
  std::sort(sorted.begin(), sorted.end());
  if (const auto dup = std::adjacent_find(sorted.begin(), sorted.end()); dup != sorted.end()) {
    fail_entry(index, fmt::format("qubit {} is named twice", *dup));
  }
  if (e.classical_bits.empty()) return;
  if (e.qubits.empty()) fail_entry(index, "classical bits given without a qubit to measure");
  for (const auto c : e.classical_bits) {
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
    for (const auto& p : node.op_type.parameters()) write_param(p, e.params, e.param_names);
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

SerializedCircuit SerializedCircuit::from_json(std::string_view text) {
  SerializedCircuit out;
  Position pos;
  Reader reader(out, pos);
  ordered_json::sax_parse(CountingIterator(text.data(), &pos),
                          CountingIterator(text.data() + text.size(), &pos), &reader);
  return out;
}

QuantumDAG SerializedCircuit::to_dag() const {
  QuantumDAG dag(n_qubits, n_cbits);
  dag.metadata() = {metadata.name, metadata.target_backend, metadata.optimization_level};
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    const SerializedOp& e = instructions[i];
    auto op = entry_kind(e, i);
    if (!op) continue;
    check_entry(e, i, n_qubits, n_cbits);
    if (e.classical_bits.empty()) {
      dag.add_op(std::move(*op), e.qubits);
    } else {
      // Classical bits turn any recognised entry into measurements of its first qubit.
      for (const auto c : e.classical_bits) dag.add_measure(e.qubits[0], c);
    }
  }
  // Reading follows the written (topological) order, which can meet the variables in another
  // order than they were first added; the document's own list restores it.
  dag.order_parameters(parameters);
  return dag;
}

}  // namespace ov_ir
