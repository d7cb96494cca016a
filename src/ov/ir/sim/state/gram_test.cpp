// The Gram product against the plain sum over traced positions, for every shape of padding
// (one or two kept rows, one or two traced terms, kept qubits in and out of order), with the
// same bits on one thread and on two.
#include "ov/ir/sim/state/gram.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <vector>

#include "ov/ir/testing/random_amps.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;

TEST(Gram, EqualsThePlainSumWithTheSameBitsOnAnyThreadCount) {
  struct Case {
    unsigned n;
    std::vector<u64> keep;
  };
  const Case cases[] = {{1, {0}},          {2, {1}},       {3, {2, 0}},        {3, {0, 1, 2}},
                        {5, {4, 1, 2}},    {6, {0, 1}},    {9, {8, 0, 3, 5, 1}}, {12, {2, 7, 9}},
                        {12, {0, 1, 2, 3, 4, 5, 6, 7}}, {13, {12, 11, 10, 0, 5, 6}}};
  unsigned seed = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " qubits, keeping " << c.keep.size());
    const auto psi = test_data::random_state(c.n, seed++);
    const u64 dim = u64{1} << c.keep.size();
    std::vector<u64> kept(dim, 0);
    for (u64 w = 0; w < dim; ++w)
      for (std::size_t j = 0; j < c.keep.size(); ++j)
        if ((w >> j) & 1) kept[w] |= u64{1} << c.keep[j];
    u64 traced = (u64{1} << c.n) - 1;
    for (u64 q : c.keep) traced &= ~(u64{1} << q);
    std::vector<std::vector<cdouble>> runs;
    for (int threads : {1, 2}) {
      omp_set_num_threads(threads);
      const auto rho = gram_of_amplitudes(psi, kept, traced);
      runs.emplace_back(rho.data(), rho.data() + dim * dim);
    }
    ASSERT_EQ(runs[0], runs[1]);
    for (u64 i = 0; i < dim; ++i)
      for (u64 j = 0; j < dim; ++j) {
        cdouble want = 0;
        for (u64 pos = 0;; pos = (pos - traced) & traced) {  // every subset of the mask
          want += psi[kept[i] | pos] * std::conj(psi[kept[j] | pos]);
          if (pos == traced) break;
        }
        ASSERT_NEAR(std::abs(runs[0][i + j * dim] - want), 0.0, 1e-12 * (1 << c.n))
            << "(" << i << ", " << j << ")";
      }
  }
}

}  // namespace
}  // namespace ov_ir
