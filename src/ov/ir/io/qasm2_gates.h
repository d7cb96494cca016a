// The gates an OpenQASM 2 program may call without defining them: the language's U and CX,
// every gate of qelib1.inc, and a few further names the reader has always known. Each becomes
// one operation kind or a short run of kinds equal to it (up to a global phase at most).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ov/ir/circuit/op_type.h"

namespace ov_ir {

// One operation read from a program: its kind with constant angles, its qubits and, for a
// measurement, its bit. Qubits and bits are flat indices over all registers of their sort.
struct QasmOp {
  OpKind kind;
  std::array<double, 3> angles;
  QubitList qubits;
  std::uint64_t cbit;
};

// Where a program's operations go, in file order, on flat indices.
class QasmSink {
 public:
  // A gate of a fixed kind; `angles` holds its parameters, unused slots 0.
  virtual void gate(OpKind kind, const std::array<double, 3>& angles,
                    std::span<const std::uint64_t> qubits) = 0;
  virtual void measure(std::uint64_t qubit, std::uint64_t bit) = 0;

 protected:
  ~QasmSink() = default;
};

// A sink that keeps every operation.
struct QasmOpList final : QasmSink {
  std::vector<QasmOp> ops;
  void gate(OpKind kind, const std::array<double, 3>& angles,
            std::span<const std::uint64_t> qubits) override {
    ops.push_back(QasmOp{kind, angles, QubitList(qubits), 0});
  }
  void measure(std::uint64_t qubit, std::uint64_t bit) override {
    const std::uint64_t wire[1] = {qubit};
    ops.push_back(QasmOp{OpKind::Measure, {}, QubitList(std::span(wire)), bit});
  }
};

struct QasmBuiltin {
  std::string_view name;  // lower case
  std::uint8_t n_params;
  std::uint8_t n_qubits;
  std::uint8_t n_ops;  // operations one call adds
  OpKind kind;         // the kind a one-operation gate becomes
  // Writes the operations of a gate that is not a single kind (null for those that are).
  void (*expand)(const double* params, const std::uint64_t* qubits, QasmSink& out);
};

// The built-in gate of that lower-case name, or null.
const QasmBuiltin* find_qasm2_builtin(std::string_view lowered_name);

// Appends the operations of one call (params and qubits as many as the gate takes).
void emit_qasm2_builtin(const QasmBuiltin& gate, const double* params, const std::uint64_t* qubits,
                        QasmSink& out);

// Every built-in, for tests that walk the whole table.
std::span<const QasmBuiltin> qasm2_builtins();

}  // namespace ov_ir
