// Block-by-block counting: totals and their order do not depend on the thread count, and a
// total about to outgrow memory stops the call with a MemoryError that names the size.
#include "ov/ir/sim/counts.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <string>
#include <vector>

#include "ov/common/errors.h"

namespace ov_ir {
namespace {

using Entries = std::vector<std::pair<std::string, std::uint64_t>>;

TEST(CountByBlocks, SumsBlocksInTheSameOrderForAnyThreadCount) {
  // 70 blocks (three rounds, the last one short), ten draws each over 25 keys.
  auto fill = [](std::uint64_t b, Counts& out) {
    for (std::uint64_t i = 0; i < 10; ++i) ++out[std::to_string((b * 10 + i * 7) % 25)];
  };
  std::vector<Entries> runs;
  for (int threads : {1, 2}) {
    omp_set_num_threads(threads);
    const Counts c = count_by_blocks(70, 64, fill);
    runs.emplace_back(c.begin(), c.end());
  }
  omp_set_num_threads(2);
  ASSERT_EQ(runs[0].size(), 25u);
  for (const auto& [key, count] : runs[0]) EXPECT_EQ(count, 28u) << key;
  EXPECT_EQ(runs[0], runs[1]);
}

TEST(CountByBlocks, StopsBeforeTheTotalOutgrowsMemoryAndNamesTheSize) {
  ov::limit_available_memory(std::uint64_t{1} << 30);
  std::atomic<std::uint64_t> filled{0};
  // Every key distinct: the first round of 32 blocks already holds 2,048 outcomes, and room for
  // twice as many at 1 MiB each is 4 GiB.
  auto fill = [&](std::uint64_t b, Counts& out) {
    ++filled;
    for (std::uint64_t i = 0; i < 64; ++i) ++out[std::to_string(b * 64 + i)];
  };
  std::string message;
  try {
    count_by_blocks(1000, std::uint64_t{1} << 20, fill);
  } catch (const ov::MemoryError& e) {
    message = e.what();
  }
  ov::limit_available_memory(0);
  EXPECT_EQ(message, "Counting 4096 distinct outcomes needs 4.0 GiB but only 1.0 GiB of memory "
                     "is available");
  EXPECT_EQ(filled.load(), 32u);
}

}  // namespace
}  // namespace ov_ir
