// The commutation table is sound: whatever it calls commuting commutes, checked with matrices
// over every pair of one- and two-qubit kinds on overlapping qubit layouts of three qubits.
#include "ov/ir/circuit/commutation.h"

#include <gtest/gtest.h>

#include <random>

#include "ov/ir/sim/statevector/unitary.h"

namespace ov_ir {
namespace {

std::vector<OpKind> small_kinds() {
  std::vector<OpKind> out;
  for (int k = 0; k < kNumOpKinds; ++k) {
    const auto kind = static_cast<OpKind>(k);
    const auto arity = kind_arity(kind);
    if ((arity == 1 || arity == 2) && kind != OpKind::Measure && kind != OpKind::Reset) {
      out.push_back(kind);
    }
  }
  return out;
}

bool matrices_commute(const OpType& a, std::span<const std::uint64_t> qa, const OpType& b,
                      std::span<const std::uint64_t> qb) {
  QuantumDAG ab(3, 0), ba(3, 0);
  ab.add_op(a, qa);
  ab.add_op(b, qb);
  ba.add_op(b, qb);
  ba.add_op(a, qa);
  const auto x = to_unitary(ab), y = to_unitary(ba);
  for (std::uint64_t i = 0; i < x.size(); ++i) {
    if (std::abs(x[i] - y[i]) > 1e-9) return false;
  }
  return true;
}

TEST(Commutation, EveryRuleIsSound) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  auto random_op = [&](OpKind k) {
    std::vector<Parameter> p = {Parameter::constant(angle(rng)), Parameter::constant(angle(rng)),
                                Parameter::constant(angle(rng))};
    return OpType(k, p);
  };
  const std::vector<std::vector<std::uint64_t>> one = {{0}, {1}};
  const std::vector<std::vector<std::uint64_t>> two = {{0, 1}, {1, 0}, {1, 2}, {2, 1}};
  int said_yes = 0;
  for (OpKind ka : small_kinds()) {
    for (OpKind kb : small_kinds()) {
      for (const auto& qa : kind_arity(ka) == 1 ? one : two) {
        for (const auto& qb : kind_arity(kb) == 1 ? one : two) {
          const OpType a = random_op(ka), b = random_op(kb);
          if (!commutes(a, qa, b, qb)) continue;
          ++said_yes;
          EXPECT_TRUE(matrices_commute(a, qa, b, qb))
              << display_name(ka) << " on " << qa[0] << " and " << display_name(kb) << " on "
              << qb[0];
        }
      }
    }
  }
  EXPECT_GT(said_yes, 200);
}

TEST(Commutation, PartRulesAndMends) {
  const std::uint64_t q0[] = {0}, q01[] = {0, 1}, q10[] = {1, 0}, q12[] = {1, 2};
  const std::vector<Parameter> a = {Parameter::constant(0.1), Parameter::constant(0.2),
                                    Parameter::constant(0.3)};
  const std::vector<Parameter> b = {Parameter::constant(0.4), Parameter::constant(0.2),
                                    Parameter::constant(0.3)};
  EXPECT_FALSE(commutes(OpType(OpKind::U, a), q0, OpType(OpKind::U, b), q0));  // different U
  EXPECT_TRUE(commutes(OpType(OpKind::U, a), q0, OpType(OpKind::U, a), q0));
  EXPECT_FALSE(commutes(OpType(OpKind::H), q0, OpType(OpKind::U, a), q0));
  EXPECT_TRUE(commutes(OpType(OpKind::CZ), q01, OpType(OpKind::CZ), q10));
  EXPECT_FALSE(commutes(OpType(OpKind::CZ), q01, OpType(OpKind::CZ), q12));
  EXPECT_FALSE(commutes(OpType(OpKind::H), q01, OpType(OpKind::H), q01));  // arity mismatch
}

}  // namespace
}  // namespace ov_ir
