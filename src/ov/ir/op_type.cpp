// Operation kinds: names, arities, parameters, equality and the name tables.
#include "ov/ir/op_type.h"

#include <cmath>

#include "ov/common/errors.h"

namespace ov_ir {
namespace {

// One row per kind. `display` is used in messages, `name` is returned by OpType::name, `record` is
// the lower-case name, and `arity` and `params` are the qubit and parameter counts.
struct KindInfo {
  std::string_view display;
  std::string_view name;
  std::string_view record;
  std::uint32_t arity;
  std::uint32_t params;
};

// Indexed by the numeric value of OpKind, so rows must follow the enum's order. MeasureAll, Input,
// Output, Custom and Unitary carry record name "unknown" and arity 0.
constexpr std::array<KindInfo, kNumOpKinds> kKinds = {{
    {"H", "H", "h", 1, 0},
    {"X", "X", "x", 1, 0},
    {"Y", "Y", "y", 1, 0},
    {"Z", "Z", "z", 1, 0},
    {"S", "S", "s", 1, 0},
    {"Sdg", "Sdg", "sdg", 1, 0},
    {"T", "T", "t", 1, 0},
    {"Tdg", "Tdg", "tdg", 1, 0},
    {"SX", "SX", "sx", 1, 0},
    {"SXdg", "SXdg", "sxdg", 1, 0},
    {"Id", "Id", "id", 1, 0},
    {"Rx", "Rx", "rx", 1, 1},
    {"Ry", "Ry", "ry", 1, 1},
    {"Rz", "Rz", "rz", 1, 1},
    {"R1", "R1", "r1", 1, 1},
    {"U", "U", "u", 1, 3},
    {"P", "P", "p", 1, 1},
    {"CNOT", "CNOT", "cx", 2, 0},
    {"CZ", "CZ", "cz", 2, 0},
    {"CY", "CY", "cy", 2, 0},
    {"SWAP", "SWAP", "swap", 2, 0},
    {"ISWAP", "iSWAP", "iswap", 2, 0},
    {"ECR", "ECR", "ecr", 2, 0},
    {"Rzz", "Rzz", "rzz", 2, 1},
    {"Rxx", "Rxx", "rxx", 2, 1},
    {"Ryy", "Ryy", "ryy", 2, 1},
    {"CRx", "CRx", "crx", 2, 1},
    {"CRz", "CRz", "crz", 2, 1},
    {"CP", "CP", "cp", 2, 1},
    {"CCX", "CCX", "ccx", 3, 0},
    {"CSWAP", "CSWAP", "cswap", 3, 0},
    {"Measure", "Measure", "measure", 1, 0},
    {"MeasureAll", "MeasureAll", "unknown", 0, 0},
    {"Barrier", "Barrier", "barrier", 0, 0},
    {"Reset", "Reset", "reset", 1, 0},
    {"Input", "Input", "unknown", 0, 0},
    {"Output", "Output", "unknown", 0, 0},
    {"Custom", "", "unknown", 0, 0},
    {"Unitary", "UNITARY", "unknown", 0, 0},
}};

const KindInfo& info(OpKind k) { return kKinds[static_cast<std::size_t>(k)]; }

struct NameEntry {
  std::string_view name;
  OpKind kind;
};

// Entries shared by both tables.
constexpr NameEntry kCommonNames[] = {
    {"h", OpKind::H},
    {"x", OpKind::X},
    {"y", OpKind::Y},
    {"z", OpKind::Z},
    {"s", OpKind::S},
    {"sdg", OpKind::Sdg},
    {"t", OpKind::T},
    {"tdg", OpKind::Tdg},
    {"sx", OpKind::SX},
    {"sxdg", OpKind::SXdg},
    {"id", OpKind::Id},
    {"rx", OpKind::Rx},
    {"ry", OpKind::Ry},
    {"rz", OpKind::Rz},
    {"r1", OpKind::R1},
    {"u", OpKind::U},
    {"p", OpKind::P},
    {"cx", OpKind::CNOT},
    {"cnot", OpKind::CNOT},
    {"cz", OpKind::CZ},
    {"cy", OpKind::CY},
    {"swap", OpKind::SWAP},
    {"iswap", OpKind::ISWAP},
    {"ecr", OpKind::ECR},
    {"rzz", OpKind::Rzz},
    {"rxx", OpKind::Rxx},
    {"ryy", OpKind::Ryy},
    {"crx", OpKind::CRx},
    {"crz", OpKind::CRz},
    {"cp", OpKind::CP},
    {"ccx", OpKind::CCX},
    {"cswap", OpKind::CSWAP},
    {"measure", OpKind::Measure},
    {"barrier", OpKind::Barrier},
    {"reset", OpKind::Reset},
};
// Strict reading also accepts cphase and cr1 as CP. Lenient record reading instead adds phase,
// toffoli, input and output.
constexpr NameEntry kStrictOnly[] = {{"cphase", OpKind::CP}, {"cr1", OpKind::CP}};
constexpr NameEntry kLenientOnly[] = {{"phase", OpKind::P},
                                      {"toffoli", OpKind::CCX},
                                      {"input", OpKind::Input},
                                      {"output", OpKind::Output}};

template <std::size_t N>
std::optional<OpKind> find_name(const NameEntry (&table)[N], std::string_view name) {
  for (const auto& e : table) {
    if (e.name == name) return e.kind;
  }
  return std::nullopt;
}

}  // namespace

std::string_view display_name(OpKind kind) { return info(kind).display; }
std::string_view record_name(OpKind kind) { return info(kind).record; }
std::uint32_t kind_param_count(OpKind kind) { return info(kind).params; }
std::uint32_t kind_arity(OpKind kind) { return info(kind).arity; }

GateMatrix GateMatrix::identity(std::uint64_t dim) {
  // Starts as dim*dim zeros; only the diagonal is set to one.
  GateMatrix m{dim, std::vector<cdouble>(dim * dim)};
  for (std::uint64_t i = 0; i < dim; ++i) m(i, i) = 1.0;
  return m;
}

// The parameter count comes from the table. Custom and Unitary are refused because their name,
// parameters or matrix live in a payload that this constructor does not build.
OpType::OpType(OpKind kind) : kind_(kind), n_params_(static_cast<std::uint8_t>(info(kind).params)) {
  OV_REQUIRE(kind != OpKind::Custom && kind != OpKind::Unitary, "{} needs its payload",
             display_name(kind));
}

OpType::OpType(OpKind kind, std::span<const Parameter> params) : OpType(kind) {
  // Copies at most n_params_ values: extra ones are ignored and missing ones keep their default.
  for (std::size_t i = 0; i < n_params_ && i < params.size(); ++i) params_[i] = params[i];
}

OpType OpType::custom(std::string name, std::vector<Parameter> params) {
  // Built as Id to pass the constructor's check, then turned into Custom. n_params_ is 0 because
  // the parameters live in the payload.
  OpType op(OpKind::Id);
  op.kind_ = OpKind::Custom;
  op.n_params_ = 0;
  op.payload_ = std::make_shared<const Payload>(Payload{std::move(name), std::move(params), {}});
  return op;
}

OpType OpType::unitary(GateMatrix matrix) {
  // Built the same way as custom; only the payload's matrix is filled.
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
    // The qubit count is log2 of the dimension, so 8 gives 3. Dimension 1 or 0 gives 0, because
    // log2 is 0 or -inf there. A non-power of two truncates, so 6 gives 2.
    const double bits = std::log2(static_cast<double>(payload_->matrix.dim));
    return bits > 0 ? static_cast<std::uint64_t>(bits) : 0;
  }
  return info(kind_).arity;
}

