// libFuzzer target for the OpenQASM 2 reader. Any text must end in a program, a ValueError or a
// MemoryError raised before the work starts; a program must build, the reading that adds
// operations to the DAG as it goes must give the same circuit, and the circuit must be exported
// and survive a JSON round trip.
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ov/common/errors.h"
#include "ov/common/memory.h"
#include "ov/ir/io/json.h"
#include "ov/ir/io/qasm2_reader.h"
#include "ov/ir/io/qasm3_writer.h"

namespace {
// Larger registers only measure the machine's memory (tested separately), not the reader.
constexpr std::uint64_t kMaxBuiltQubits = 4096;

// The circuit as each qubit sees it: the operations on its wire in order. Two DAGs with the
// same wires hold the same circuit, whatever order their nodes were added in.
std::map<std::uint64_t, std::vector<std::string>> wires(const ov_ir::QuantumDAG& dag) {
  std::map<std::uint64_t, std::vector<std::string>> out;
  const auto& graph = dag.graph();
  for (const std::uint32_t node : dag.topological_order()) {
    const ov_ir::QuantumOp& op = graph[node];
    std::string text = op.op_type.name();
    for (const auto& p : op.op_type.parameters()) text += fmt::format(" {}", p.const_value());
    for (const auto q : op.qubits) text += " q" + std::to_string(q);
    for (const auto c : op.classical_bits) text += " c" + std::to_string(c);
    for (const auto q : op.qubits) out[q].push_back(text);
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The fuzzer's memory limit, not the machine's, bounds what the reader may take on.
  static const bool capped = (ov::limit_available_memory(std::uint64_t{1} << 30), true);
  (void)capped;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ov_ir::QasmProgram program;
  try {
    program = ov_ir::scan_qasm2(text);
  } catch (const ov::ValueError&) {
    return 0;
  } catch (const ov::MemoryError&) {
    return 0;  // a broadcast or expansion beyond memory, refused before any of it is done
  }
  if (program.n_qubits > kMaxBuiltQubits) return 0;
  const ov_ir::QuantumDAG dag = program.to_dag();
  if (dag.gate_count() != program.ops.size()) __builtin_trap();
  const ov_ir::QuantumDAG streamed = ov_ir::from_qasm2(text);
  if (streamed.n_qubits() != dag.n_qubits() || streamed.n_cbits() != dag.n_cbits() ||
      streamed.gate_count() != dag.gate_count() || wires(streamed) != wires(dag)) {
    __builtin_trap();
  }
  (void)ov_ir::to_qasm3(dag);
  // Everything the reader builds must survive the JSON format unchanged in size.
  const ov_ir::QuantumDAG back = ov_ir::from_json(ov_ir::to_json(dag));
  if (back.gate_count() != dag.gate_count()) __builtin_trap();
  return 0;
}
