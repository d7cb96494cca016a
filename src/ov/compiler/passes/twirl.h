// Pauli twirling of the working DAG: each CNOT and CZ between a random Pauli pair and the pair
// that undoes it.
#pragma once

#include <cstdint>

#include "ov/compiler/pass.h"
#include "ov/ir/sim/rng.h"

namespace ov_compiler {

// The generator lives as long as the pass: successive runs continue one stream.
class PauliTwirlPass final : public Pass {
 public:
  explicit PauliTwirlPass(std::uint64_t seed) : rng_(seed) {}
  std::string name() const override { return "PauliTwirlPass"; }
  PassResult run(ov_ir::QuantumDAG& dag) override;

 private:
  ov_ir::ChaChaRng rng_;
};

}  // namespace ov_compiler
