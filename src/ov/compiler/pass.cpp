// Pass lists and the compiler's error texts.
#include "ov/compiler/pass.h"

#include <fmt/format.h>

#include "ov/common/interrupt.h"
#include "ov/common/log.h"

namespace ov_compiler {

// Each factory only formats a message; the tests compare these texts word for word.
CompilerError CompilerError::target_too_small(std::string backend, std::uint64_t supported,
                                              std::uint64_t circuit) {
  return CompilerError(fmt::format("Target backend {} does not support {} bits, circuit has {}",
                                   backend, supported, circuit));
}

CompilerError CompilerError::unsupported_gate(std::string gate) {
  return CompilerError(fmt::format("Encountered unsupported gate {} after decomposition", gate));
}

CompilerError CompilerError::routing_failed(std::string message) {
  return CompilerError(fmt::format("Routing failed: {}", message));
}

// Checks for interruption before each pass, logs before running it, returns the first error so
// later passes never run, and returns empty for an empty list.
PassResult run_passes(const std::vector<std::unique_ptr<Pass>>& passes, ov_ir::QuantumDAG& dag) {
  for (const auto& pass : passes) {
    ov::interrupt_point();
    ov::log_info("ov_compiler", "Running pass: {}", pass->name());
    if (PassResult error = pass->run(dag)) return error;
  }
  return std::nullopt;
}

}  // namespace ov_compiler
