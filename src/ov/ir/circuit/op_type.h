// Operation kinds, their names, parameters and matrices, the node payload QuantumOp, and the
// two gate-name tables.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov/ir/circuit/gate_table.h"
#include "ov/ir/circuit/inline_vec.h"
#include "ov/ir/circuit/parameter.h"

namespace ov_ir {

using cdouble = std::complex<double>;

// Declaration order (the table's) is the ordinal every comparison and switch uses.
enum class OpKind : std::uint8_t {
#define OV_KIND_ENUM(kind, ...) kind,
  OV_GATE_TABLE(OV_KIND_ENUM)
#undef OV_KIND_ENUM
};
#define OV_KIND_COUNT(...) +1
inline constexpr int kNumOpKinds = 0 OV_GATE_TABLE(OV_KIND_COUNT);
#undef OV_KIND_COUNT
static_assert(kNumOpKinds == 39, "the operation model has 39 kinds");

// Display name of a kind as used in diagnostics ("ISWAP", "Custom", ...).
std::string_view display_name(OpKind kind);

// Dense square complex matrix, row-major.
struct GateMatrix {
  std::uint64_t dim = 0;
  std::vector<cdouble> data;
  cdouble operator()(std::uint64_t r, std::uint64_t c) const { return data[r * dim + c]; }
  cdouble& operator()(std::uint64_t r, std::uint64_t c) { return data[r * dim + c]; }
  friend bool operator==(const GateMatrix& a, const GateMatrix& b) = default;
  static GateMatrix identity(std::uint64_t dim);
};

class OpType {
 public:
  OpType() : OpType(OpKind::Id) {}
  explicit OpType(OpKind kind);  // a kind without parameters, or with all parameters 0.0
  OpType(OpKind kind, std::span<const Parameter> params);  // first parameters, missing = 0.0
  static OpType custom(std::string name, std::vector<Parameter> params);
  static OpType unitary(GateMatrix matrix);

  OpKind kind() const { return kind_; }
  std::string name() const;
  std::uint64_t n_qubits() const;
  std::span<const Parameter> parameters() const;
  OpType bind_params(const ParamValues& values) const;
  // This kind (a binding of `templ`) bound again: each slot whose template names a variable
  // that `values` supplies is bound from the template, so the values passed win over earlier
  // ones; every other slot keeps its current value.
  OpType rebind_params(const OpType& templ, const ParamValues& values) const;
  // For a fixed kind whose only non-constant slot is one variable: the kind with that slot set
  // to `value`, built without reading the variable (re-binding in variational loops touches
  // nothing else). nullopt for every other kind.
  std::optional<OpType> with_sole_variable(double value) const;

  // Row-major matrix of a fixed kind written into `out` (dim ≤ 8, so at most 64 entries);
  // returns the dimension, or 0 for kinds without a matrix. Unitary is not handled here.
  std::uint32_t fill_matrix(cdouble* out) const;
  std::optional<GateMatrix> to_unitary_matrix() const;
  GateMatrix to_matrix() const;

  const std::string& custom_name() const;
  const GateMatrix& unitary_matrix() const;

  friend bool operator==(const OpType& a, const OpType& b);

 private:
  struct Payload {
    std::string name;               // Custom
    std::vector<Parameter> params;  // Custom
    GateMatrix matrix;              // Unitary
  };
  OpKind kind_;
  std::uint8_t n_params_ = 0;
  std::array<Parameter, 3> params_{};
  std::shared_ptr<const Payload> payload_;  // immutable, shared between copies
};

// Number of parameters a fixed kind takes (Custom and Unitary: 0).
std::uint32_t kind_param_count(OpKind kind);
// Nominal arity of a fixed kind (0 where it has none).
std::uint32_t kind_arity(OpKind kind);

using QubitList = InlineVec<std::uint64_t, 3>;
using CbitList = InlineVec<std::uint64_t, 1>;

class QuantumOp {
 public:
  QuantumOp(OpType op, std::span<const std::uint64_t> qubits)
      : op_type(std::move(op)), qubits(qubits) {}
  static QuantumOp make(OpType op, std::span<const std::uint64_t> qubits) {
    return QuantumOp(std::move(op), qubits);
  }

  OpType op_type;
  QubitList qubits;
  CbitList classical_bits;

  // The kind as first given; stays when op_type is re-bound.
  const OpType& template_op_type() const { return template_ ? *template_ : op_type; }
  bool is_rebound() const { return template_ != nullptr; }
  // Replaces op_type, keeping the template as it was.
  void rebind(OpType bound) {
    if (!template_) template_ = std::make_unique<const OpType>(std::move(op_type));
    op_type = std::move(bound);
  }
  // Replaces both: a circuit bound for good keeps no trace of the variables it bound, so the
  // template becomes `templ` (those variables fixed to their values), and is dropped when
  // nothing in it is left free. `current` must be a binding of `templ`.
  void settle(OpType templ, OpType current);
  // Both become `bound`, which has nothing left free.
  void fix(OpType bound) {
    template_.reset();
    op_type = std::move(bound);
  }

  QuantumOp(const QuantumOp& o)
      : op_type(o.op_type),
        qubits(o.qubits),
        classical_bits(o.classical_bits),
        template_(o.template_ ? std::make_unique<const OpType>(*o.template_) : nullptr) {}
  QuantumOp(QuantumOp&&) noexcept = default;
  QuantumOp& operator=(const QuantumOp& o) {
    if (this != &o) *this = QuantumOp(o);
    return *this;
  }
  QuantumOp& operator=(QuantumOp&&) noexcept = default;

 private:
  std::unique_ptr<const OpType> template_;  // null while op_type is still the template
};

// Whether the operation lists as many qubits as its kind acts on. The compiler treats one that
// does not as opaque: its action is not what its kind's rules assume.
inline bool matches_arity(const QuantumOp& op) {
  return op.qubits.size() == kind_arity(op.op_type.kind());
}

// Lower-cases ASCII letters; other bytes are kept (table entries are all ASCII).
std::string ascii_lower(std::string_view text);

// Strict table (DAG add_gate): nullopt for an unknown name. `lowered` is the lower-cased name.
std::optional<OpType> gate_kind_from_name(std::string_view lowered,
                                          std::span<const Parameter> params);
// Lenient table (gate sequences): unknown names become Custom with the name as given.
OpType gate_kind_from_record_name(std::string_view name, std::span<const Parameter> params);

// The ValueError text for an unknown gate name.
std::string unknown_gate_message(std::string_view lowered);

// Gate-record name of a kind ("cx", "u", "unknown", ...).
std::string_view record_name(OpKind kind);

}  // namespace ov_ir
