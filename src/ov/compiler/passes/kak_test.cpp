// KAK synthesis: every emitted sequence reproduces its unitary up to phase with the fewest CNOTs
// its class needs, over random, degenerate and nearly degenerate inputs; the pass's run rules.
#include "ov/compiler/passes/kak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ov/common/eigen.h"
#include "ov/compiler/testing/same_matrix.h"

namespace ov_compiler {
namespace {

using ov_ir::GateMatrix;
using ov_ir::OpKind;
using ov_ir::OpType;
using ov_ir::Parameter;
using ov_ir::QuantumDAG;
using Matrix4c = Eigen::Matrix4cd;

// Columns of Q from the QR of a complex Gaussian matrix, each rescaled by the unit phase of R's
// matching diagonal entry; without that rescaling the phases follow the QR convention and the draw
// is not Haar-uniform.
Matrix4c haar(std::mt19937_64& rng) {
  std::normal_distribution<double> g;
  Matrix4c z;
  for (int i = 0; i < 16; ++i) z(i / 4, i % 4) = {g(rng), g(rng)};
  Eigen::HouseholderQR<Matrix4c> qr(z);
  Matrix4c q = qr.householderQ();
  const Matrix4c r = qr.matrixQR();
  for (int j = 0; j < 4; ++j) q.col(j) *= r(j, j) / std::abs(r(j, j));
  return q;
}

Matrix4c local(std::mt19937_64& rng) {
  // A random product A ⊗ B from two random 2×2 unitaries.
  const Matrix4c h1 = haar(rng), h2 = haar(rng);
  // Only the top-left block of each 4×4 draw is used, and its QR supplies a 2×2 unitary factor.
  Eigen::Matrix2cd a = Eigen::HouseholderQR<Eigen::Matrix2cd>(h1.block<2, 2>(0, 0)).householderQ();
  Eigen::Matrix2cd b = Eigen::HouseholderQR<Eigen::Matrix2cd>(h2.block<2, 2>(0, 0)).householderQ();
  Matrix4c k;
  for (int i = 0; i < 4; ++i) {
    // Row i and column j split into the more significant bit (i/2, j/2) for A and the less
    // significant one (i%2, j%2) for B, the Mat4 convention; for example k(2, 3) = a(1, 1)·b(0,
    // 1).
    for (int j = 0; j < 4; ++j) k(i, j) = a(i / 2, j / 2) * b(i % 2, j % 2);
  }
  return k;
}

Matrix4c kind_matrix(OpKind kind, double angle = 0.0) {
  const Parameter p[1] = {Parameter::constant(angle)};
  // One constant parameter is passed whatever the kind, and the first 16 entries are read
  // row-major, so this is meant for two-qubit kinds only.
  const GateMatrix m = OpType(kind, p).to_matrix();
  Matrix4c r;
  for (int i = 0; i < 16; ++i) r(i / 4, i % 4) = m.data[i];
  return r;
}

Mat4 flat(const Matrix4c& m) {
  Mat4 r;
  // Row-major, as Mat4 expects: entry i is row i/4, column i%4.
  for (int i = 0; i < 16; ++i) r[i] = m(i / 4, i % 4);
  return r;
}

// The synthesised gates for u on (0, 1) against u itself as one Unitary, through the simulator.
struct Outcome {
  // The phase-insensitive distance from testing::phase_error between the synthesised circuit and
  // the single Unitary.
  double error;
  std::uint64_t cnots;
};
Outcome synthesise(const Matrix4c& u, ThreeCnotForm form = ThreeCnotForm::Alternating) {
  QuantumDAG in(2, 0), out(2, 0);
  const std::uint64_t q01[] = {0, 1};
  const Mat4 m = flat(u);
  // The reference circuit is u itself as one Unitary on (0, 1); the candidate circuit holds the
  // synthesised gates appended in order.
  in.add_op(OpType::unitary(GateMatrix{4, std::vector<ov_ir::cdouble>(m.begin(), m.end())}), q01);
  for (auto& op : synthesize_two_qubit(flat(u), 0, 1, form)) out.append(op);
  // Only CNOTs are counted, the one two-qubit gate the synthesis emits.
  return {testing::phase_error(out, in), out.count_ops_of_type("CNOT")};
}

// Each synthesis check runs once per form, so both three-CNOT circuits are covered.
const ThreeCnotForm kForms[] = {ThreeCnotForm::Alternating, ThreeCnotForm::Aligned};

constexpr int kRandomCount = 100000;

// Haar-random unitaries lie in the three-CNOT class except on a set of measure zero, so the count
// is asserted exactly, both from synthesis and from cnot_cost.
TEST(Kak, RandomUnitariesNeedThreeCnotsAndAreReproduced) {
  std::mt19937_64 rng(11);
  double worst = 0.0;
  for (int i = 0; i < kRandomCount; ++i) {
    const Matrix4c u = haar(rng);
    for (const auto form : kForms) {
      const Outcome o = synthesise(u, form);
      worst = std::max(worst, o.error);
      ASSERT_EQ(o.cnots, 3u) << i;
    }
    ASSERT_EQ(cnot_cost(flat(u)), 3) << i;
  }
  // The bound is 1e-8, and the worst error is also printed and recorded as a test property.
  EXPECT_LT(worst, 1e-8);
  RecordProperty("worst_error", std::to_string(worst));
  std::printf("worst error over 100000 Haar-random unitaries: %.3g\n", worst);
  EXPECT_EQ(kak_fallback_count(), 0u);
}

// Each case states the CNOT class of a known gate; it is checked bare with both forms and then
// under twenty pairs of local factors, which leave the class unchanged.
TEST(Kak, NamedGatesAndTheirLocalVariantsUseTheirClassCount) {
  const Matrix4c cnot = kind_matrix(OpKind::CNOT), swap = kind_matrix(OpKind::SWAP);
  // √SWAP: the square root of SWAP on its eigenspaces (+1 on the symmetric, −1 → i on the
  // antisymmetric).
  Matrix4c sqrt_swap = Matrix4c::Zero();
  // SWAP's symmetric projector plus i times its antisymmetric projector: on the |01⟩, |10⟩ block
  // that is 0.5 + 0.5i on the diagonal and 0.5 − 0.5i off it.
  sqrt_swap(0, 0) = sqrt_swap(3, 3) = 1.0;
  sqrt_swap(1, 1) = sqrt_swap(2, 2) = {0.5, 0.5};
  sqrt_swap(1, 2) = sqrt_swap(2, 1) = {0.5, -0.5};
  struct Case {
    const char* name;
    Matrix4c u;
    std::uint64_t cnots;
  } cases[] = {
      {"identity", Matrix4c::Identity(), 0},
      {"CNOT·CNOT", cnot * cnot, 0},
      {"CNOT", cnot, 1},
      {"CZ", kind_matrix(OpKind::CZ), 1},
      {"reversed CNOT", swap * cnot * swap, 1},
      {"iSWAP", kind_matrix(OpKind::ISWAP), 2},
      {"CP·CP", kind_matrix(OpKind::CP, 0.7) * kind_matrix(OpKind::CP, 1.1), 2},
      {"SWAP·CNOT", cnot * swap, 2},
      {"Rzz", kind_matrix(OpKind::Rzz, 0.4), 2},
      {"SWAP", swap, 3},
      {"√SWAP", sqrt_swap, 3},
      {"ECR", kind_matrix(OpKind::ECR), 1},
      // |x| = |y| = |z| with every sign pattern: the aligned form's degenerate branch.
      {"Rxx·Ryy·Rzz",
       kind_matrix(OpKind::Rxx, 0.2) * kind_matrix(OpKind::Ryy, 0.2) *
           kind_matrix(OpKind::Rzz, 0.2),
       3},
      {"Rxx·Ryy·Rzz(-)",
       kind_matrix(OpKind::Rxx, 0.3) * kind_matrix(OpKind::Ryy, 0.3) *
           kind_matrix(OpKind::Rzz, -0.3),
       3},
      {"Rxx(-)·Ryy·Rzz",
       kind_matrix(OpKind::Rxx, -0.4) * kind_matrix(OpKind::Ryy, 0.4) *
           kind_matrix(OpKind::Rzz, 0.4),
       3},
      {"Rxx·Ryy(-)·Rzz",
       kind_matrix(OpKind::Rxx, 0.5) * kind_matrix(OpKind::Ryy, -0.5) *
           kind_matrix(OpKind::Rzz, 0.5),
       3},
  };
  // A fixed seed keeps the local factors the same on every run.
  std::mt19937_64 rng(5);
  double worst = 0.0;
  for (const auto& c : cases) {
    Outcome o = synthesise(c.u, ThreeCnotForm::Aligned);
    EXPECT_LT(o.error, 1e-8) << c.name;
    EXPECT_EQ(o.cnots, c.cnots) << c.name;
    o = synthesise(c.u);
    EXPECT_LT(o.error, 1e-8) << c.name;
    EXPECT_EQ(o.cnots, c.cnots) << c.name;
    // Local factors around the gate, random and diagonal, keep the class.
    for (int k = 0; k < 20; ++k) {
      Matrix4c l1 = local(rng), l2 = local(rng);
      // diag(1, e^{ib}, e^{ia}, e^{i(a+b)}) equals diag(1, e^{ia}) ⊗ diag(1, e^{ib}), so it is
      // still a product of one-qubit gates, with a on the more significant qubit.
      if (k % 2) {  // diagonal factors: phases on each qubit, as a phase gate would leave
        std::uniform_real_distribution<double> angle(-3.0, 3.0);
        const double a = angle(rng), b = angle(rng);
        const Eigen::Vector4cd d(1.0, std::polar(1.0, b), std::polar(1.0, a),
                                 std::polar(1.0, a + b));
        l1 = d.asDiagonal();
      }
      for (const auto form : kForms) {
        // l2 and l1 are both products of one-qubit unitaries, so l2·u·l1 is locally equivalent to
        // u and must need the same number of CNOTs.
        o = synthesise(l2 * c.u * l1, form);
        worst = std::max(worst, o.error);
        EXPECT_LT(o.error, 1e-8) << c.name << " with locals " << k;
        EXPECT_EQ(o.cnots, c.cnots) << c.name << " with locals " << k;
      }
      // The invariant count agrees with the synthesis without decomposing anything.
      EXPECT_EQ(cnot_cost(flat(l2 * c.u * l1)), static_cast<int>(c.cnots))
          << c.name << " with locals " << k;
    }
  }
  std::printf("worst error over named gates with local factors: %.3g\n", worst);
  EXPECT_EQ(kak_fallback_count(), 0u);
}

// Each base is moved by a random unitary built from a 1e-9 step; the error must stay below 1e-8
// and the CNOT count must not exceed the base's, counts[b] matching bases[b] in order (identity 0,
// CNOT 1, SWAP 3, CNOT·SWAP 2, CP·CP 2).
TEST(Kak, NearlyDegenerateInputsStayAccurate) {
  const Matrix4c cnot = kind_matrix(OpKind::CNOT), swap = kind_matrix(OpKind::SWAP);
  const Matrix4c bases[] = {Matrix4c::Identity(), cnot, swap, cnot * swap,
                            kind_matrix(OpKind::CP, 0.3) * kind_matrix(OpKind::CP, 0.9)};
  const std::uint64_t counts[] = {0, 1, 3, 2, 2};
  std::mt19937_64 rng(3);
  std::normal_distribution<double> g;
  double worst = 0.0;
  for (int b = 0; b < 5; ++b) {
    for (int k = 0; k < 200; ++k) {
      // exp(i·1e-9·H) for a random Hermitian H, to first order I + i·1e-9·H made unitary.
      Matrix4c h;
      for (int i = 0; i < 16; ++i) h(i / 4, i % 4) = {g(rng), g(rng)};
      // Averaging with the adjoint makes h Hermitian, so i·1e-9·h is anti-Hermitian and the
      // identity plus it is unitary to first order.
      h = (h + h.adjoint()).eval() * 0.5;
      const Matrix4c p =
          (Matrix4c::Identity() + ov_ir::cdouble(0, 1e-9) * h).householderQr().householderQ();
      for (const auto form : kForms) {
        const Outcome o = synthesise(bases[b] * p, form);
        worst = std::max(worst, o.error);
        EXPECT_LT(o.error, 1e-8) << b << " " << k;
        // The check allows fewer CNOTs than the base and never more; classify treats coordinates
        // below 1e-8 as zero, so a shift of this size need not push the input into the three-CNOT
        // class.
        EXPECT_LE(o.cnots, std::max<std::uint64_t>(counts[b], 0)) << b << " " << k;
      }
    }
  }
  std::printf("worst error over 1e-9 perturbations of degenerate gates: %.3g\n", worst);
  EXPECT_EQ(kak_fallback_count(), 0u);
}

// The pass itself: which stretches become runs, and what is left in place.
std::vector<std::string> names_of(const QuantumDAG& dag) {
  std::vector<std::string> out;
  // Names are listed in topological order, so the expected vectors also fix the order of the
  // gates.
  for (const auto n : dag.topological_order()) out.push_back(dag.graph()[n].op_type.name());
  return out;
}

// A run needs two or more two-qubit gates on the same pair; the cases show a lone gate left alone,
// a run reduced to nothing and a reversed orientation inside a run.
TEST(KakPass, RunRules) {
  const std::uint64_t q0[] = {0}, q1[] = {1}, q2[] = {2}, q01[] = {0, 1}, q10[] = {1, 0};
  {  // One two-qubit gate: unchanged.
    QuantumDAG dag(2, 0);
    dag.add_op(OpType(OpKind::H), q0);
    dag.add_op(OpType(OpKind::CNOT), q01);
    dag.add_op(OpType(OpKind::H), q0);
    KakSynthesisPass().run(dag);
    EXPECT_EQ(names_of(dag), (std::vector<std::string>{"H", "CNOT", "H"}));
  }
  {  // Two CNOTs cancel to nothing.
    QuantumDAG dag(2, 0);
    dag.add_op(OpType(OpKind::CNOT), q01);
    dag.add_op(OpType(OpKind::CNOT), q01);
    KakSynthesisPass().run(dag);
    // CNOT·CNOT is the identity, and synthesis of the identity emits no gates at all, not even U
    // gates.
    EXPECT_TRUE(names_of(dag).empty());
  }
  {  // SWAP then CNOT (reversed orientation in the run): two CNOTs, same matrix.
    QuantumDAG dag(2, 0);
    dag.add_op(OpType(OpKind::SWAP), q01);
    // This CNOT lists qubit 1 first, so its matrix has to be swapped into the run's (0, 1) basis;
    // SWAP·CNOT is in the two-CNOT class.
    dag.add_op(OpType(OpKind::CNOT), q10);
    // The clone taken before the pass is the reference for phase_error.
    const QuantumDAG before = dag.clone_dag();
    KakSynthesisPass().run(dag);
    EXPECT_EQ(dag.count_ops_of_type("CNOT"), 2u);
    EXPECT_LT(testing::phase_error(dag, before), 1e-10);
  }
  // Separators and foreign operations end a run; what ends it stays where it was.
  struct Split {
    const char* name;
    std::vector<std::string> expected;
  } splits[] = {{"barrier", {"CNOT", "Barrier", "CNOT"}},
                {"measure", {"CNOT", "Measure", "CNOT"}},
                {"reset", {"CNOT", "Reset", "CNOT"}},
                {"third qubit", {"CNOT", "CNOT", "X", "CNOT"}},
                {"misfit", {"CNOT", "H", "CNOT"}}};
  for (const auto& s : splits) {
    // Two classical bits give the measure on qubit 1 a bit to write.
    QuantumDAG dag(3, 2);
    dag.add_op(OpType(OpKind::CNOT), q01);
    const std::string n = s.name;
    if (n == "barrier") dag.add_op(OpType(OpKind::Barrier), q01);
    if (n == "measure") dag.add_measure(1, 0);
    if (n == "reset") dag.add_op(OpType(OpKind::Reset), q0);
    // CNOT(1, 2) ends the (0, 1) run after one CNOT and starts its own run, which X on qubit 2
    // joins but which also holds only one two-qubit gate; so nothing is resynthesised and the
    // order stays as added.
    if (n == "third qubit") {
      const std::uint64_t q12[] = {1, 2};
      dag.add_op(OpType(OpKind::CNOT), q12);
      dag.add_op(OpType(OpKind::X), q2);
    }
    // two_qubit_matrix rejects an H listed on two qubits, so it neither starts nor joins a run and
    // stays between the CNOTs.
    if (n == "misfit") dag.add_op(OpType(OpKind::H), q01);  // H listing two qubits
    dag.add_op(OpType(OpKind::CNOT), q01);
    KakSynthesisPass().run(dag);
    EXPECT_EQ(names_of(dag), s.expected) << s.name;
  }
  (void)q1;
}

// CNOT then CZ on (0, 1) form a run of two two-qubit gates and are resynthesised; the measures end
// it as separators, and the 4×4 Unitary listed on one qubit is expected to come through as the
// only Unitary left.
TEST(KakPass, KeepsClassicalBitsMetadataAndMisfitUnitaries) {
  QuantumDAG dag(2, 2);
  dag.metadata().name = "bell";
  const std::uint64_t q0[] = {0}, q01[] = {0, 1};
  dag.add_op(OpType(OpKind::CNOT), q01);
  dag.add_op(OpType(OpKind::CZ), q01);
  dag.add_op(OpType::unitary(GateMatrix::identity(4)), q0);  // a 4×4 matrix on one qubit
  dag.add_measure(0, 1);
  dag.add_measure(1, 0);
  const QuantumDAG before = dag.clone_dag();
  KakSynthesisPass().run(dag);
  // The metadata name has to survive rebuild, which replaces the whole DAG.
  EXPECT_EQ(dag.metadata().name, std::optional<std::string>("bell"));
  const auto ins = dag.to_instructions();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> measured;
  std::uint64_t misfits = 0;
  for (const auto& op : ins) {
    if (op.op_type.kind() == OpKind::Measure) {
      // Pairs of qubit and classical bit are sorted before comparing, so the check does not depend
      // on the order in which the two independent measures come out.
      measured.emplace_back(op.qubits[0], op.classical_bits[0]);
    }
    if (op.op_type.kind() == OpKind::Unitary) ++misfits;
  }
  std::sort(measured.begin(), measured.end());
  EXPECT_EQ(measured, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {1, 0}}));
  EXPECT_EQ(misfits, 1u);
  EXPECT_EQ(dag.count_ops_of_type("CNOT"), 1u);  // CNOT·CZ is in the one-CNOT class
}

}  // namespace
}  // namespace ov_compiler
