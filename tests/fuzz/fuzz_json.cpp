// libFuzzer target for the JSON circuit reader. Any text must end in a circuit or a ValueError;
// reading with and without records must agree, and whatever is read must be written, read back
// to a circuit of the same size, and exported.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ov/common/errors.h"
#include "ov/ir/io/json.h"
#include "ov/ir/io/qasm2_reader.h"
#include "ov/ir/io/qasm3_writer.h"

namespace {
// Larger registers only measure the machine's memory (tested separately), not the reader.
constexpr std::uint64_t kMaxBuiltQubits = 4096;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<ov_ir::QuantumDAG> dag;
  try {
    const auto records = ov_ir::SerializedCircuit::from_json(text);
    if (records.n_qubits > kMaxBuiltQubits) return 0;
    dag.emplace(records.to_dag());
  } catch (const ov::ValueError&) {
    return 0;
  }
  // Reading straight into a DAG skips the records; it must give the records' circuit.
  if (ov_ir::to_json(ov_ir::from_json(text)) != ov_ir::to_json(*dag)) __builtin_trap();
  const std::string written = ov_ir::to_json(*dag);
  const ov_ir::QuantumDAG back = ov_ir::from_json(written);
  // First-use order of the variables follows the written order, so compare them as sets.
  auto names = dag->parameter_names(), names_back = back.parameter_names();
  std::sort(names.begin(), names.end());
  std::sort(names_back.begin(), names_back.end());
  if (back.gate_count() != dag->gate_count() || names != names_back ||
      ov_ir::to_json(back).size() != written.size()) {
    __builtin_trap();
  }
  // Export needs numbers for every variable.
  std::vector<std::pair<std::string, double>> values;
  for (const auto& name : dag->parameter_names()) values.emplace_back(name, 0.25);
  (void)ov_ir::to_qasm3(dag->bind(ov_ir::ParamValues(std::move(values))));
  return 0;
}