std::span<const Parameter> OpType::parameters() const {
  // Custom parameters come from the payload; every other kind returns the first n_params_ entries
  // of the inline array.
  if (kind_ == OpKind::Custom) return payload_->params;
  return {params_.data(), n_params_};
}

const std::string& OpType::custom_name() const { return payload_->name; }
const GateMatrix& OpType::unitary_matrix() const { return payload_->matrix; }

// A Custom op gets a new payload with each parameter bound. Other kinds bind their inline
// parameters, and a Unitary, with n_params_ 0, comes back as a plain copy.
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

bool operator==(const OpType& a, const OpType& b) {
  if (a.kind_ != b.kind_) return false;
  // Custom ops compare name and parameters, Unitary ops their matrices, and the rest their
  // n_params_ parameters. Equal kinds have the same count.
  if (a.kind_ == OpKind::Custom) {
    return a.payload_->name == b.payload_->name && a.payload_->params == b.payload_->params;
  }
  if (a.kind_ == OpKind::Unitary) return a.payload_->matrix == b.payload_->matrix;
  for (std::size_t i = 0; i < a.n_params_; ++i) {
    if (!(a.params_[i] == b.params_[i])) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  // Only A to Z change, so bytes outside ASCII pass through untouched.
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

// Expects text already lowered and does not accept the lenient names. An unknown name gives
// nullopt, and the caller can report it with unknown_gate_message.
std::optional<OpType> gate_kind_from_name(std::string_view lowered,
                                          std::span<const Parameter> params) {
  auto kind = find_name(kCommonNames, lowered);
  if (!kind) kind = find_name(kStrictOnly, lowered);
  if (!kind) return std::nullopt;
  return OpType(*kind, params);
}

// Lowers the name itself. An unknown name becomes a Custom op that keeps the original spelling and
// every parameter.
OpType gate_kind_from_record_name(std::string_view name, std::span<const Parameter> params) {
  const std::string lowered = ascii_lower(name);
  auto kind = find_name(kCommonNames, lowered);
  if (!kind) kind = find_name(kLenientOnly, lowered);
  if (!kind) return OpType::custom(std::string(name), {params.begin(), params.end()});
  return OpType(*kind, params);
}

}  // namespace ov_ir
