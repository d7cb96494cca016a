// The search for a placement that needs no SWAP at all: the circuit's interaction graph mapped
// into the device's coupling graph, a subgraph-monomorphism search in the manner of VF2.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ov/router/swap_router.h"

namespace ov_router {

// A layout (logical -> physical, the device's length) under which every interacting pair of
// the `n_logical` qubits sits on coupled physical qubits; nullopt when there is none or the
// search gives up after `budget` candidate checks. The bound is a count rather than a clock so
// that the answer never depends on the machine's load; at about 20 ns a check the default
// below stops within a few milliseconds.
std::optional<std::vector<std::uint32_t>> perfect_layout(
    const RoutingDevice& device, std::uint32_t n_logical,
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& interactions,
    std::uint64_t budget);

inline constexpr std::uint64_t kPerfectLayoutBudget = 200000;

}  // namespace ov_router
