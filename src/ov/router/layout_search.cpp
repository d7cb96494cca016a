// Layout trials side by side on the thread pool; each writes only its own slot.
#include "ov/router/layout_search.h"

#include <algorithm>
#include <tuple>

#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"
#include "ov/router/errors.h"
#include "ov/router/perfect_layout.h"

namespace ov_router {
namespace {

// A distinct, well-mixed key per trial (the splitmix64 finaliser).
std::uint64_t trial_key(std::uint64_t seed, std::uint64_t trial) {
  // The seed is offset by trial + 1 steps, so even trial 0 does not start from the bare seed.
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (trial + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Logical qubits on a random connected region of the device: breadth first from a random
// qubit, neighbours in random order, then the circuit's qubits shuffled over the region.
std::vector<std::uint32_t> region_start(const RoutingDevice& dev, std::uint32_t n_logical,
                                        ov_ir::ChaChaRng& rng) {
  // Needs n_logical ≤ dev.n, because the root loop only ends once the region holds n_logical
  // qubits. If the root's component is too small, the loop moves on from the next untaken qubit,
  // wrapping around, so the region can span components.
  std::vector<std::uint32_t> region, places;
  std::vector<std::uint8_t> taken(dev.n, 0);
  for (std::uint32_t root = static_cast<std::uint32_t>(rng.uniform(dev.n));
       region.size() < n_logical; root = (root + 1) % dev.n) {
    if (taken[root]) continue;
    taken[root] = 1;
    region.push_back(root);
    // Breadth first from the new root: h starts at the root's slot and follows qubits as they are
    // appended, stopping once the region is full.
    for (std::size_t h = region.size() - 1; h < region.size() && region.size() < n_logical; ++h) {
      places.assign(dev.nbrs.begin() + dev.nbr_begin[region[h]],
                    dev.nbrs.begin() + dev.nbr_begin[region[h] + 1]);
      for (std::size_t i = places.size(); i > 1; --i) {
        std::swap(places[i - 1], places[rng.uniform(i)]);
      }
      for (const auto w : places) {
        if (!taken[w] && region.size() < n_logical) taken[w] = 1, region.push_back(w);
      }
    }
  }
  // Shuffling the region sends logical qubit l to a random place inside it rather than to the
  // breadth-first order.
  for (std::size_t i = region.size(); i > 1; --i) std::swap(region[i - 1], region[rng.uniform(i)]);
  std::vector<std::uint32_t> layout(dev.n);
  for (std::uint32_t l = 0; l < n_logical; ++l) layout[l] = region[l];
  std::uint32_t l = n_logical;
  // The remaining logical indices take the untaken physical qubits in increasing order, so the
  // layout is a permutation. For example, with dev.n = 5, n_logical = 2 and region {4, 3}, the
  // layout is [4, 3, 0, 1, 2].
  for (std::uint32_t p = 0; p < dev.n; ++p) {
    if (!taken[p]) layout[l++] = p;
  }
  return layout;
}

std::vector<std::uint32_t> scattered_start(std::uint32_t n, ov_ir::ChaChaRng& rng) {
  std::vector<std::uint32_t> layout(n);
  for (std::uint32_t i = 0; i < n; ++i) layout[i] = i;
  for (std::uint32_t i = n; i > 1; --i) std::swap(layout[i - 1], layout[rng.uniform(i)]);
  return layout;
}

// The best route a trial found, with the refined placement it started from.
struct Trial {
  RoutePass pass;
  std::vector<std::uint32_t> initial;
};

}  // namespace

RoutingPlan plan_listed_routing(const RoutingDevice& dev, const RoutingGraph& graph,
                                const RoutingGraph& reversed, std::uint64_t trials,
                                ov_ir::ChaChaRng& placements, const HeuristicOptions& heuristic) {
  // Placements first, from the one generator in trial order; then the trials, which draw
  // nothing, can run side by side.
  const std::uint32_t shuffled = std::min(dev.n, graph.n_qubits());
  // Only the first `shuffled` entries are permuted among themselves, drawing shuffled − 1 values
  // per trial after the first. With shuffled = 3 and dev.n = 5, entries 3 and 4 stay at 3 and 4.
  std::vector<std::vector<std::uint32_t>> starts;
  for (std::uint64_t t = 0; t < trials; ++t) {
    std::vector<std::uint32_t> layout(dev.n);
    for (std::uint32_t i = 0; i < dev.n; ++i) layout[i] = i;
    if (t > 0) {
      for (std::uint32_t i = shuffled; i-- > 1;) {
        std::swap(layout[i], layout[placements.uniform(std::uint64_t{i} + 1)]);
      }
    }
    starts.push_back(std::move(layout));
  }
  // Written only at index t by trial t, so the threads share no slot.
  struct Result {
    RoutePass pass;
    std::vector<std::uint32_t> initial;
    bool released = false;
  };
  std::vector<Result> results(trials);
  ov::parallel_for(0, static_cast<std::int64_t>(trials), [&](std::int64_t t) {
    ov_ir::ChaChaRng unused(0);  // the listed choices break no tie at random
    HeuristicOptions opt = heuristic;
    // The first pass may always use the valve; `released` then says whether it had to.
    opt.release_valve = true;
    RoutePass first = route_pass(dev, graph, starts[t], opt, unused, true);
    if (!first.ok) return;
    // A trial whose first pass finishes without the valve is refined as it always was (its
    // later passes fail rather than release).
    opt.release_valve = first.released;
    Result& out = results[t];
    out.released = first.released;
    // The backward pass starts from where the first route ended, and its end becomes the second
    // forward start.
    RoutePass back = route_pass(dev, reversed, first.layout, opt, unused, false);
    if (back.ok) {
      RoutePass again = route_pass(dev, graph, back.layout, opt, unused, true);
      // The comparison is strict: on a tie in SWAPs the first route and its original start are
      // kept.
      if (again.ok && again.swaps < first.swaps) {
        out.pass = std::move(again);
        out.initial = std::move(back.layout);
        return;
      }
    }
    out.pass = std::move(first);
    out.initial = std::move(starts[t]);
  });
  // The scan runs in trial order with strict comparisons, so ties go to the earliest trial
  // whatever the thread timing. For example, trial 2 released with 3 SWAPs loses to trial 5
  // unreleased with 9 SWAPs.
  Result* best = nullptr;
  for (auto& r : results) {
    if (!r.pass.ok) continue;
    if (!best || r.released < best->released ||
        (r.released == best->released && r.pass.swaps < best->pass.swaps)) {
      best = &r;
    }
  }
  if (!best) throw RouterError::stuck({});
  return RoutingPlan{std::move(best->initial), std::move(best->pass.layout),
                     std::move(best->pass.events), best->pass.swaps, false};
}

std::vector<RoutingPlan> plan_routing(const CouplingMap& map, const RoutingGraph& graph,
                                      const LayoutSettings& settings) {
  const std::uint64_t n_logical = graph.n_qubits();
  if (n_logical > map.n_qubits()) throw RouterError::too_many_qubits(n_logical, map.n_qubits());
  const RoutingDevice dev(map);
  auto plan_of = [](std::vector<std::uint32_t> initial, RoutePass pass, bool perfect) {
    return RoutingPlan{std::move(initial), std::move(pass.layout), std::move(pass.events),
                       pass.swaps, perfect};
  };

  if (settings.perfect_first) {
    const std::uint64_t budget =
        settings.perfect_budget ? settings.perfect_budget : kPerfectLayoutBudget;
    if (auto layout = perfect_layout(dev, graph.n_qubits(), graph.interactions(), budget)) {
      ov_ir::ChaChaRng unused(settings.seed);
      // The SWAP-free placement is accepted only if a real pass confirms zero SWAPs; otherwise the
      // search below runs.
      RoutePass pass = route_pass(dev, graph, *layout, settings.heuristic, unused, true);
      if (pass.ok && pass.swaps == 0) {
        std::vector<RoutingPlan> one;
        one.push_back(plan_of(std::move(*layout), std::move(pass), true));
        return one;
      }
    }
  }

  // Fixed starts first: the circuit's own numbering (circuits written for a line keep their
  // neighbours close), and the same along a long path of the device when the search finds
  // one; then random ones.
  std::vector<std::vector<std::uint32_t>> fixed;
  if (settings.ordered_starts) {
    std::vector<std::uint32_t> identity(dev.n);
    for (std::uint32_t i = 0; i < dev.n; ++i) identity[i] = i;
    fixed.push_back(std::move(identity));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> path;
    // A chain 0–1–…–(n−1) embedded by the perfect search with a tenth of the budget. When it
    // succeeds, consecutive logical qubits sit on adjacent places.
    for (std::uint32_t i = 0; i + 1 < n_logical; ++i) path.emplace_back(i, i + 1);
    if (auto along = perfect_layout(dev, static_cast<std::uint32_t>(n_logical), path,
                                    kPerfectLayoutBudget / 10)) {
      fixed.push_back(std::move(*along));
    }
  }
  const bool both = settings.both_lookaheads;
  const RoutingGraph backward = graph.reversed();
  // This guarantees every fixed start runs in the first round. For example, trials = 2 with two
  // fixed starts and both lookaheads gives 4.
  const std::uint32_t per_round = std::max<std::uint32_t>(
      settings.trials, static_cast<std::uint32_t>(fixed.size()) * (both ? 2 : 1));
  std::vector<Trial> results;
  std::vector<std::uint64_t> work;

  auto run_trial = [&](std::uint64_t t) {
    // With both lookaheads, trials come in pairs that share a start (drawn from the first of
    // the pair's generator): neither lookahead wins on every kind of circuit.
    const std::uint64_t start = both ? t - t % 2 : t;
    ov_ir::ChaChaRng rng(trial_key(settings.seed, start));
    HeuristicOptions heuristic = settings.heuristic;
    if (both) heuristic.layered_lookahead = t % 2 == 0;
    const std::uint64_t k = both ? t / 2 : t;
    // Past the fixed starts, starts alternate between region and scattered. With two fixed starts
    // and both lookaheads, t = 6 and 7 give k = 3, and (3 − 2) is odd, so they take a scattered
    // start.
    std::vector<std::uint32_t> layout =
        k < fixed.size() ? fixed[k]
        : settings.region_starts && (k - fixed.size()) % 2 == 0
            ? region_start(dev, static_cast<std::uint32_t>(n_logical), rng)
            : scattered_start(dev.n, rng);
    // The odd member of a pair reseeds after drawing the shared start, so its passes draw
    // differently from its partner's.
    if (both && t % 2 == 1) rng = ov_ir::ChaChaRng(trial_key(settings.seed, t));
    // These references stay valid because the vectors are resized only between rounds, never while
    // trials run.
    Trial& best = results[t];
    std::uint64_t& cost = work[t];
    // A failed refining pass ends the trial with `best` untouched, so the trial counts as not
    // routed.
    for (std::uint32_t it = 0; it < settings.iterations; ++it) {
      RoutePass forward = route_pass(dev, graph, layout, heuristic, rng, false);
      cost += forward.work;
      if (!forward.ok) return;
      RoutePass back = route_pass(dev, backward, forward.layout, heuristic, rng, false);
      cost += back.work;
      if (!back.ok) return;
      layout = std::move(back.layout);
    }
    // At least one routing runs. `initial` is copied because `layout` seeds every routing.
    for (std::uint32_t r = 0; r < std::max<std::uint32_t>(settings.routings, 1); ++r) {
      RoutePass pass = route_pass(dev, graph, layout, heuristic, rng, true);
      cost += pass.work;
      if (pass.ok &&
          (!best.pass.ok || std::make_tuple(pass.swap_cost(), pass.depth) <
                                std::make_tuple(best.pass.swap_cost(), best.pass.depth))) {
        best.pass = std::move(pass);
        best.initial = layout;
      }
    }
  };

  std::uint64_t spent = 0;
  for (std::uint32_t round = 0; round < std::max<std::uint32_t>(settings.max_rounds, 1); ++round) {
    // The budget is checked only between rounds: the first round always runs, and with the default
    // zero budget it is the only one.
    if (round > 0 && spent >= settings.work_budget) break;
    ov::interrupt_point();
    // Indices continue across rounds, so later trials get fresh keys and fresh start kinds.
    const std::uint64_t first = results.size();
    results.resize(first + per_round);
    work.resize(first + per_round, 0);
    ov::parallel_for(0, per_round,
                     [&](std::int64_t i) { run_trial(first + static_cast<std::uint64_t>(i)); });
    // Work is added only after the round finishes.
    for (std::uint64_t t = first; t < results.size(); ++t) spent += work[t];
  }

  std::vector<std::size_t> order;
  for (std::size_t t = 0; t < results.size(); ++t) {
    if (results[t].pass.ok) order.push_back(t);
  }
  if (order.empty()) throw RouterError::stuck({});
  // The stable sort keeps trial order among equal (swap cost, depth) pairs, so the result does not
  // depend on the thread count.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::make_tuple(results[a].pass.swap_cost(), results[a].pass.depth) <
           std::make_tuple(results[b].pass.swap_cost(), results[b].pass.depth);
  });
  std::vector<RoutingPlan> plans;
  // At least one plan is returned, and never more than the number of trials that routed.
  for (std::size_t i = 0; i < order.size() && i < std::max<std::uint32_t>(settings.keep, 1); ++i) {
    Trial& t = results[order[i]];
    plans.push_back(plan_of(std::move(t.initial), std::move(t.pass), false));
  }
  return plans;
}

}  // namespace ov_router
