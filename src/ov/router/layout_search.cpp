// Layout trials side by side on the thread pool; each writes only its own slot.
#include "ov/router/layout_search.h"

#include <algorithm>
#include <tuple>

#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"
#include "ov/router/perfect_layout.h"
#include "ov/router/sabre.h"

namespace ov_router {
namespace {

// A distinct, well-mixed key per trial (the splitmix64 finaliser).
std::uint64_t trial_key(std::uint64_t seed, std::uint64_t trial) {
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (trial + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Logical qubits on a random connected region of the device: breadth first from a random
// qubit, neighbours in random order, then the circuit's qubits shuffled over the region.
std::vector<std::uint32_t> region_start(const RoutingDevice& dev, std::uint32_t n_logical,
                                        ov_ir::ChaChaRng& rng) {
  std::vector<std::uint32_t> region, places;
  std::vector<std::uint8_t> taken(dev.n, 0);
  for (std::uint32_t root = static_cast<std::uint32_t>(rng.uniform(dev.n));
       region.size() < n_logical; root = (root + 1) % dev.n) {
    if (taken[root]) continue;
    taken[root] = 1;
    region.push_back(root);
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
  for (std::size_t i = region.size(); i > 1; --i) std::swap(region[i - 1], region[rng.uniform(i)]);
  std::vector<std::uint32_t> layout(dev.n);
  for (std::uint32_t l = 0; l < n_logical; ++l) layout[l] = region[l];
  std::uint32_t l = n_logical;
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

struct Trial {
  RoutePass pass;
  std::vector<std::uint32_t> initial;
};

}  // namespace

RoutingPlan plan_routing(const CouplingMap& map, const RoutingGraph& graph,
                         const LayoutSettings& settings) {
  const std::uint64_t n_logical = graph.n_qubits();
  if (n_logical > map.n_qubits()) throw RouterError::too_many_qubits(n_logical, map.n_qubits());
  const RoutingDevice dev(map);
  const auto interactions = graph.interactions();
  RoutingPlan plan;
  ov_ir::ChaChaRng unused(settings.seed);
  auto finish = [&](const std::vector<std::uint32_t>& layout, RoutePass pass) {
    plan.initial = layout;
    plan.final = std::move(pass.layout);
    plan.events = std::move(pass.events);
    plan.swaps = pass.swaps;
    return plan;
  };

  if (settings.perfect_first) {
    const std::uint64_t budget =
        settings.perfect_budget ? settings.perfect_budget : kPerfectLayoutBudget;
    if (auto layout = perfect_layout(dev, graph.n_qubits(), interactions, budget)) {
      RoutePass pass = route_pass(dev, graph, *layout, settings.heuristic, unused, true);
      if (pass.ok && pass.swaps == 0) {
        plan.perfect = true;
        return finish(*layout, std::move(pass));
      }
    }
  }

  const RoutingGraph backward = graph.reversed();
  const std::uint32_t trials = std::max<std::uint32_t>(settings.trials, 1);
  std::vector<Trial> results(trials);
  ov::parallel_for(0, trials, [&](std::int64_t t) {
    ov_ir::ChaChaRng rng(trial_key(settings.seed, static_cast<std::uint64_t>(t)));
    std::vector<std::uint32_t> layout =
        settings.region_starts && t % 2 == 0
            ? region_start(dev, static_cast<std::uint32_t>(n_logical), rng)
            : scattered_start(dev.n, rng);
    for (std::uint32_t it = 0; it < settings.iterations; ++it) {
      RoutePass forward = route_pass(dev, graph, layout, settings.heuristic, rng, false);
      if (!forward.ok) return;
      RoutePass back = route_pass(dev, backward, forward.layout, settings.heuristic, rng, false);
      if (!back.ok) return;
      layout = std::move(back.layout);
    }
    Trial& best = results[static_cast<std::size_t>(t)];
    for (std::uint32_t k = 0; k < std::max<std::uint32_t>(settings.routings, 1); ++k) {
      RoutePass pass = route_pass(dev, graph, layout, settings.heuristic, rng, true);
      if (pass.ok && (!best.pass.ok || std::tie(pass.swaps, pass.depth) <
                                           std::tie(best.pass.swaps, best.pass.depth))) {
        best.pass = std::move(pass);
        best.initial = layout;
      }
    }
  });
  std::size_t best = results.size();
  for (std::size_t t = 0; t < results.size(); ++t) {
    const RoutePass& p = results[t].pass;
    if (p.ok && (best == results.size() ||
                 std::tie(p.swaps, p.depth) <
                     std::tie(results[best].pass.swaps, results[best].pass.depth))) {
      best = t;
    }
  }
  if (best == results.size()) throw RouterError::stuck({});
  return finish(results[best].initial, std::move(results[best].pass));
}

}  // namespace ov_router
