// The compiler's pass interface: a pass rewrites one QuantumDAG in place and reports success or
// a CompilerError; a PassManager runs a list of them in order, logging each pass by name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ov/common/interrupt.h"
#include "ov/ir/circuit/dag.h"

namespace ov_compiler {

// The three failures of compilation, with their display texts.
class CompilerError {
 public:
  static CompilerError target_too_small(std::string backend, std::uint64_t supported,
                                        std::uint64_t circuit);
  static CompilerError unsupported_gate(std::string gate);
  static CompilerError routing_failed(std::string message);
  const std::string& message() const { return message_; }

 private:
  explicit CompilerError(std::string m) : message_(std::move(m)) {}
  std::string message_;
};

using PassResult = std::optional<CompilerError>;  // empty on success

class Pass {
 public:
  virtual ~Pass() = default;
  virtual std::string name() const = 0;
  virtual PassResult run(ov_ir::QuantumDAG& dag) = 0;
};

// Runs each pass in order on the same DAG, writing "Running pass: {}" (info, target
// ov_compiler) before each; stops at the first failure and returns it.
PassResult run_passes(const std::vector<std::unique_ptr<Pass>>& passes, ov_ir::QuantumDAG& dag);

// Replaces each operation that `selected` picks by the operations `rewrite` returns for it. All
// are picked first, in topological order, so no rewrite sees another's output.
template <typename Select, typename Rewrite>
void rewrite_each(ov_ir::QuantumDAG& dag, Select selected, Rewrite rewrite) {
  std::vector<std::uint32_t> found;
  for (const auto n : dag.topological_order()) {
    if (selected(dag.graph()[n])) found.push_back(n);
  }
  for (const auto n : found) {
    ov::interrupt_point();
    dag.replace_node(n, rewrite(dag.graph()[n]));
  }
}

class PassManager {
 public:
  void add(std::unique_ptr<Pass> pass) { passes_.push_back(std::move(pass)); }
  std::size_t size() const { return passes_.size(); }
  PassResult run(ov_ir::QuantumDAG& dag) const { return run_passes(passes_, dag); }

 private:
  std::vector<std::unique_ptr<Pass>> passes_;
};

}  // namespace ov_compiler
