// The OpenQASM 2 reader: a program is scanned statement by statement into operations on flat
// qubit and bit indices (gate definitions expanded at each use), then built into a QuantumDAG.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ov/ir/circuit/dag.h"
#include "ov/ir/io/qasm2_gates.h"

namespace ov_ir {

// What the reader keeps of a program: the register sizes and the operations in file order.
// Registers of each sort are laid end to end in declaration order, so a flat index is the
// register's offset plus the index inside it.
struct QasmProgram {
  std::uint64_t n_qubits = 0;  // all quantum registers
  std::uint64_t n_cbits = 0;   // all classical registers, at least n_qubits
  std::vector<QasmOp> ops;
  // Flat qubit i becomes DAG qubit n_qubits-1-i and flat bit j DAG bit n_cbits-1-j.
  // MemoryError for registers the machine cannot hold.
  QuantumDAG to_dag() const;
};

// Reads an OpenQASM 2 program (3.0-style `qubit[n]` and `bit[n]` declarations are accepted
// too). Anything the reader does not understand raises ValueError naming the line; a text
// without any quantum register raises "Could not parse QASM: no qubit declaration found";
// work beyond memory raises MemoryError before it starts.
QasmProgram scan_qasm2(std::string_view text);

// The same reading, each operation added to the DAG as it is read; the same circuit as
// scan_qasm2(text).to_dag().
QuantumDAG from_qasm2(std::string_view text);

}  // namespace ov_ir
