// Pass lists: order, logging before each pass, and the stop at the first failure.
#include "ov/compiler/pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ov/common/log.h"

namespace ov_compiler {
namespace {

// Appends its name to the shared list when run and fails when asked; the list is held by reference
// and must outlive the manager.
struct Recorder : Pass {
  Recorder(std::string n, std::vector<std::string>& ran, bool fail)
      : name_(std::move(n)), ran_(ran), fail_(fail) {}
  std::string name() const override { return name_; }
  PassResult run(ov_ir::QuantumDAG&) override {
    ran_.push_back(name_);
    if (fail_) return CompilerError::unsupported_gate("CCX/Toffoli");
    return std::nullopt;
  }
  std::string name_;
  std::vector<std::string>& ran_;
  bool fail_;
};

// Logging comes before run, so Second is logged even though it fails; Third is neither run nor
// logged.
TEST(PassManager, RunsInOrderLogsEachAndStopsAtTheFirstFailure) {
  std::vector<std::string> ran, logged;
  // Captures every log line; each must be at info level under ov_compiler.
  ov::set_log_sink([&](ov::LogLevel level, std::string_view target, std::string_view message) {
    EXPECT_EQ(level, ov::LogLevel::Info);
    EXPECT_EQ(target, "ov_compiler");
    logged.emplace_back(message);
  });
  PassManager pm;
  pm.add(std::make_unique<Recorder>("First", ran, false));
  pm.add(std::make_unique<Recorder>("Second", ran, true));
  pm.add(std::make_unique<Recorder>("Third", ran, false));
  // One qubit, no bits; the Recorders never read the DAG.
  ov_ir::QuantumDAG dag(1, 0);
  const PassResult result = pm.run(dag);
  // Resets the sink before any assertion, so the lambda holding references to locals is not kept
  // past the test.
  ov::set_log_sink({});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->message(), "Encountered unsupported gate CCX/Toffoli after decomposition");
  EXPECT_EQ(ran, (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(logged, (std::vector<std::string>{"Running pass: First", "Running pass: Second"}));
}

// Both texts are checked verbatim, numbers included.
TEST(CompilerError, DisplayTexts) {
  EXPECT_EQ(CompilerError::routing_failed("x").message(), "Routing failed: x");
  EXPECT_EQ(CompilerError::target_too_small("eagle", 127, 130).message(),
            "Target backend eagle does not support 127 bits, circuit has 130");
}

}  // namespace
}  // namespace ov_compiler
