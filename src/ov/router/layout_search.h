// Placement and routing for the quality pipeline: a SWAP-free placement if the search finds one,
// otherwise SABRE layout (starting placements refined by forward and backward passes) and
// several routing trials, run side by side. Every trial draws from its own generator keyed by
// the seed and its index, and the winner is chosen by fewest SWAPs, then depth, then index, so
// a seed gives the same result on any number of threads.
#pragma once

#include <cstdint>
#include <vector>

#include "ov/router/swap_router.h"

namespace ov_router {

struct LayoutSettings {
  std::uint64_t seed = 0;
  bool perfect_first = true;
  std::uint64_t perfect_budget = 0;  // 0: the default bound of perfect_layout.h
  std::uint32_t trials = 8;          // starting placements, each refined and routed
  std::uint32_t iterations = 3;      // forward-backward rounds per placement
  std::uint32_t routings = 2;        // routing passes from each refined placement
  // Half the trials start from a random connected region of the device (the rest from random
  // places anywhere on it).
  bool region_starts = true;
  HeuristicOptions heuristic;
};

struct RoutingPlan {
  std::vector<std::uint32_t> initial, final;  // logical -> physical, the device's length
  std::vector<RouteEvent> events;
  std::uint64_t swaps = 0;
  bool perfect = false;  // placed by the SWAP-free search
};

// RouterError when the circuit has more qubits than the device or a pair can never meet.
RoutingPlan plan_routing(const CouplingMap& map, const RoutingGraph& graph,
                         const LayoutSettings& settings);

}  // namespace ov_router
