// Every kernel against the general k-qubit product, serially and in parallel.
#include "ov/ir/sim/dense/kernels.h"

#include <gtest/gtest.h>

#include <vector>

#include "ov/ir/testing/random_amps.h"

namespace ov_ir {
namespace {

using namespace ov_ir::test_data;
namespace k = kernels;

// 15 qubits: enough groups that a two-qubit kernel is split into several units of work.
constexpr unsigned kBits = 15;

// A kernel under test, given the qubits and the dense matrix it stands for.
using Kernel = void (*)(cdouble*, const std::vector<std::uint64_t>&, const std::vector<cdouble>&,
                        bool);

// Pairs a kernel wrapper with the generator of the dense matrix it should equal; arity picks the
// tuple list kTuples[arity - 1], and wrappers for permutations ignore the matrix argument.
struct KernelCase {
  const char* name;
  unsigned arity;
  Kernel run;
  std::vector<cdouble> (*matrix)(unsigned seed);  // the dense matrix it applies
};

// Places the values on the diagonal at m[i*n + i], so two values fill m[0] and m[3] and four
// values fill m[0], m[5], m[10], m[15]; the diagonal wrappers read exactly those entries back.
std::vector<cdouble> diag_matrix(std::initializer_list<cdouble> d) {
  const std::size_t n = d.size();
  std::vector<cdouble> m(n * n);
  std::size_t i = 0;
  for (auto v : d) m[i * n + i] = v, ++i;
  return m;
}

// Column c gets a single 1 in row dst[c], so the amplitude at local index c moves to local index
// dst[c] and nothing is scaled.
std::vector<cdouble> permutation(std::vector<int> dst) {
  const std::size_t n = dst.size();
  std::vector<cdouble> m(n * n);
  for (std::size_t c = 0; c < n; ++c) m[dst[c] * n + c] = 1.0;
  return m;
}

const KernelCase kKernels[] = {
    {"1q general", 1,
     [](cdouble* a, const auto& q, const auto& m, bool p) {
       k::apply_1q(a, kBits, q[0], m.data(), p);
     },
     [](unsigned s) { return random_matrix(2, s); }},
    {"1q diagonal", 1,
     [](cdouble* a, const auto& q, const auto& m, bool p) {
       k::apply_1q_diagonal(a, kBits, q[0], m[0], m[3], p);
     },
     [](unsigned) {
       return diag_matrix({cdouble(0.3, -0.7), cdouble(-1.1, 0.2)});
     }},
    {"1q phase (unit first factor)", 1,
     [](cdouble* a, const auto& q, const auto& m, bool p) {
       k::apply_1q_diagonal(a, kBits, q[0], m[0], m[3], p);
     },
     [](unsigned) {
       // A first factor of exactly 1 exercises the path where the diagonal kernel skips that
       // factor entirely.
       return diag_matrix({1.0, cdouble(0.6, 0.8)});
     }},
    {"1q swap", 1,
     [](cdouble* a, const auto& q, const auto&, bool p) { k::apply_1q_swap(a, kBits, q[0], p); },
     [](unsigned) {
       return permutation({1, 0});
     }},
    {"2q general", 2,
     [](cdouble* a, const auto& q, const auto& m, bool p) {
       k::apply_2q(a, kBits, q[0], q[1], m.data(), p);
     },
     [](unsigned s) { return random_matrix(4, s); }},
    {"2q diagonal", 2,
     [](cdouble* a, const auto& q, const auto& m, bool p) {
       const cdouble d[4] = {m[0], m[5], m[10], m[15]};
       k::apply_2q_diagonal(a, kBits, q[0], q[1], d, p);
     },
     [](unsigned) {
       return diag_matrix({1.0, cdouble(0, 1), cdouble(0.5, 0.5), -1.0});
     }},
    {"2q diagonal (unit lanes)", 2,
     [](cdouble* a, const auto& q, const auto& m, bool p) {
       const cdouble d[4] = {m[0], m[5], m[10], m[15]};
       k::apply_2q_diagonal(a, kBits, q[0], q[1], d, p);
     },
     [](unsigned) {
       // The two middle factors are exactly 1, so two of the four lanes take the skip path.
       return diag_matrix({cdouble(0.6, 0.8), 1.0, 1.0, cdouble(0, -1)});
     }},
    {"cnot", 2,
     [](cdouble* a, const auto& q, const auto&, bool p) { k::apply_cnot(a, kBits, q[0], q[1], p); },
     [](unsigned) {
       // The local index is 2*b(q[0]) + b(q[1]), so control q[0] set swaps local indices 2 and 3,
       // which flips the target.
       return permutation({0, 1, 3, 2});
     }},
    {"ccx", 3,
     [](cdouble* a, const auto& q, const auto&, bool p) {
       k::apply_ccx(a, kBits, q[0], q[1], q[2], p);
     },
     [](unsigned) {
       // Local indices 6 (110) and 7 (111) have both controls, q[0] and q[1], set, so only they
       // trade places.
       return permutation({0, 1, 2, 3, 4, 5, 7, 6});
     }},
    {"cswap", 3,
     [](cdouble* a, const auto& q, const auto&, bool p) {
       k::apply_cswap(a, kBits, q[0], q[1], q[2], p);
     },
     [](unsigned) {
       // Index 5 (101) and index 6 (110) both have the control set and differ by exchanging t0 and
       // t1.
       return permutation({0, 1, 2, 3, 4, 6, 5, 7});
     }},
};

// Qubit tuples that reach every special case: qubit 0 (pairs inside one register), qubits 1
// and 2 (short runs), the top qubit (a single run), both orders of each pair.
const std::vector<std::vector<std::uint64_t>> kTuples[] = {
    {{0}, {1}, {7}, {kBits - 1}},
    {{0, 1},
     {1, 0},
     {0, kBits - 1},
     {kBits - 1, 0},
     {1, 6},
     {6, 1},
     {2, 7},
     {7, 2},
     {3, 9},
     {9, 3},
     {kBits - 1, kBits - 2}},
    {{0, 1, 2}, {2, 0, 1}, {kBits - 1, 0, 5}, {4, kBits - 1, 1}, {5, 9, 12}},
};

TEST(Kernels, EachEqualsTheGeneralProductSeriallyAndInParallel) {
  // The matrix is built from the current seed before the state's seed is taken and advanced, so
  // each case and tuple gets a different random state.
  unsigned seed = 1;
  for (const auto& kc : kKernels) {
    for (const auto& qubits : kTuples[kc.arity - 1]) {
      SCOPED_TRACE(testing::Message() << kc.name << " on " << testing::PrintToString(qubits));
      const auto m = kc.matrix(seed);
      const Amps start = random_state(kBits, seed++);
      Amps reference = start, serial = start, parallel = start;
      // apply_kq follows the same convention as the cases, with the first listed qubit as the most
      // significant bit, so its result is the reference.
      k::apply_kq(reference.data(), kBits, qubits, m.data(), false);
      kc.run(serial.data(), qubits, m, false);
      kc.run(parallel.data(), qubits, m, true);
      // Serial output is compared with a tolerance because the specialised kernels may sum in a
      // different order than the general product.
      expect_near(serial, reference, 1e-12);
      // The split over workers must not change a single bit.
      ASSERT_EQ(serial, parallel);
    }
  }
}

TEST(Kernels, GeneralKqOnFiveQubitsMatchesSerial) {
  // The qubits are given out of order and include qubit 0 and the top qubit.
  const std::vector<std::uint64_t> qubits = {3, 0, kBits - 1, 8, 1};
  const auto m = random_matrix(32, 5);
  const Amps start = random_state(kBits, 6);
  Amps serial = start, parallel = start;
  k::apply_kq(serial.data(), kBits, qubits, m.data(), false);
  k::apply_kq(parallel.data(), kBits, qubits, m.data(), true);
  ASSERT_EQ(serial, parallel);
  // One amplitude by hand: base 0 gathers the 32 amplitudes with the other bits clear.
  cdouble want = 0;
  for (std::uint64_t c = 0; c < 32; ++c) {
    std::uint64_t idx = 0;
    for (int j = 0; j < 5; ++j)
      if ((c >> (4 - j)) & 1) idx |= std::uint64_t{1} << qubits[j];
    // In row-major order, entries m[0..31] form row 0, so m[c] is row 0, column c.
    want += m[c] * start[idx];  // row 0
  }
  // Only output amplitude 0 is checked by hand; the other amplitudes rely on the serial and
  // parallel results being equal.
  EXPECT_NEAR(std::abs(serial[0] - want), 0.0, 1e-12);
}

}  // namespace
}  // namespace ov_ir
