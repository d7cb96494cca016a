// Deletes a gate and a later inverse when every gate between them on a shared qubit commutes
// with the first one.
#pragma once

#include "ov/compiler/pass.h"

namespace ov_compiler {

class CommutativeCancellationPass final : public Pass {
 public:
  std::string name() const override { return "CommutativeCancellationPass"; }
  PassResult run(ov_ir::QuantumDAG& dag) override;
};

}  // namespace ov_compiler
