// Decompositions: SWAP into three CNOTs (and the refusal of CCX), and the superconducting rewrite
// of single-qubit Clifford, phase and rotation gates, CZ and ECR over Rz, SX, X and CNOT.
#pragma once

#include <vector>

#include "ov/compiler/pass.h"

namespace ov_compiler {

// The sequence replacing one operation (time order), or nothing when the rules leave it as is.
std::vector<ov_ir::QuantumOp> superconducting_sequence(const ov_ir::QuantumOp& op);

class BasicDecomposePass final : public Pass {
 public:
  std::string name() const override { return "BasicDecomposePass"; }
  PassResult run(ov_ir::QuantumDAG& dag) override;
};

class SuperconductingDecomposePass final : public Pass {
 public:
  std::string name() const override { return "SuperconductingDecomposePass"; }
  PassResult run(ov_ir::QuantumDAG& dag) override;
};

}  // namespace ov_compiler
