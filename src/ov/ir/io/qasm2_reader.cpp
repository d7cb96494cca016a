// OpenQASM 2 reader: one forward scan, line by line, with plain string handling.
#include "ov/ir/io/qasm2_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "ov/common/errors.h"
#include "ov/ir/io/angle_expr.h"
#include "ov/ir/io/qasm_text.h"

namespace ov_ir {
namespace {

using namespace qasm_text;

// ---- the reader ----

// Gate names of the reader. Case folding is ASCII-only: the one non-ASCII letter whose lower
// case is ASCII (KELVIN SIGN -> k) appears in no name here, so the lookup is the same.
const std::unordered_map<std::string_view, OpKind>& qasm2_names() {
  static const std::unordered_map<std::string_view, OpKind> table = {
      {"h", OpKind::H},         {"x", OpKind::X},
      {"y", OpKind::Y},         {"z", OpKind::Z},
      {"s", OpKind::S},         {"sdg", OpKind::Sdg},
      {"t", OpKind::T},         {"tdg", OpKind::Tdg},
      {"sx", OpKind::SX},       {"sxdg", OpKind::SXdg},
      {"id", OpKind::Id},       {"rx", OpKind::Rx},
      {"ry", OpKind::Ry},       {"rz", OpKind::Rz},
      {"r1", OpKind::R1},       {"p", OpKind::P},
      {"u1", OpKind::P},        {"u", OpKind::U},
      {"u3", OpKind::U},        {"cx", OpKind::CNOT},
      {"cnot", OpKind::CNOT},   {"cz", OpKind::CZ},
      {"cy", OpKind::CY},       {"swap", OpKind::SWAP},
      {"iswap", OpKind::ISWAP}, {"ecr", OpKind::ECR},
      {"rzz", OpKind::Rzz},     {"rxx", OpKind::Rxx},
      {"ryy", OpKind::Ryy},     {"crx", OpKind::CRx},
      {"crz", OpKind::CRz},     {"cp", OpKind::CP},
      {"cphase", OpKind::CP},   {"cr1", OpKind::CP},
      {"ccx", OpKind::CCX},     {"toffoli", OpKind::CCX},
      {"cswap", OpKind::CSWAP}, {"barrier", OpKind::Barrier},
      {"reset", OpKind::Reset}, {"measure", OpKind::Measure},
  };
  return table;
}

// The scan keeps only the last declaration's operations and builds the DAG once at the end,
// so files that redeclare large registers pay for one allocation, not one per declaration.
using Register = QasmProgram;

std::string shorten(std::string_view s) {
  return s.size() <= 40 ? std::string(s) : std::string(s.substr(0, 37)) + "...";
}

[[noreturn]] void fail_line(std::size_t line, std::string_view what) {
  throw ov::ValueError(fmt::format("Could not parse QASM line {}: {}", line, what));
}

// Maps one operand index to its DAG qubit (the reader mirrors indices: k -> n-1-k).
std::optional<std::uint64_t> operand_qubit(std::string_view index_text, std::uint64_t n,
                                           std::size_t line, const char* what) {
  std::uint64_t k = 0;
  switch (read_index(index_text, k)) {
    case IndexRead::NotIndex:
      return std::nullopt;  // not a plain index: skipped
    case IndexRead::Overflow:
      k = UINT64_MAX;
      [[fallthrough]];
    case IndexRead::Ok:
      if (k >= n) {
        fail_line(line, fmt::format("{} index {} is outside the register of size {}", what,
                                    shorten(index_text), n));
      }
      return n - 1 - k;
  }
  return std::nullopt;
}

void read_measure(Register& reg, std::string_view operands, std::size_t line) {
  const std::size_t arrow = operands.find("->");
  const std::string_view qside =
      arrow == std::string_view::npos ? operands : operands.substr(0, arrow);
  const auto qtext = bracket_text(qside, 0);
  if (!qtext) return;  // whole-register form
  const auto q = operand_qubit(*qtext, reg.n_qubits, line, "qubit");
  if (!q) return;
  std::uint64_t bit = *q;
  if (arrow != std::string_view::npos) {
    if (const auto ctext = bracket_text(operands.substr(arrow + 2), 0)) {
      if (const auto c = operand_qubit(*ctext, reg.n_qubits, line, "classical bit")) bit = *c;
    }
  }
  const std::uint64_t wire[1] = {*q};
  reg.ops.push_back(QasmOp{OpKind::Measure, {}, QubitList(std::span(wire)), bit});
}

void read_gate(Register& reg, OpKind kind, const QasmStatement& st, std::size_t line,
               std::vector<std::uint64_t>& qubits) {
  qubits.clear();
  std::size_t from = 0, next = 0;
  while (const auto text = bracket_text(st.operands, from, &next)) {
    from = next;
    if (const auto q = operand_qubit(*text, reg.n_qubits, line, "qubit")) qubits.push_back(*q);
  }
  if (qubits.empty()) return;  // whole-register or unreadable operands
  const std::uint32_t arity = kind_arity(kind);
  if (kind != OpKind::Barrier && arity != qubits.size()) {
    fail_line(line, fmt::format("'{}' acts on {} qubit(s), got {}", st.name, arity, qubits.size()));
  }
  const auto duplicate = [&](std::uint64_t q) {
    fail_line(line, fmt::format("qubit index {} is named twice", reg.n_qubits - 1 - q));
  };
  if (qubits.size() <= 8) {
    for (std::size_t i = 0; i < qubits.size(); ++i) {
      for (std::size_t j = i + 1; j < qubits.size(); ++j) {
        if (qubits[i] == qubits[j]) duplicate(qubits[i]);
      }
    }
  } else {
    // Barriers can name many qubits; sort a copy instead of comparing every pair.
    std::vector<std::uint64_t> sorted = qubits;
    std::sort(sorted.begin(), sorted.end());
    if (const auto dup = std::adjacent_find(sorted.begin(), sorted.end()); dup != sorted.end()) {
      duplicate(*dup);
    }
  }
  QasmOp& op = reg.ops.emplace_back(QasmOp{kind, {}, QubitList(std::span(qubits)), 0});
  std::copy_n(st.params.begin(), std::min<std::size_t>(st.params.size(), 3), op.angles.begin());
}
}  // namespace

std::optional<std::uint64_t> parse_bracket_size(std::string_view text) {
  const auto inner = bracket_text(text, 0);
  std::uint64_t v = 0;
  if (!inner || read_index(*inner, v) != IndexRead::Ok) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> parse_first_bracket_index(std::string_view text) {
  return parse_bracket_size(text);
}

std::optional<QasmStatement> split_qasm2_line(std::string_view st) {
  QasmStatement out;
  const std::size_t open = st.find('(');
  if (open != std::string_view::npos) {
    const std::size_t close = st.rfind(')');
    if (close == std::string_view::npos || close < open) return std::nullopt;
    out.name = ascii_lower(trim(st.substr(0, open)));
    std::string_view params = st.substr(open + 1, close - open - 1);
    while (true) {
      const std::size_t comma = params.find(',');
      out.params.push_back(eval_param(params.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      params.remove_prefix(comma + 1);
    }
    out.operands = trim(st.substr(close + 1));
    return out;
  }
  std::size_t i = 0;
  while (i < st.size() && space_at(st, i) == 0) ++i;
  if (i == st.size()) return std::nullopt;  // a bare word
  out.name = ascii_lower(st.substr(0, i));
  out.operands = trim(st.substr(i));
  return out;
}

QasmProgram scan_qasm2(std::string_view text) {
  std::optional<Register> reg;
  const auto& names = qasm2_names();
  std::vector<std::uint64_t> scratch;
  // Roughly one operation per line; reserving avoids moving every operation as the list grows.
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  std::size_t line_no = 0;
  for (std::size_t pos = 0; pos <= text.size();) {
    ++line_no;
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty()) continue;
    if ((line.size() >= 2 && line.starts_with("//")) || line.starts_with("OPENQASM") ||
        line.starts_with("include")) {
      continue;
    }
    if (line.starts_with("qreg") || line.starts_with("qubit[")) {
      const auto n = parse_bracket_size(line);
      if (n) {
        reg.emplace();
        reg->n_qubits = *n;
        // A statement takes at least six bytes, which bounds the guess for files of blank lines.
        reg->ops.reserve(std::min(lines - line_no, (text.size() - std::min(pos, text.size())) / 6));
      } else {
        reg.reset();
      }
      continue;
    }
    if (!reg) continue;
    while (!line.empty() && line.back() == ';') line.remove_suffix(1);
    const auto st = split_qasm2_line(trim(line));
    if (!st) continue;
    const auto it = names.find(st->name);
    if (it == names.end()) continue;
    if (it->second == OpKind::Measure) {
      read_measure(*reg, st->operands, line_no);
    } else {
      read_gate(*reg, it->second, *st, line_no, scratch);
    }
  }
  if (!reg) throw ov::ValueError("Could not parse QASM: no qubit declaration found");
  return std::move(*reg);
}

QuantumDAG QasmProgram::to_dag() const {
  QuantumDAG dag(n_qubits, n_qubits);
  // One node per operation, and each wire it joins adds one edge net; growing the graph once
  // avoids moving every node as it fills.
  std::size_t wires = 0;
  for (const auto& op : ops) wires += op.qubits.size();
  dag.graph().reserve(2 * n_qubits + ops.size(), n_qubits + wires);
  for (const auto& op : ops) {
    if (op.kind == OpKind::Measure) {
      dag.add_measure(op.qubits[0], op.cbit);
    } else {
      const std::array<Parameter, 3> angles = {Parameter::constant(op.angles[0]),
                                               Parameter::constant(op.angles[1]),
                                               Parameter::constant(op.angles[2])};
      dag.add_op(OpType(op.kind, angles), op.qubits);
    }
  }
  return dag;
}

}  // namespace ov_ir
