// OpenQASM text: the line-oriented OpenQASM 2 reader with its angle-expression evaluator, and
// the OpenQASM 3 writer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov/ir/dag.h"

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

// Writes OpenQASM 3 that strict readers accept. Unbound variables are an internal failure.
std::string to_qasm3(const QuantumDAG& dag);

// ---- pieces of the reader, exposed for their unit tests ----

// A gate angle: an arithmetic expression over numbers and `pi`; text that is not one gives 0.0.
double eval_param(std::string_view text);

// Evaluates an expression, or nullopt when the text is not one.
std::optional<double> eval_simple_expr(std::string_view text);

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

// Formats an angle as the shortest decimal that reads back exactly, never with an exponent.
std::string format_angle(double value);

}  // namespace ov_ir
