// OpenQASM 3 writer: standard-library spellings, definitions for the gates it lacks, and angles
// that read back exactly.
#include "ov/ir/io/qasm3_writer.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

#include "ov/common/errors.h"

namespace ov_ir {

// NaN and the infinities get spelled names here; write_op refuses such angles before writing them,
// so in its output these names appear only inside its error message.
std::string format_angle(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Fixed notation without a precision is the shortest form that reads back exactly; the
  // smallest subnormal needs about 330 characters.
  char buf[512];
  // Fixed notation with no precision gives the shortest digits that read back to the same double,
  // never an exponent: 0.1 gives "0.1" and 1e20 gives "100000000000000000000".
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

namespace {

// Appends the bytes unchanged, with no format parsing, so braces in definitions or names are
// copied as they are.
void put(fmt::memory_buffer& out, std::string_view s) { out.append(s.data(), s.data() + s.size()); }

// How one operation kind is written: the statement name and how many of the node's qubits are
// printed.
struct Spelling {
  std::string_view name;  // empty: no faithful spelling, written as a comment
  std::uint32_t operands;
  bool defined;  // needs a gate definition (absent from the standard library)
};

// R1 and P share the spelling "p". Barrier and Measure reach the default but are written by
// write_op before it asks. The kinds flagged as needing a definition are exactly the six that
// definition() covers.
Spelling spelling(OpKind k) {
  switch (k) {
    case OpKind::H:
      return {"h", 1, false};
    case OpKind::X:
      return {"x", 1, false};
    case OpKind::Y:
      return {"y", 1, false};
    case OpKind::Z:
      return {"z", 1, false};
    case OpKind::S:
      return {"s", 1, false};
    case OpKind::Sdg:
      return {"sdg", 1, false};
    case OpKind::T:
      return {"t", 1, false};
    case OpKind::Tdg:
      return {"tdg", 1, false};
    case OpKind::SX:
      return {"sx", 1, false};
    case OpKind::SXdg:
      return {"sxdg", 1, true};
    case OpKind::Id:
      return {"id", 1, false};
    case OpKind::Rx:
      return {"rx", 1, false};
    case OpKind::Ry:
      return {"ry", 1, false};
    case OpKind::Rz:
      return {"rz", 1, false};
    case OpKind::R1:
      return {"p", 1, false};
    case OpKind::U:
      return {"U", 1, false};
    case OpKind::P:
      return {"p", 1, false};
    case OpKind::CNOT:
      return {"cx", 2, false};
    case OpKind::CZ:
      return {"cz", 2, false};
    case OpKind::CY:
      return {"cy", 2, false};
    case OpKind::SWAP:
      return {"swap", 2, false};
    case OpKind::ISWAP:
      return {"iswap", 2, true};
    case OpKind::ECR:
      return {"ecr", 2, true};
    case OpKind::Rzz:
      return {"rzz", 2, true};
    case OpKind::Rxx:
      return {"rxx", 2, true};
    case OpKind::Ryy:
      return {"ryy", 2, true};
    case OpKind::CRx:
      return {"crx", 2, false};
    case OpKind::CRz:
      return {"crz", 2, false};
    case OpKind::CP:
      return {"cp", 2, false};
    case OpKind::CCX:
      return {"ccx", 3, false};
    case OpKind::CSWAP:
      return {"cswap", 3, false};
    case OpKind::Reset:
      return {"reset", 1, false};
    default:
      return {"", 0, false};
  }
}

// Definitions of the kinds the standard library lacks, exact to the global phase.
std::string_view definition(OpKind k) {
  // Called only for kinds that write_op marked as used, and once per kind.
  switch (k) {
    case OpKind::SXdg:
      return "gate sxdg a { s a; h a; s a; gphase(-pi/4); }\n";
    case OpKind::ISWAP:
      return "gate iswap a, b { s a; s b; h a; cx a, b; cx b, a; h b; }\n";
    case OpKind::ECR:
      return "gate ecr a, b { s a; sx b; cx a, b; x a; gphase(-pi/4); }\n";
    case OpKind::Rzz:
      return "gate rzz(theta) a, b { cx a, b; rz(theta) b; cx a, b; }\n";
    case OpKind::Rxx:
      return "gate rxx(theta) a, b { h a; h b; cx a, b; rz(theta) b; cx a, b; h a; h b; }\n";
    case OpKind::Ryy:
      return "gate ryy(theta) a, b { rx(pi/2) a; rx(pi/2) b; cx a, b; rz(theta) b; cx a, b; "
             "rx(-pi/2) a; rx(-pi/2) b; }\n";
    default:
      return "";
  }
}

// Writes one statement for a DAG node using its own qubit and bit indices on registers q and c.
// Every kind flagged as needing a definition is recorded in used, so the header can include that
// definition.
void write_op(fmt::memory_buffer& out, const QuantumOp& node, std::array<bool, kNumOpKinds>& used) {
  const auto& op = node.op_type;
  const OpKind k = op.kind();
  const auto q = [&](std::uint32_t i) { return node.qubits[i]; };
  if (k == OpKind::Barrier) {
    fmt::format_to(std::back_inserter(out), "barrier;\n");
    return;
  }
  // Only the first qubit and first bit are written. A Measure holding no qubits falls through to
  // spelling(), finds no name, and becomes a comment.
  if (k == OpKind::Measure && !node.qubits.empty()) {
    if (!node.classical_bits.empty()) {
      fmt::format_to(std::back_inserter(out), "c[{}] = measure q[{}];\n", node.classical_bits[0],
                     q(0));
    } else {
      fmt::format_to(std::back_inserter(out), "measure q[{}];\n", q(0));
    }
    return;
  }
  const Spelling sp = spelling(k);
  // A kind without a spelling, or one holding fewer qubits than its spelling needs.
  if (sp.name.empty() || node.qubits.size() < sp.operands) {
    fmt::format_to(std::back_inserter(out), "// {}\n", display_name(k));
    return;
  }
  const auto params = op.parameters();
  // The checked values are kept, so the text written below uses exactly the angles that passed the
  // finiteness test.
  double angles[3];
  for (std::size_t i = 0; i < params.size(); ++i) {
    angles[i] = params[i].value();
    // The language has no literal for NaN or an infinity, and such a gate has no matrix to
    // spell another way: refused rather than written as text no reader takes.
    if (!std::isfinite(angles[i])) {
      std::string on;
      for (std::uint32_t j = 0; j < sp.operands; ++j)
        on += fmt::format("{}q[{}]", j ? ", " : "", q(j));
      throw ov::ValueError(
          fmt::format("Cannot export gate {} on {} to OpenQASM 3: its angle {} is not finite",
                      sp.name, on, format_angle(angles[i])));
    }
  }
  // Marked only after every angle has passed, since a refused gate throws before it is written.
  if (sp.defined) used[static_cast<std::size_t>(k)] = true;
  put(out, sp.name);
  if (!params.empty()) {
    out.push_back('(');
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (i) put(out, ", ");
      put(out, format_angle(angles[i]));
    }
    out.push_back(')');
  }
  // Only the first sp.operands qubits are printed; any further qubits held by the node are not
  // written.
  for (std::uint32_t i = 0; i < sp.operands; ++i) {
    fmt::format_to(std::back_inserter(out), "{}q[{}]", i ? ", " : " ", q(i));
  }
  put(out, ";\n");
}

}  // namespace

// The body is built first because the set of definitions it needs is known only after every node
// has been visited. The header is then written with those definitions in OpKind order.
std::string to_qasm3(const QuantumDAG& dag) {
  fmt::memory_buffer body;
  std::array<bool, kNumOpKinds> used{};
  const auto& graph = dag.graph();
  for (const auto n : dag.topological_order()) write_op(body, graph[n], used);

  fmt::memory_buffer out;
  put(out, "OPENQASM 3.0;\ninclude \"stdgates.inc\";\n");
  for (std::size_t k = 0; k < used.size(); ++k) {
    if (used[k]) put(out, definition(static_cast<OpKind>(k)));
  }
  fmt::format_to(std::back_inserter(out), "qubit[{}] q;\n", dag.n_qubits());
  // A circuit without classical bits declares no bit register; only measurements that hold a bit
  // refer to c.
  if (dag.n_cbits() != 0) fmt::format_to(std::back_inserter(out), "bit[{}] c;\n", dag.n_cbits());
  out.push_back('\n');
  out.append(body.data(), body.data() + body.size());
  return fmt::to_string(out);
}

}  // namespace ov_ir
