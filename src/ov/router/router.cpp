// Router facade.
#include "ov/router/router.h"

namespace ov_router {

RoutedCircuit Router::route(const ov_ir::QuantumDAG& dag, std::optional<std::uint64_t> seed) const {
  // Each call builds fresh settings: trials and heuristic keep their defaults, and only the seed
  // varies.
  SabreSettings settings;
  settings.seed = seed;
  return route_multi_trial(settings, map_, dag);
}

}  // namespace ov_router
