// Basis translation: operations whose kind is not among the backend's native gates become
// sequences of simpler gates, chosen by which native gates exist. Best effort: a rule may emit
// kinds that are not native either, and kinds without a rule stay as they are.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "ov/compiler/pass.h"

namespace ov_compiler {

class BasisTranslationPass final : public Pass {
 public:
  explicit BasisTranslationPass(const std::vector<std::string>& native_gates);
  std::string name() const override { return "BasisTranslationPass"; }
  PassResult run(ov_ir::QuantumDAG& dag) override;

  std::vector<ov_ir::QuantumOp> h_decomp(std::uint64_t q) const;
  std::vector<ov_ir::QuantumOp> cx_decomp(std::uint64_t c, std::uint64_t t) const;
  // The replacement of one operation (time order); the operation itself where no rule applies.
  std::vector<ov_ir::QuantumOp> decompose(const ov_ir::QuantumOp& op) const;

 private:
  bool native(const char* name) const { return native_.count(name) != 0; }
  std::unordered_set<std::string> native_;  // upper case
};

}  // namespace ov_compiler
