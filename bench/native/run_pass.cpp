// Runs one compiler pass on a circuit file, for the pass benchmarks: the passes have no Python
// surface of their own. After one untimed run, prints {"seconds": [...], "gates_before": n,
// "gates_after": m} for REPEAT timed runs and writes the last result to the output file.
//   ov_run_pass PASS IN.json OUT.json REPEAT
// PASS is a pass name, or BasisTranslationPass:rz,sx,x,cx with the native gates.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "common.h"
#include "ov/compiler/passes/basis.h"
#include "ov/compiler/passes/cancellation.h"
#include "ov/compiler/passes/commutative_cancellation.h"
#include "ov/compiler/passes/decompose.h"
#include "ov/compiler/passes/fusion.h"
#include "ov/compiler/passes/kak.h"
#include "ov/ir/io/json.h"

namespace {

std::unique_ptr<ov_compiler::Pass> make_pass(const std::string& name) {
  using namespace ov_compiler;
  if (name == "GateCancellationPass") return std::make_unique<GateCancellationPass>();
  if (name == "RotationMergingPass") return std::make_unique<RotationMergingPass>();
  if (name == "CommutativeCancellationPass") return std::make_unique<CommutativeCancellationPass>();
  if (name == "BasicDecomposePass") return std::make_unique<BasicDecomposePass>();
  if (name == "SuperconductingDecomposePass") {
    return std::make_unique<SuperconductingDecomposePass>();
  }
  if (name == "KakSynthesis") return std::make_unique<KakSynthesisPass>();
  if (name == "GateFusion") return std::make_unique<GateFusionPass>();
  const std::string basis = "BasisTranslationPass:";
  if (name.rfind(basis, 0) == 0) {
    std::vector<std::string> gates;
    std::stringstream list(name.substr(basis.size()));
    for (std::string g; std::getline(list, g, ',');) gates.push_back(g);
    return std::make_unique<BasisTranslationPass>(gates);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: ov_run_pass PASS IN.json OUT.json REPEAT\n";
  if (!has_args(argc, 5, usage)) return 2;
  auto pass = make_pass(argv[1]);
  if (!pass) {
    std::fprintf(stderr, "unknown pass %s\n", argv[1]);
    return 2;
  }
  const ov_ir::QuantumDAG original = read_circuit(argv[2]);
  const auto repeat = static_cast<int>(count_arg(argv[4], usage));
  std::string seconds;
  ov_ir::QuantumDAG result = original.clone_dag();
  // One untimed run first, as the Python side's timer gives every side a warm-up call.
  if (auto error = pass->run(result)) {
    std::fprintf(stderr, "%s\n", error->message().c_str());
    return 1;
  }
  for (int r = 0; r < repeat; ++r) {
    result = original.clone_dag();
    const auto start = std::chrono::steady_clock::now();
    if (auto error = pass->run(result)) {
      std::fprintf(stderr, "%s\n", error->message().c_str());
      return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    seconds += (r ? ", " : "") + std::to_string(took.count());
  }
  std::ofstream(argv[3]) << ov_ir::to_json(result);
  std::printf("{\"seconds\": [%s], \"gates_before\": %llu, \"gates_after\": %llu}\n",
              seconds.c_str(), static_cast<unsigned long long>(original.gate_count()),
              static_cast<unsigned long long>(result.gate_count()));
  return 0;
}
