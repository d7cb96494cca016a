// The parallel loop helper: every index once, exceptions carried back to the caller.
#include "ov/common/parallel.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ov
