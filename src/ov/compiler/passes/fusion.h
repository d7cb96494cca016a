// Single-qubit gate fusion: every run of one-qubit gates on a qubit becomes one U gate (or none),
// and barriers go.
#pragma once

#include "ov/compiler/pass.h"

namespace ov_compiler {

class GateFusionPass final : public Pass {
 public:
  std::string name() const override { return "GateFusion"; }
  PassResult run(ov_ir::QuantumDAG& dag) override;
};

}  // namespace ov_compiler
