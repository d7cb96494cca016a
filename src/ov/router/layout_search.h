// Placement and routing for the quality pipeline: a SWAP-free placement if the search finds one,
// otherwise SABRE layout (starting placements refined by forward and backward passes) and
// several routing trials, run side by side. Every trial draws from its own generator keyed by
// the seed and its index, and the winner is chosen by fewest SWAPs, then depth, then index, so
// a seed gives the same result on any number of threads. Beside it, the listed router's trials,
// which draw their placements from one generator before any trial runs, for the same reason.
#pragma once

#include <cstdint>
#include <vector>

#include "ov/router/swap_router.h"

namespace ov_router {

struct LayoutSettings {
  std::uint64_t seed = 0;
  bool perfect_first = true;
  std::uint64_t perfect_budget = 0;  // 0: the default bound of perfect_layout.h
  std::uint32_t trials = 8;          // starting placements per round, each refined and routed
  // Further rounds of trials run while the passes so far have cost less than `work_budget`
  // (candidate SWAPs scored and gates run, a count that does not depend on the machine), up to
  // `max_rounds`: small circuits get many trials, large ones one round.
  std::uint64_t work_budget = 0;
  std::uint32_t max_rounds = 1;
  std::uint32_t keep = 1;        // plans returned, best first
  std::uint32_t iterations = 3;  // forward-backward rounds per placement
  std::uint32_t routings = 2;    // routing passes from each refined placement
  // The first trials start from the circuit's own numbering and from that numbering along a
  // long path of the device; of the others, half start from a random connected region of the
  // device and half from random places anywhere on it.
  bool ordered_starts = true;
  bool region_starts = true;
  // Each start is tried with the layered lookahead and with the two-level one (the heuristic's
  // own choice is then ignored).
  bool both_lookaheads = true;
  HeuristicOptions heuristic;
};

struct RoutingPlan {
  std::vector<std::uint32_t> initial, final;  // logical -> physical, the device's length
  std::vector<RouteEvent> events;
  std::uint64_t swaps = 0;
  bool perfect = false;  // placed by the SWAP-free search
};

// The listed router's trials: placement 0 is the identity, each later one a shuffle of the
// circuit's qubits drawn from `placements` in trial order; each is routed forward, backward
// from where that ends, and forward again, keeping the second forward route when it needs fewer
// SWAPs. A first forward route that needed the give-up valve lets the later passes use it too.
// The winner: routes found without the valve first, then fewest SWAPs, then the earliest trial.
// RouterError when no trial routes.
RoutingPlan plan_listed_routing(const RoutingDevice& dev, const RoutingGraph& graph,
                                const RoutingGraph& reversed, std::uint64_t trials,
                                ov_ir::ChaChaRng& placements, const HeuristicOptions& heuristic);

// The best `keep` plans by SWAPs, then depth, then trial (one when the SWAP-free search
// succeeds). RouterError when the circuit has more qubits than the device or a pair can never
// meet.
std::vector<RoutingPlan> plan_routing(const CouplingMap& map, const RoutingGraph& graph,
                                      const LayoutSettings& settings);

}  // namespace ov_router
