// Sampled logical error rates over numbered blocks of shots: blocks run in waves on the pool and
// are counted in block order, so where a run stops for max_errors is the same on any number of
// threads, and runs over disjoint block ranges add up to one run over their union.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"

namespace ov_qec {

// run_block(b, count, wrong) samples and decodes the `count` shots of block first_block + b and
// appends the offsets (within the block) of the shots decoded wrongly, ascending. Returns
// (errors, shots run); with max_errors, the run ends at the shot that brings errors to it.
template <typename RunBlock>
std::pair<std::uint64_t, std::uint64_t> count_block_errors(std::uint64_t shots,
                                                           std::uint64_t block_shots,
                                                           std::optional<std::uint64_t> max_errors,
                                                           std::uint64_t first_block,
                                                           RunBlock&& run_block) {
  if (max_errors && *max_errors == 0) throw ov::ValueError("max_errors must be at least 1");
  const std::uint64_t blocks = shots / block_shots + (shots % block_shots != 0);
  // Block indices name generator streams: a range that wraps would reuse the first streams.
  if (blocks > std::numeric_limits<std::uint64_t>::max() - first_block) {
    throw ov::ValueError(
        fmt::format("first_block {} leaves room for fewer than the {} blocks of {} shots",
                    first_block, blocks, shots));
  }
  std::uint64_t errors = 0, wave = 8;
  std::vector<std::vector<std::uint32_t>> wrong;
  for (std::uint64_t first = 0; first < blocks;
       first += wave, wave = std::min<std::uint64_t>(wave * 2, 1024)) {
    const std::uint64_t n = std::min(wave, blocks - first);
    wrong.assign(n, {});
    ov::parallel_for(0, static_cast<std::int64_t>(n), [&](std::int64_t i) {
      ov::interrupt_point();  // only the calling thread ever checks
      const std::uint64_t b = first + static_cast<std::uint64_t>(i);
      run_block(b, std::min(block_shots, shots - b * block_shots),
                wrong[static_cast<std::size_t>(i)]);
    });
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto& w = wrong[i];
      if (max_errors && errors + w.size() >= *max_errors) {
        return {*max_errors, (first + i) * block_shots + w[*max_errors - errors - 1] + 1};
      }
      errors += w.size();
    }
  }
  return {errors, shots};
}

}  // namespace ov_qec
