// What Python does not reach: the statevector export, the there-and-back router, the prefix
// sampler against the plain walk, and the orthonormal surroundings an SVD cut relies on.
#include "ov/ir/sim/mps/state.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <random>

#include "ov/ir/sim/mps/evolve.h"
#include "ov/ir/sim/statevector/engine.h"

namespace ov_ir {
namespace {

// Five layers, each a random U on every qubit and then a CNOT row; with cap 32 on five qubits the
// cap never binds, so the MPS export must equal the dense engine amplitude by amplitude to 1e-12.
TEST(MPSState, StatevectorExportMatchesTheStatevectorEngine) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  QuantumDAG dag(5, 0);
  for (int layer = 0; layer < 5; ++layer) {
    for (std::uint64_t q = 0; q < 5; ++q) {
      const std::vector<Parameter> p = {Parameter::constant(angle(rng)),
                                        Parameter::constant(angle(rng)),
                                        Parameter::constant(angle(rng))};
      const std::uint64_t qs[] = {q};
      dag.add_op(OpType(OpKind::U, p), qs);
    }
    // layer % 2 picks the pairs 0-1, 2-3 on even layers and 1-2, 3-4 on odd ones, so two layers
    // link every pair of neighbours.
    for (std::uint64_t q = layer % 2; q + 1 < 5; q += 2) {
      // The higher qubit is listed first, so the operation's first qubit sits right of the second.
      const std::uint64_t qs[] = {q + 1, q};
      dag.add_op(OpType(OpKind::CNOT), qs);
    }
  }
  const auto want = simulate(dag);
  const auto got = evolve_mps(dag, 32).to_statevector();
  ASSERT_EQ(got.size(), want.size());
  for (std::uint64_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(std::abs(got[i] - want[i]), 0.0, 1e-12);
}

// H on qubit 3 then CNOT from 3 onto 0 gives (|0000> + |1001>)/sqrt2 in circuit order; both
// routers must produce it, on different sites.
TEST(MPSState, RoutedGateRestoresTheOrderAndMatchesLazyRouting) {
  Matrix4 cx{};
  cx[0] = cx[5] = cx[11] = cx[14] = 1.0;  // CNOT, first qubit the control
  const std::complex<double> h = 1.0 / std::sqrt(2.0);
  const std::complex<double> hadamard[4] = {h, h, h, -h};
  MPSState routed(4, 8), lazy(4, 8);
  routed.apply_1q(3, hadamard);
  lazy.apply_1q(3, hadamard);
  routed.apply_2q_routed(3, 0, cx);
  lazy.apply_lazy_routed(3, 0, cx);
  // apply_2q_routed swaps sites 0-1 and 1-2 on the way in and 1-2, 0-1 on the way back, so the
  // permutation stays the identity.
  EXPECT_EQ(routed.perm(), (std::vector<std::uint64_t>{0, 1, 2, 3}));
  // The lazy router swaps sites 2-3 and then 1-2, so circuit qubit 3 ends on site 1 and qubits 1
  // and 2 each move up one site; perm maps circuit qubit to site.
  EXPECT_EQ(lazy.perm(), (std::vector<std::uint64_t>{0, 2, 3, 1}));
  const auto a = routed.to_statevector(), b = lazy.to_statevector();
  // Routed: qubits 0 and 3 set together. Lazy: qubit 3 now sits on site 1.
  EXPECT_NEAR(std::abs(a[0b1001]), h.real(), 1e-12);
  EXPECT_NEAR(std::abs(b[0b0011]), h.real(), 1e-12);
  // The all-zero half of the superposition is untouched by either routing.
  EXPECT_NEAR(std::abs(a[0]), h.real(), 1e-12);
}

// For caps 1, 4 and 16, the prefix sampler must return the same count map as the shot-by-shot walk
// for seed 99, on one thread and on two, so the thread count must not change which draw each shot
// receives.
TEST(MPSState, PrefixSharingSamplerEqualsTheShotByShotWalk) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  for (std::uint64_t cap : {1u, 4u, 16u}) {
    QuantumDAG dag(9, 0);
    for (int layer = 0; layer < 4; ++layer) {
      for (std::uint64_t q = 0; q < 9; ++q) {
        const std::vector<Parameter> p = {Parameter::constant(angle(rng) / (layer + 1))};
        const std::uint64_t qs[] = {q};
        dag.add_op(OpType(OpKind::Ry, p), qs);
      }
      for (std::uint64_t q = layer % 2; q + 1 < 9; q += 2) {
        const std::uint64_t qs[] = {q, q + 1};
        dag.add_op(OpType(OpKind::CNOT), qs);
      }
    }
    MPSState state = evolve_mps(dag, cap);
    // The header asks for a right-canonical state before sampling.
    state.canonicalize_right();
    const auto want = state.sample_per_shot(3000, 99);
    for (int threads : {1, 2}) {
      omp_set_num_threads(threads);
      EXPECT_EQ(state.sample(3000, 99), want) << "cap " << cap << ", " << threads << " threads";
    }
  }
}

// Sum over s of A_s^dagger A_s (left) or A_s A_s^dagger (right) is the identity.
bool orthonormal(const MpsMatrix& t, bool left) {
  const Eigen::Index dl = t.rows() / 2;
  const MpsMatrix a0 = t.topRows(dl), a1 = t.bottomRows(dl);
  // g is D_R x D_R for the left test and D_L x D_L for the right one; both are compared with the
  // identity to 1e-10 in the largest entry.
  const MpsMatrix g = left ? MpsMatrix(a0.adjoint() * a0 + a1.adjoint() * a1)
                           : MpsMatrix(a0 * a0.adjoint() + a1 * a1.adjoint());
  return (g - MpsMatrix::Identity(g.rows(), g.cols())).cwiseAbs().maxCoeff() < 1e-10;
}

// SVD mode on seven qubits, with one non-unitary matrix added; every site except the centre must
// be left-orthonormal if it lies left of the centre and right-orthonormal if it lies right of it,
// with and without cuts.
TEST(MPSState, SvdCutsKeepOrthonormalSitesAroundTheCentre) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  const std::uint64_t n = 7;
  QuantumDAG dag(n, 0);
  for (int layer = 0; layer < 6; ++layer) {
    for (std::uint64_t q = 0; q < n; ++q) {
      const std::vector<Parameter> p = {Parameter::constant(angle(rng)),
                                        Parameter::constant(angle(rng)),
                                        Parameter::constant(angle(rng))};
      const std::uint64_t qs[] = {q};
      dag.add_op(OpType(OpKind::U, p), qs);
    }
    for (std::uint64_t q = layer % 2; q + 1 < n; q += 2) {
      const std::uint64_t qs[] = {q + 1, q};
      dag.add_op(OpType(OpKind::CNOT), qs);
    }
    if (layer == 3) {  // a matrix that is not unitary, on a site away from the centre
      // Its first column has squared norm 0.81 + 0.04 = 0.85, so it fails the unitarity test that
      // decides whether apply_1q moves the centre.
      GateMatrix m{2, {0.9, 0.1, -0.2, 0.5}};
      // Layer 3 is odd, so this lands on the last site, n - 1 = 6.
      const std::uint64_t qs[] = {layer % 2 ? n - 1 : 0};
      dag.add_op(OpType::unitary(m), qs);
    }
  }
  const auto exact = simulate(dag);
  for (std::uint64_t cap : {64u, 3u}) {
    MPSState state = evolve_mps(dag, cap, Truncation::SVD);
    const auto& t = state.tensors();
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i != state.centre()) {
        EXPECT_TRUE(orthonormal(t[i], i < state.centre())) << "cap " << cap << ", site " << i;
      }
    }
    // Seven qubits have bonds of at most 8, well under 64.
    if (cap == 64) {  // nothing cut: the exact state, not renormalised
      const auto got = state.to_statevector();
      for (std::uint64_t i = 0; i < exact.size(); ++i)
        EXPECT_NEAR(std::abs(got[i] - exact[i]), 0.0, 1e-12);
      EXPECT_LT(state.truncation_error(), 1e-20);  // only rounding-level rows fall away
    } else {
      // Cap 3 is below the bonds these random layers build, so some weight must be discarded.
      EXPECT_GT(state.truncation_error(), 0.0);
    }
  }
}

}  // namespace
}  // namespace ov_ir
