// The last step of the quality pipeline: the working list written in a backend's native gates,
// each one-qubit matrix in the fewest gates the native set allows.
#pragma once

#include <string>
#include <vector>

#include "ov/compiler/level3/circuit.h"
#include "ov/ir/circuit/dag.h"

namespace ov_compiler::level3 {

class NativeBasis {
 public:
  // Names as the gate tables know them, in any case; names it cannot use are ignored. An empty
  // list means U and CNOT.
  explicit NativeBasis(const std::vector<std::string>& names);

  // The circuit in native gates only (plus the measurements, resets and barriers it carries),
  // with metadata copied from `like`. RuntimeError when a gate it needs has no native form.
  ov_ir::QuantumDAG emit(Circuit c, const ov_ir::QuantumDAG& like) const;

  // The gates for m on q, fewest first among the forms the set allows (empty for the identity).
  void one_qubit(const Matrix2& m, std::uint64_t q, std::vector<ov_ir::QuantumOp>& out) const;

 private:
  void translate_cnots(Circuit& c) const;
  void free_rotation(const ov_ir::Parameter& angle, std::uint64_t q,
                     std::vector<ov_ir::QuantumOp>& out) const;
  [[noreturn]] void refuse(std::string_view what) const;

  std::vector<std::string> names_;
  bool rz_ = false, p_ = false, u_ = false, sx_ = false, x_ = false, rx_ = false, ry_ = false,
       h_ = false;
  ov_ir::OpKind two_ = ov_ir::OpKind::Id;            // Id: none usable
  Matrix2 pre_a_{}, pre_b_{}, post_a_{}, post_b_{};  // CNOT = post · native · pre, per qubit
};

}  // namespace ov_compiler::level3
