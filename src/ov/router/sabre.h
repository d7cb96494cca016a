// The listed SABRE router (levels 0-2 and `Router`): initial placements tried in trials, each
// refined by a forward, a backward and a second forward pass of the routing core under its
// listed preset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ov/ir/circuit/dag.h"
#include "ov/ir/circuit/qubits.h"
#include "ov/router/errors.h"
#include "ov/router/swap_router.h"
#include "ov/router/topology.h"

namespace ov_router {

struct SabreSettings {
  std::optional<std::uint64_t> seed;  // absent: keyed from the operating system's entropy
  std::uint64_t trials = 5;
  HeuristicOptions heuristic = HeuristicOptions::listed();
};

struct RoutedCircuit {
  ov_ir::QuantumDAG dag;
  ov_ir::QubitMapping initial;
  ov_ir::QubitMapping final;
  std::uint64_t swaps = 0;
};

// All trials on `dag` over `map`; the result with the fewest SWAPs, earlier trials winning ties.
RoutedCircuit route_multi_trial(const SabreSettings& settings, const CouplingMap& map,
                                const ov_ir::QuantumDAG& dag);

}  // namespace ov_router
