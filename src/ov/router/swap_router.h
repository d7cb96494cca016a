// The one routing pass: SABRE's walk of the front layer with a lookahead set. The listed router
// (levels 0-2 and `Router`) is a preset of its options, `HeuristicOptions::listed()`; the quality
// pipeline's defaults are the changes measured against it, each an option so its effect can be
// read alone.
#pragma once

#include <cstdint>
#include <vector>

#include "ov/ir/sim/rng.h"
#include "ov/router/routing_graph.h"
#include "ov/router/topology.h"

namespace ov_router {

// A coupling map as the inner loops read it: hop distances and neighbour lists, no self-loops.
struct RoutingDevice {
  explicit RoutingDevice(const CouplingMap& map);
  std::uint32_t n = 0;
  std::uint32_t max_degree = 0;
  std::vector<std::uint32_t> dist;  // n × n; kFar where no path exists
  std::vector<std::uint32_t> nbr_begin, nbrs;
  std::vector<std::uint32_t> nbr_edge;  // per neighbour entry: the edge's index, one per pair
  std::uint64_t n_edges = 0;
  // Edge k as (smaller, larger); indices follow that order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  static constexpr std::uint32_t kFar = 0xFFFFFFFFu;
  std::uint32_t distance(std::uint32_t a, std::uint32_t b) const { return dist[a * n + b]; }
  std::uint32_t degree(std::uint32_t q) const { return nbr_begin[q + 1] - nbr_begin[q]; }
};

struct HeuristicOptions {
  // The decay of the swap's two qubits multiplies the whole score; off: it weights each front
  // pair's distance, as the listed pipeline's router does.
  bool decay_multiplies = true;
  // The lookahead term is a mean over its set, the front term too when front_mean; off: sums.
  // A summed front keeps each front pair's pull on the SWAP choice whatever the front's size;
  // a mean lets the lookahead outweigh it on wide circuits.
  bool lookahead_mean = true;
  bool front_mean = false;
  // Equal best scores are broken at random (each trial differently); off: the first in order.
  bool random_ties = true;
  // Before that, among equal best scores the SWAP that can start soonest wins: it lengthens the
  // critical path least.
  bool early_ties = true;
  // Nodes that commuted ahead of the circuit's order run whenever their qubits meet, but only
  // those ready in the circuit's own order choose the SWAPs; off: the whole front chooses.
  bool score_in_order = true;
  // After `valve_after` SWAPs without a gate, those SWAPs are undone and the closest front pair
  // is walked together along a shortest path from both ends, so a pass always ends (0: ten times
  // the device's qubit count).
  bool release_valve = true;
  std::uint32_t valve_after = 0;
  // The lookahead holds the gates that become ready once the front has run, layer after layer,
  // until it holds `extended_size`; off: successors two levels deep, ready or not, as the listed
  // router takes them.
  bool layered_lookahead = true;
  double extended_weight = 0.5;
  std::uint32_t extended_size = 20;
  double decay_increment = 0.001;
  std::uint32_t decay_reset = 5;
  // Candidate order: the device's edges at the front's qubits as (smaller, larger), sorted;
  // off: each edge where the front first meets it.
  bool sorted_candidates = false;
  // Score form: each front pair's distance weighted by the larger decay of its qubits, front +
  // weight · lookahead summed pair by pair in the front's order, rounding and all (a pair that
  // can never meet counts 2^64); the first candidate with the least score wins. Off: the totals
  // form above.
  bool ordered_sums = false;
  // The SWAP budget (4 · circuit qubits · nodes + 1000) and its give-up valve: the valve opens
  // only where the plain walk is sure to fail, when the budget runs out or a decay reset meets
  // a placement kept at an earlier reset of the same streak (a loop), so every route the plain
  // walk finishes stays as it is. Once open, any streak of `valve_after` SWAPs is released.
  // Off: with the valve, no budget; without it, the budget alone.
  bool valve_when_sure_to_fail = false;
  // A SWAP right after a gate on the same two qubits (nothing on either in between) merges with
  // it into one two-qubit block of at most three CNOTs, so it costs a third of a lone SWAP.
  // After a gate diagonal on both wires its score is scaled by 1 − merge_bonus (0: no
  // preference): among commuting diagonal gates (QFT's) a SWAP that merges is how a swap
  // network moves. After other gates the preference cost more SWAPs than it saved (random
  // circuits), so it applies to diagonal ones only, and only where the SWAP ends within one
  // layer of the deepest point so far (two-qubit depth, a SWAP counted as three).
  double merge_bonus = 0.02;
  // SWAPs that merge are counted (RoutePass::merged), so level 3's trials compare by what their
  // SWAPs cost in CNOTs; off: merges are neither counted nor preferred.
  bool count_merges = true;

  // The listed router's choices, the valve allowed (its trials allow it to a trial's later
  // passes only where the first pass needed it).
  static HeuristicOptions listed();
};

// A step of the routed circuit: node `node` of the skeleton, or a SWAP of physical a and b.
struct RouteEvent {
  static constexpr std::uint32_t kSwap = 0xFFFFFFFFu;
  std::uint32_t node;
  std::uint32_t a, b;
};

struct RoutePass {
  bool ok = false;
  std::vector<RouteEvent> events;     // when recorded
  std::vector<std::uint32_t> layout;  // logical -> physical at the end
  std::uint64_t swaps = 0;
  // SWAPs right after a gate on their qubits (with count_merges).
  std::uint64_t merged = 0;
  std::uint64_t depth = 0;  // two-qubit depth, a SWAP counted as three gates
  std::uint64_t work = 0;   // candidates scored and nodes run: the pass's cost
  bool released = false;    // the valve opened at least once
  // CNOTs the SWAPs cost: three for a lone one, one more for one that merges with a gate.
  std::uint64_t swap_cost() const { return 3 * swaps - 2 * merged; }
};

// Routes `graph` from `layout` (logical -> physical, a permutation of the device's qubits; logical
// qubits past the circuit's are free). Fails (ok false) when a pair can never meet (another
// component of the device) or, without the valve, when the listed router's SWAP budget runs out.
RoutePass route_pass(const RoutingDevice& device, const RoutingGraph& graph,
                     std::vector<std::uint32_t> layout, const HeuristicOptions& options,
                     ov_ir::ChaChaRng& rng, bool record);

}  // namespace ov_router
