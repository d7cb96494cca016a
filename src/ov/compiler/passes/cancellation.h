// Passes that remove or shrink gates without changing what the circuit does: a gate directly
// followed on all its wires by its inverse is deleted; two directly adjacent rotations about the
// same axis become one (or none).
#pragma once

#include <optional>

#include "ov/compiler/pass.h"

namespace ov_compiler {

// The inverse kind of `kind` for cancellation (H, X, Y, Z, CNOT, CZ, CY, SWAP are their own;
// S/Sdg, T/Tdg, SX/SXdg pair up); nullopt for every other kind.
std::optional<ov_ir::OpKind> inverse_kind(ov_ir::OpKind kind);

class GateCancellationPass final : public Pass {
 public:
  std::string name() const override { return "GateCancellationPass"; }
  PassResult run(ov_ir::QuantumDAG& dag) override;
};

class RotationMergingPass final : public Pass {
 public:
  std::string name() const override { return "RotationMergingPass"; }
  PassResult run(ov_ir::QuantumDAG& dag) override;
};

}  // namespace ov_compiler
