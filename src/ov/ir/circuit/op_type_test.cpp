// Operation kinds: the gate table as a whole (unitarity, arities, names) and both name tables.
#include "ov/ir/circuit/op_type.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ov/common/errors.h"

namespace ov_ir {
namespace {

// Wraps each double as a constant Parameter.
std::vector<Parameter> angles(std::initializer_list<double> v) {
  std::vector<Parameter> out;
  for (double x : v) out.push_back(Parameter::constant(x));
  return out;
}

bool signbit_imag(cdouble z) { return std::signbit(z.imag()); }

TEST(GateMatrix, EveryFixedKindIsUnitaryOfItsArity) {
  // Three angles cover U. Kinds with fewer parameters take only the first ones.
  const auto params = angles({0.7, -1.3, 2.1});
  for (int k = 0; k < kNumOpKinds; ++k) {
    const auto kind = static_cast<OpKind>(k);
    if (kind == OpKind::Custom || kind == OpKind::Unitary) continue;
    const OpType op(kind, params);
    const auto m = op.to_unitary_matrix();
    // Depends on declaration order: every kind from Measure onward, apart from the skipped Custom
    // and Unitary, must report no matrix. A new kind with a matrix must be declared before
    // Measure.
    const bool no_matrix = kind >= OpKind::Measure;
    ASSERT_EQ(m.has_value(), !no_matrix) << display_name(kind);
    if (!m) continue;
    ASSERT_EQ(m->dim, std::uint64_t{1} << op.n_qubits()) << display_name(kind);
    for (std::uint64_t i = 0; i < m->dim; ++i) {
      for (std::uint64_t j = 0; j < m->dim; ++j) {
        cdouble dot = 0;
        // Entry (i, j) of M^dagger M must match the identity to within 1e-15.
        for (std::uint64_t r = 0; r < m->dim; ++r) dot += std::conj((*m)(r, i)) * (*m)(r, j);
        EXPECT_NEAR(std::abs(dot - cdouble(i == j ? 1.0 : 0.0)), 0.0, 1e-15)
            << display_name(kind) << " " << i << "," << j;
      }
    }
  }
}

// The constants are compared with ==, bit for bit. The signed zeros need signbit, because ==
// treats -0.0 and 0.0 as equal.
TEST(GateMatrix, ExactConstantsAndSignedZeros) {
  const auto h = OpType(OpKind::H).to_matrix();
  EXPECT_EQ(h(0, 0).real(), 0.7071067811865475);
  EXPECT_TRUE(std::signbit(h(1, 1).imag()));
  const auto t = OpType(OpKind::T).to_matrix();
  EXPECT_EQ(t(1, 1), cdouble(0.7071067811865476, 0.7071067811865475));
  EXPECT_TRUE(signbit_imag(OpType(OpKind::Y).to_matrix()(0, 1)));
  EXPECT_TRUE(std::signbit(OpType(OpKind::Y).to_matrix()(0, 1).real()));
  EXPECT_FALSE(std::signbit(OpType(OpKind::Y).to_matrix()(1, 0).real()));
  EXPECT_TRUE(std::signbit(OpType(OpKind::Ry, angles({1.0})).to_matrix()(0, 1).imag()));
  EXPECT_TRUE(std::signbit(OpType(OpKind::CY).to_matrix()(2, 3).real()));
  // U(θ, 0, 0) is Ry(θ) entry for entry.
  EXPECT_EQ(OpType(OpKind::U, angles({0.9})).to_matrix().data,
            OpType(OpKind::Ry, angles({0.9})).to_matrix().data);
}

// to_matrix falls back to an identity of size 2^n_qubits. For Custom, to_unitary_matrix still
// reports that there is no matrix.
TEST(GateMatrix, IdentityStandInsForKindsWithoutMatrix) {
  EXPECT_EQ(OpType(OpKind::Measure).to_matrix(), GateMatrix::identity(2));
  EXPECT_EQ(OpType(OpKind::Reset).to_matrix(), GateMatrix::identity(2));
  EXPECT_EQ(OpType(OpKind::Barrier).to_matrix(), GateMatrix::identity(1));
  EXPECT_EQ(OpType::custom("g", {}).to_matrix(), GateMatrix::identity(1));
  EXPECT_FALSE(OpType::custom("g", {}).to_unitary_matrix().has_value());
}

TEST(GateMatrix, UnboundParameterFails) {
  const std::vector<Parameter> p = {Parameter::variable("w")};
  // The unbound w reaches value() inside fill_matrix, which throws.
  EXPECT_THROW(OpType(OpKind::Rz, p).to_matrix(), ov::InternalFailure);
}

TEST(OpType, UnitaryPayload) {
  // A dim of 16 gives 4 qubits. The name comes from the kind table, because only Custom takes its
  // name from the payload.
  const auto op = OpType::unitary(GateMatrix::identity(16));
  EXPECT_EQ(op.n_qubits(), 4u);
  EXPECT_EQ(op.name(), "UNITARY");
  EXPECT_TRUE(op.parameters().empty());
  EXPECT_EQ(OpType::unitary(GateMatrix::identity(1)).n_qubits(), 0u);
}

// Equality follows Parameter ==: 0.0 equals -0.0, NaN never equals NaN, and Custom names compare
// case-sensitively.
TEST(OpType, EqualityFollowsParameters) {
  EXPECT_EQ(OpType(OpKind::Rx, angles({0.0})), OpType(OpKind::Rx, angles({-0.0})));
  EXPECT_NE(OpType(OpKind::Rx, angles({NAN})), OpType(OpKind::Rx, angles({NAN})));
  EXPECT_NE(OpType(OpKind::Rx, angles({0.0})), OpType(OpKind::Ry, angles({0.0})));
  EXPECT_EQ(OpType::custom("g", angles({1})), OpType::custom("g", angles({1})));
  EXPECT_NE(OpType::custom("g", angles({1})), OpType::custom("G", angles({1})));
}

struct NameCase {
  const char* name;
  std::optional<OpKind> strict;  // nullopt: unknown to the strict table
  OpKind lenient;                // Custom where the lenient table does not know it
};

// Each row checks both tables: the strict one after ascii_lower, the lenient one on the raw name.
// For example, "cphase" is known only to the strict table, "phase" only to the lenient one, and "
// h" to neither because of its space.
TEST(NameTables, AsTables) {
  const NameCase cases[] = {
      {"h", OpKind::H, OpKind::H},
      {"CX", OpKind::CNOT, OpKind::CNOT},
      {"Cx", OpKind::CNOT, OpKind::CNOT},
      {"cnot", OpKind::CNOT, OpKind::CNOT},
      {"iswap", OpKind::ISWAP, OpKind::ISWAP},
      {"cphase", OpKind::CP, OpKind::Custom},
      {"cr1", OpKind::CP, OpKind::Custom},
      {"cp", OpKind::CP, OpKind::CP},
      {"phase", std::nullopt, OpKind::P},
      {"toffoli", std::nullopt, OpKind::CCX},
      {"input", std::nullopt, OpKind::Input},
      {"output", std::nullopt, OpKind::Output},
      {" h", std::nullopt, OpKind::Custom},
      {"u3", std::nullopt, OpKind::Custom},
      {"measure", OpKind::Measure, OpKind::Measure},
      {"barrier", OpKind::Barrier, OpKind::Barrier},
      {"reset", OpKind::Reset, OpKind::Reset},
      {"sxdg", OpKind::SXdg, OpKind::SXdg},
      {"measureall", std::nullopt, OpKind::Custom},
      {"unitary", std::nullopt, OpKind::Custom},
  };
  for (const auto& c : cases) {
    const auto strict = gate_kind_from_name(ascii_lower(c.name), {});
    EXPECT_EQ(strict.has_value(), c.strict.has_value()) << c.name;
    if (strict) {
      EXPECT_EQ(strict->kind(), *c.strict) << c.name;
    }
    EXPECT_EQ(gate_kind_from_record_name(c.name, {}).kind(), c.lenient) << c.name;
  }
  EXPECT_EQ(OpType(OpKind::ISWAP).name(), "iSWAP");
  // An unknown record name keeps its case and both of its parameters.
  EXPECT_EQ(gate_kind_from_record_name("My_Gate", angles({0.1, 0.2})).name(), "My_Gate");
  EXPECT_EQ(gate_kind_from_record_name("My_Gate", angles({0.1, 0.2})).parameters().size(), 2u);
}

// Missing parameters become 0.0 and surplus ones are dropped, so "h" given two angles has none.
TEST(NameTables, ParameterFilling) {
  const auto u = gate_kind_from_name("u", angles({0.5}));
  ASSERT_TRUE(u);
  ASSERT_EQ(u->parameters().size(), 3u);
  EXPECT_EQ(u->parameters()[0].value(), 0.5);
  EXPECT_EQ(u->parameters()[1].value(), 0.0);
  const auto rx = gate_kind_from_name("rx", {});
  EXPECT_EQ(rx->parameters()[0].value(), 0.0);
  EXPECT_TRUE(gate_kind_from_name("h", angles({1, 2}))->parameters().empty());
}

}  // namespace
}  // namespace ov_ir
