// Optimisation level 3: the compiler's quality pipeline. Every operation is written exactly in
// CNOTs and one-qubit gates (free angles kept), cleaned up to a fixed point, placed (SWAP-free
// if possible, else by SABRE layout with several trials) and routed with the measured
// heuristic, cleaned up again, and written in the native gates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ov/compiler/compiler.h"
#include "ov/router/layout_search.h"

namespace ov_compiler {

struct Level3Target {
  const std::vector<std::string>& native_gates;
  const ov_router::CouplingMap* coupling;  // null: not routed
  std::uint64_t seed;
  // Above 0: two-qubit gates near the identity are left out while the sum of their distances
  // from it (operator norm, up to a phase) stays within this; 0 compiles exactly.
  double approximation = 0.0;
};

// The settings level 3 routes with.
ov_router::LayoutSettings level3_layout_settings(std::uint64_t seed);

CompiledCircuit compile_level3(const ov_ir::QuantumDAG& dag, const Level3Target& target,
                               const ov_router::LayoutSettings& layout);
inline CompiledCircuit compile_level3(const ov_ir::QuantumDAG& dag, const Level3Target& target) {
  return compile_level3(dag, target, level3_layout_settings(target.seed));
}

}  // namespace ov_compiler
