// libFuzzer target for the OpenQASM 2 reader. Any text must end in a program, a ValueError or a
// MemoryError raised before the work starts; a program must build, and its export must be
// written without failure.
#include <cstdint>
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
  (void)ov_ir::to_qasm3(dag);
  // Everything the reader builds must survive the JSON format unchanged in size.
  const ov_ir::QuantumDAG back = ov_ir::from_json(ov_ir::to_json(dag));
  if (back.gate_count() != dag.gate_count()) __builtin_trap();
  return 0;
}
