// Operation kinds: names, arities, parameters, equality and the name tables.
#include "ov/ir/circuit/op_type.h"

#include <algorithm>
#include <cmath>

#include "ov/common/errors.h"

namespace ov_ir {
namespace {

// One row per kind: its display name for diagnostics, the text returned by name(), its gate-record
// name, its nominal arity and its parameter count.
struct KindInfo {
  std::string_view display;
  std::string_view name;
  std::string_view record;
  std::uint32_t arity;
  std::uint32_t params;
};

// The rows come from OV_GATE_TABLE in declaration order, so kKinds[k] describes the kind whose
// ordinal is k.
constexpr std::array<KindInfo, kNumOpKinds> kKinds = {{
#define OV_KIND_INFO(kind, display, name, record, arity, params, ...) \
  {display, name, record, arity, params},
    OV_GATE_TABLE(OV_KIND_INFO)
#undef OV_KIND_INFO
}};

const KindInfo& info(OpKind k) { return kKinds[static_cast<std::size_t>(k)]; }

// Which lookup a name serves: Strict is add_gate's table, Lenient is the gate records' table, Both
// serves either, and None matches neither.
enum class Tables : std::uint8_t { None, Strict, Lenient, Both };

struct NameEntry {
  std::string_view name;
  OpKind kind;
  Tables tables;
};

// Kind rows come first, then aliases. find_name scans linearly and returns the first row whose
// name and table both fit.
constexpr NameEntry kNames[] = {
#define OV_KIND_NAME(kind, display, name, record, arity, params, lookup, tables) \
  {lookup, OpKind::kind, Tables::tables},
    OV_GATE_TABLE(OV_KIND_NAME)
#undef OV_KIND_NAME
#define OV_ALIAS_NAME(alias, kind, tables) {alias, OpKind::kind, Tables::tables},
        OV_GATE_ALIASES(OV_ALIAS_NAME)
#undef OV_ALIAS_NAME
};

// `strict` selects the table of add_gate; otherwise the lenient one of gate records.
std::optional<OpKind> find_name(std::string_view name, bool strict) {
  const Tables own = strict ? Tables::Strict : Tables::Lenient;
  for (const auto& e : kNames) {
    // A row with an empty lookup name never matches, not even an empty query.
    if (e.name.empty() || e.name != name) continue;
    if (e.tables == Tables::Both || e.tables == own) return e.kind;
  }
  return std::nullopt;
}

}  // namespace

std::string_view display_name(OpKind kind) { return info(kind).display; }
std::string_view record_name(OpKind kind) { return info(kind).record; }
std::uint32_t kind_param_count(OpKind kind) { return info(kind).params; }
std::uint32_t kind_arity(OpKind kind) { return info(kind).arity; }

GateMatrix GateMatrix::identity(std::uint64_t dim) {
  GateMatrix m{dim, std::vector<cdouble>(dim * dim)};
  for (std::uint64_t i = 0; i < dim; ++i) m(i, i) = 1.0;
  return m;
}

// Custom and Unitary are rejected here because their data lives in the payload. They are built
// only through custom() and unitary().
OpType::OpType(OpKind kind) : kind_(kind), n_params_(static_cast<std::uint8_t>(info(kind).params)) {
  OV_REQUIRE(kind != OpKind::Custom && kind != OpKind::Unitary, "{} needs its payload",
             display_name(kind));
}

OpType::OpType(OpKind kind, std::span<const Parameter> params) : OpType(kind) {
  // Surplus parameters are ignored and missing slots keep their default. For example, U given
  // {0.5} gets 0.5, 0.0, 0.0.
  for (std::size_t i = 0; i < n_params_ && i < params.size(); ++i) params_[i] = params[i];
}

OpType OpType::custom(std::string name, std::vector<Parameter> params) {
  // The op starts as Id to pass the constructor's check and is then switched to Custom. Its
  // parameters live in the payload, so n_params_ is 0.
  OpType op(OpKind::Id);
  op.kind_ = OpKind::Custom;
  op.n_params_ = 0;
  op.payload_ = std::make_shared<const Payload>(Payload{std::move(name), std::move(params), {}});
  return op;
}

OpType OpType::unitary(GateMatrix matrix) {
  OpType op(OpKind::Id);
  op.kind_ = OpKind::Unitary;
  op.n_params_ = 0;
  op.payload_ = std::make_shared<const Payload>(Payload{{}, {}, std::move(matrix)});
  return op;
}

std::string OpType::name() const {
  if (kind_ == OpKind::Custom) return payload_->name;
  return std::string(info(kind_).name);
}

std::uint64_t OpType::n_qubits() const {
  if (kind_ == OpKind::Unitary) {
    // A dim of 16 gives 4 qubits. A dim of 1 gives log2 = 0 and so 0 qubits.
    const double bits = std::log2(static_cast<double>(payload_->matrix.dim));
    return bits > 0 ? static_cast<std::uint64_t>(bits) : 0;
  }
  return info(kind_).arity;
}

std::span<const Parameter> OpType::parameters() const {
  if (kind_ == OpKind::Custom) return payload_->params;
  return {params_.data(), n_params_};
}

const std::string& OpType::custom_name() const { return payload_->name; }
const GateMatrix& OpType::unitary_matrix() const { return payload_->matrix; }

// The payload is immutable and shared between copies, so a bound Custom gets a new payload rather
// than an edited one.
OpType OpType::bind_params(const ParamValues& values) const {
  if (kind_ == OpKind::Custom) {
    std::vector<Parameter> bound;
    bound.reserve(payload_->params.size());
    for (const auto& p : payload_->params) bound.push_back(p.bind(values));
    return custom(payload_->name, std::move(bound));
  }
  OpType out = *this;
  for (std::size_t i = 0; i < n_params_; ++i) out.params_[i] = params_[i].bind(values);
  return out;
}

std::optional<OpType> OpType::with_sole_variable(double value) const {
  if (kind_ == OpKind::Custom || kind_ == OpKind::Unitary) return std::nullopt;
  int variable = -1;
  for (int i = 0; i < n_params_; ++i) {
    // Constant slots are skipped. A second non-constant slot, or a non-constant slot that is not a
    // plain variable, yields nullopt.
    if (params_[i].is_const()) continue;
    if (variable >= 0 || !params_[i].is_variable()) return std::nullopt;
    variable = i;
  }
  if (variable < 0) return std::nullopt;
  // Built from a fresh OpType of the same kind, so no parameter is bound or evaluated.
  OpType out(kind_);
  for (int i = 0; i < n_params_; ++i) {
    out.params_[i] = i == variable ? Parameter::constant(value) : params_[i];
  }
  return out;
}

OpType OpType::rebind_params(const OpType& templ, const ParamValues& values) const {
  const auto now = parameters();
  const auto from = templ.parameters();
  OV_REQUIRE(kind_ == templ.kind_ && now.size() == from.size(),
             "a bound {} does not match its template", display_name(kind_));
  std::vector<Parameter> slots;
  slots.reserve(now.size());
  for (std::size_t i = 0; i < now.size(); ++i) {
    // For example, take a template Rx(w) bound earlier to 0.3. Values that supply w = 0.8 rebind
    // the slot to 0.8, while values without w leave it at 0.3.
    slots.push_back(from[i].uses_any(values) ? from[i].bind(values) : now[i]);
  }
  if (kind_ == OpKind::Custom) return custom(payload_->name, std::move(slots));
  OpType out = *this;
  for (std::size_t i = 0; i < n_params_; ++i) out.params_[i] = std::move(slots[i]);
  return out;
}

void QuantumOp::settle(OpType templ, OpType current) {
  const auto params = templ.parameters();
  const bool free =
      std::any_of(params.begin(), params.end(), [](const Parameter& p) { return !p.is_const(); });
  // The template is kept only while some parameter in it is still not constant. Otherwise
  // template_op_type() falls back to op_type.
  template_ = free ? std::make_unique<const OpType>(std::move(templ)) : nullptr;
  op_type = std::move(current);
}

bool operator==(const OpType& a, const OpType& b) {
  if (a.kind_ != b.kind_) return false;
  // Custom compares payload contents, not payload identity.
  if (a.kind_ == OpKind::Custom) {
    return a.payload_->name == b.payload_->name && a.payload_->params == b.payload_->params;
  }
  if (a.kind_ == OpKind::Unitary) return a.payload_->matrix == b.payload_->matrix;
  // Only the first n_params_ slots count. Parameter equality makes Rx(0.0) equal Rx(-0.0) and
  // Rx(NaN) unequal to itself, as the tests check.
  for (std::size_t i = 0; i < a.n_params_; ++i) {
    if (!(a.params_[i] == b.params_[i])) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string unknown_gate_message(std::string_view lowered) {
  return "Unknown gate: '" + std::string(lowered) +
         "'. Available: H, X, Y, Z, S, T, SX, CX, CZ, SWAP, Rx, Ry, Rz, CP, CRx, CRz, Rzz, Rxx, "
         "Ryy, etc.";
}

std::optional<OpType> gate_kind_from_name(std::string_view lowered,
                                          std::span<const Parameter> params) {
  // The caller must pass an already lower-cased name, because this strict lookup does not lower
  // it.
  const auto kind = find_name(lowered, true);
  if (!kind) return std::nullopt;
  return OpType(*kind, params);
}

OpType gate_kind_from_record_name(std::string_view name, std::span<const Parameter> params) {
  const std::string lowered = ascii_lower(name);
  const auto kind = find_name(lowered, false);
  // Unknown names keep their original case and all given parameters; only the lookup is
  // lower-cased.
  if (!kind) return OpType::custom(std::string(name), {params.begin(), params.end()});
  return OpType(*kind, params);
}

}  // namespace ov_ir
