// The JSON circuit format: record types mirroring the document, their conversion from and to a
// QuantumDAG, and the JSON text reader and pretty writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov/ir/circuit/dag.h"

namespace ov_ir {

struct SerializedMetadata {
  std::optional<std::string> name;
  std::optional<std::string> target_backend;
  std::uint8_t optimization_level = 0;
};

struct SerializedOp {
  std::string op_type;
  std::vector<std::uint64_t> qubits;
  std::vector<std::uint64_t> classical_bits;
  std::vector<double> params;
  std::vector<std::string> param_names;
  // Parallel to param_names where written: true where the named variable holds the value in
  // params (set by update_parameters) rather than being free. Empty: none is set.
  std::vector<bool> param_bound;
  // Parallel to params where written: an expression slot's text (param_text.h), "" for every
  // other slot. Empty: no slot is an expression.
  std::vector<std::string> param_exprs;
  // Rows of a UNITARY entry's matrix; absent for every other entry.
  std::optional<std::vector<std::vector<cdouble>>> matrix;
};

struct SerializedCircuit {
  std::uint64_t n_qubits = 0;
  std::uint64_t n_cbits = 0;
  std::vector<SerializedOp> instructions;
  SerializedMetadata metadata;
  std::vector<std::string> parameters;

  static SerializedCircuit from_dag(const QuantumDAG& dag);
  // Pretty JSON text; ValueError if the writer refuses (no DAG makes it).
  std::string to_json() const;
  // ValueError "<description> at line L column C" for text that does not read.
  static SerializedCircuit from_json(std::string_view text);
  // ValueError naming the entry's index for qubits or bits outside their register, repeated
  // qubits and malformed matrices; MemoryError for a register the machine cannot hold.
  QuantumDAG to_dag() const;
};

inline std::string to_json(const QuantumDAG& dag) {
  return SerializedCircuit::from_dag(dag).to_json();
}
// The records' reading and building in one pass, without the records in between.
QuantumDAG from_json(std::string_view text);

}  // namespace ov_ir
