// The parallel loop helper: every index once, exceptions carried back to the caller.
#include "ov/common/parallel.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "ov/common/errors.h"

namespace ov {
namespace {

TEST(ParallelFor, VisitsEveryIndexOnceLikeItsSerialTwin) {
  std::vector<int> par(10007, 0), ser(10007, 0);
  parallel_for(0, 10007, [&](std::int64_t i) { par[i] += static_cast<int>(i % 7) + 1; });
  serial_for(0, 10007, [&](std::int64_t i) { ser[i] += static_cast<int>(i % 7) + 1; });
  EXPECT_EQ(par, ser);
}

TEST(ParallelFor, RethrowsTheFailureOnTheCallingThread) {
  EXPECT_THROW(parallel_for(0, 1000,
                            [](std::int64_t i) {
                              if (i == 517) OV_FAIL("iteration {} failed", i);
                            }),
               InternalFailure);
  try {
    parallel_for(0, 64, [](std::int64_t) { throw std::runtime_error("every one fails"); });
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "every one fails");
  }
}

// A failing iteration cancels the others at their next interrupt point instead of letting them
// run their whole share; the failure, not the cancellation, reaches the caller.
TEST(ParallelFor, AFailureStopsTheOtherIterationsAtTheirInterruptPoints) {
  omp_set_num_threads(2);
  std::atomic<int> ran_out{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  EXPECT_THROW(parallel_for(0, 2,
                            [&](std::int64_t i) {
                              if (i == 1) throw std::runtime_error("stop");
                              while (std::chrono::steady_clock::now() < deadline) interrupt_point();
                              ++ran_out;
                            }),
               std::runtime_error);
  EXPECT_EQ(ran_out.load(), 0);
  interrupt_point();  // the loop is over: nothing left to cancel on this thread
}

TEST(ParallelReduce, SameBitsAsItsSerialTwinForAnyThreadCount) {
  // Terms of wildly different magnitudes, so that any change of summation order shows.
  std::vector<double> x(100003);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i % 3 == 0 ? 1e16 : 1.0) / double(i + 1);
  auto block_sum = [&](std::int64_t b, std::int64_t e) {
    double s = 0.0;
    for (std::int64_t i = b; i < e; ++i) s += x[static_cast<std::size_t>(i)];
    return s;
  };
  const double serial = serial_reduce(std::int64_t(x.size()), 4096, 0.0, block_sum);
  for (int threads : {1, 2, 3, 7}) {
    omp_set_num_threads(threads);
    const double par = parallel_reduce(std::int64_t(x.size()), 4096, 0.0, block_sum);
    EXPECT_EQ(std::memcmp(&par, &serial, sizeof par), 0) << threads << " threads";
  }
  EXPECT_EQ(parallel_reduce(0, 16, 2.5, block_sum), 2.5);
}

}  // namespace
}  // namespace ov
