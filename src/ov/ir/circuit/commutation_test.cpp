// The commutation table is sound: whatever it calls commuting commutes, checked with matrices
// over every pair of one- and two-qubit kinds on overlapping qubit layouts of three qubits, the
// matrices built here from each kind's own.
#include "ov/ir/circuit/commutation.h"

#include <gtest/gtest.h>

#include <random>

namespace ov_ir {
namespace {

// Every kind of arity 1 or 2 except Measure and Reset. This relies on the OpKind values 0 to
// kNumOpKinds − 1 all being valid kinds.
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

// The 8x8 operator of an operation on three qubits (qubit q = bit q of the index; the first
// listed qubit is the high bit of the operation's own matrix), built entry by entry.
GateMatrix embed(const OpType& op, std::span<const std::uint64_t> qubits) {
  // The operation's own 2^k × 2^k matrix, indexed in the order its qubits are listed.
  const GateMatrix m = op.to_matrix();
  const std::size_t k = qubits.size();
  GateMatrix full{8, std::vector<cdouble>(64)};
  for (std::uint64_t col = 0; col < 8; ++col) {
    std::uint64_t local_col = 0;
    // Gathers the global column's bits on the listed qubits into the local column, with listed
    // qubit i supplying bit k−1−i. For qubits {1,0} and col 0b010, local_col is 0b10, which is 2.
    for (std::size_t i = 0; i < k; ++i) local_col |= ((col >> qubits[i]) & 1) << (k - 1 - i);
    for (std::uint64_t local_row = 0; local_row < (std::uint64_t{1} << k); ++local_row) {
      // Only the listed qubits' bits are rewritten, so the embedded operator acts as the identity
      // on the third qubit.
      std::uint64_t row = col;
      for (std::size_t i = 0; i < k; ++i) {
        const std::uint64_t bit = (local_row >> (k - 1 - i)) & 1;
        row = (row & ~(std::uint64_t{1} << qubits[i])) | (bit << qubits[i]);
      }
      full(row, col) += m(local_row, local_col);
    }
  }
  return full;
}

// A plain 8×8 product.
GateMatrix product(const GateMatrix& a, const GateMatrix& b) {
  GateMatrix out{8, std::vector<cdouble>(64)};
  for (std::uint64_t r = 0; r < 8; ++r)
    for (std::uint64_t c = 0; c < 8; ++c)
      for (std::uint64_t i = 0; i < 8; ++i) out(r, c) += a(r, i) * b(i, c);
  return out;
}

// Requires AB and BA to be equal entry by entry within 1e-9, exactly and not up to phase, since
// commuting means the products are identical.
bool matrices_commute(const OpType& a, std::span<const std::uint64_t> qa, const OpType& b,
                      std::span<const std::uint64_t> qb) {
  const GateMatrix ea = embed(a, qa), eb = embed(b, qb);
  const GateMatrix x = product(ea, eb), y = product(eb, ea);
  for (std::size_t i = 0; i < x.data.size(); ++i) {
    if (std::abs(x.data[i] - y.data[i]) > 1e-9) return false;
  }
  return true;
}

// Random angles in [−3, 3] are drawn and passed as three parameters to every kind. The layouts
// cover equal, reversed and one-shared-qubit two-qubit lists.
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
  // Only answers of true are checked against matrices, so this tests soundness, not completeness:
  // a rule that answers false is never wrong here.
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
  // Requires more than 200 true answers, so a table answering false everywhere would not pass.
  EXPECT_GT(said_yes, 200);
}

// Hand-picked cases for the U payload rule, the symmetric CZ rule, partly overlapping CZs, and an
// arity mismatch.
TEST(Commutation, PartRulesAndMends) {
  const std::uint64_t q0[] = {0}, q01[] = {0, 1}, q10[] = {1, 0}, q12[] = {1, 2};
  const std::vector<Parameter> a = {Parameter::constant(0.1), Parameter::constant(0.2),
                                    Parameter::constant(0.3)};
  const std::vector<Parameter> b = {Parameter::constant(0.4), Parameter::constant(0.2),
                                    Parameter::constant(0.3)};
  // The two U gates differ only in their first angle, and that alone makes them non-commuting.
  EXPECT_FALSE(commutes(OpType(OpKind::U, a), q0, OpType(OpKind::U, b), q0));  // different U
  EXPECT_TRUE(commutes(OpType(OpKind::U, a), q0, OpType(OpKind::U, a), q0));
  EXPECT_FALSE(commutes(OpType(OpKind::H), q0, OpType(OpKind::U, a), q0));
  // The ordered lists differ, so the diagonal rule fails and the CZ minmax rule answers true.
  EXPECT_TRUE(commutes(OpType(OpKind::CZ), q01, OpType(OpKind::CZ), q10));
  // These share only qubit 1, so neither two-qubit rule applies.
  EXPECT_FALSE(commutes(OpType(OpKind::CZ), q01, OpType(OpKind::CZ), q12));
  // H listed on two qubits mismatches its arity of 1. The arity check refuses it before the
  // same-kind rule is reached.
  EXPECT_FALSE(commutes(OpType(OpKind::H), q01, OpType(OpKind::H), q01));  // arity mismatch
}

}  // namespace
}  // namespace ov_ir
