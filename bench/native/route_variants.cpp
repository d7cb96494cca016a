// Compiles circuit files at level 3 under variants of the layout and routing settings, one line
// of JSON per circuit and variant, for bench/routing_heuristics.py: the heuristic options have
// no Python surface of their own.
//   ov_route_variants DEVICE REPEAT FILE.json...
// DEVICE is "eagle" (heavy-hex 127) or "grid" (11 x 12).
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common.h"
#include "ov/compiler/level3/pipeline.h"
#include "ov/ir/io/json.h"

namespace {

using ov_router::LayoutSettings;

struct Variant {
  const char* name;
  std::function<void(LayoutSettings&)> change;
};

// From the listed router's heuristic, one change at a time; then the level-3 settings, and
// the level-3 settings with each layout step changed.
std::vector<Variant> variants() {
  // Each step turns one more option on, in this order.
  using H = ov_router::HeuristicOptions;
  static const std::vector<std::pair<const char*, bool H::*>> steps = {
      {"+ decay multiplies the score", &H::decay_multiplies},
      {"+ lookahead as a mean", &H::lookahead_mean},
      {"+ front as a mean", &H::front_mean},
      {"+ random tie-breaking", &H::random_ties},
      {"+ layered lookahead", &H::layered_lookahead},
      {"+ release valve", &H::release_valve},
  };
  std::vector<Variant> out;
  out.push_back({"listed heuristic", [](LayoutSettings& s) {
                   for (const auto& step : steps) s.heuristic.*(step.second) = false;
                 }});
  for (std::size_t k = 0; k < steps.size(); ++k) {
    out.push_back({steps[k].first, [k](LayoutSettings& s) {
                     for (std::size_t j = 0; j < steps.size(); ++j) {
                       s.heuristic.*(steps[j].second) = j <= k;
                     }
                   }});
  }
  out.push_back({"level 3", [](LayoutSettings&) {}});
  out.push_back({"level 3 without the SWAP-free search",
                 [](LayoutSettings& s) { s.perfect_first = false; }});
  out.push_back(
      {"level 3 without region starts", [](LayoutSettings& s) { s.region_starts = false; }});
  out.push_back(
      {"level 3 with one forward-backward round", [](LayoutSettings& s) { s.iterations = 1; }});
  out.push_back({"level 3 with half the trials", [](LayoutSettings& s) { s.trials /= 2; }});
  out.push_back({"level 3 with twice the trials", [](LayoutSettings& s) { s.trials *= 2; }});
  out.push_back(
      {"level 3 with one routing per trial", [](LayoutSettings& s) { s.routings = 1; }});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: ov_route_variants eagle|grid REPEAT FILE.json...\n";
  if (!has_args(argc, 4, usage)) return 2;
  const std::string device = argv[1];
  const ov_router::CouplingMap map = device == "eagle" ? ov_router::CouplingMap::heavy_hex(127)
                                                       : ov_router::CouplingMap::grid(11, 12);
  const auto repeat = static_cast<int>(count_arg(argv[2], usage));
  const std::vector<std::string> native = {"rz", "sx", "x", "cx"};
  for (int f = 3; f < argc; ++f) {
    const ov_ir::QuantumDAG dag = read_circuit(argv[f]);
    for (const auto& v : variants()) {
      LayoutSettings settings = ov_compiler::level3_layout_settings(7);
      v.change(settings);
      const ov_compiler::Level3Target target{native, &map, 7};
      ov_compiler::CompiledCircuit out{ov_ir::QuantumDAG(0, 0), {}, {}, 0};
      const double seconds = best_seconds(repeat, [&] {
        out = ov_compiler::compile_level3(dag, target, settings);
      });
      std::printf(
          "{\"file\": \"%s\", \"variant\": \"%s\", \"swaps\": %llu, \"cx\": %llu, \"depth\": "
          "%llu, \"seconds\": %.6f}\n",
          argv[f], v.name, static_cast<unsigned long long>(out.swaps),
          static_cast<unsigned long long>(out.dag.count_ops_of_type("CNOT")),
          static_cast<unsigned long long>(out.dag.depth()), seconds);
      std::fflush(stdout);
    }
  }
  return 0;
}
