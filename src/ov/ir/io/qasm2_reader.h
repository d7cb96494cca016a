// The line-oriented OpenQASM 2 reader: a program is scanned into operations on one register,
// then built into a QuantumDAG.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov/ir/circuit/dag.h"

namespace ov_ir {

// One operation read: its kind with constant angles, DAG qubits, and a measurement's bit.
struct QasmOp {
  OpKind kind;
  std::array<double, 3> angles;
  QubitList qubits;
  std::uint64_t cbit;
};

// What the reader keeps of a program: the last register declared and the operations on it,
// in file order.
struct QasmProgram {
  std::uint64_t n_qubits = 0;
  std::vector<QasmOp> ops;
  // MemoryError for a register the machine cannot hold.
  QuantumDAG to_dag() const;
};

// Reads an OpenQASM 2 program (a 3.0-style `qubit[n]` declaration is accepted too). Statements
// it does not recognise are skipped; malformed operands of recognised ones raise ValueError
// naming the line, and so does a text without any register.
QasmProgram scan_qasm2(std::string_view text);

inline QuantumDAG from_qasm2(std::string_view text) { return scan_qasm2(text).to_dag(); }

// ---- pieces of the reader, exposed for their unit tests ----

// The unsigned decimal between the first `[` and the `]` after it (`+` allowed in front).
std::optional<std::uint64_t> parse_bracket_size(std::string_view text);
std::optional<std::uint64_t> parse_first_bracket_index(std::string_view text);

struct QasmStatement {
  std::string name;  // lower-cased
  std::vector<double> params;
  std::string_view operands;
};
// Splits a statement (trailing `;` already removed) into name, evaluated parameters and operand
// text; nullopt for text that has no statement shape.
std::optional<QasmStatement> split_qasm2_line(std::string_view statement);

}  // namespace ov_ir
