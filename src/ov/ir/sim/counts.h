// Counts of sampled outcomes, gathered block by block: a sampler's memory follows the number of
// distinct outcomes, never the number of shots, and a long call stops at its interrupt points.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/common/parallel.h"

namespace ov_ir {

using Counts = std::unordered_map<std::string, std::uint64_t>;

// The shots are cut into `blocks` blocks of a size the caller fixes (never from the thread
// count). fill(block, counts) adds one block's outcomes to a map of its own; the blocks run a
// round at a time on the pool, and each round is merged into the total in block order, so the
// result, its insertion order included, is the same for any number of threads. Before the total
// could outgrow memory, a MemoryError names what `bytes_per_outcome` per distinct outcome would
// need.
template <typename Fill>
Counts count_by_blocks(std::uint64_t blocks, std::uint64_t bytes_per_outcome, Fill&& fill) {
  constexpr std::uint64_t kBlocksPerRound = 32;
  Counts total;
  std::uint64_t next_check = 1024;
  std::vector<Counts> partial(static_cast<std::size_t>(std::min(blocks, kBlocksPerRound)));
  for (std::uint64_t first = 0; first < blocks; first += kBlocksPerRound) {
    ov::interrupt_point();
    const std::uint64_t count = std::min(kBlocksPerRound, blocks - first);
    ov::parallel_for(0, static_cast<std::int64_t>(count), [&](std::int64_t i) {
      ov::interrupt_point();
      fill(first + static_cast<std::uint64_t>(i), partial[static_cast<std::size_t>(i)]);
    });
    for (std::uint64_t i = 0; i < count; ++i) {
      Counts& p = partial[static_cast<std::size_t>(i)];
      while (!p.empty()) {  // moves the keys over instead of copying them
        auto result = total.insert(p.extract(p.begin()));
        if (!result.inserted) result.position->second += result.node.mapped();
      }
    }
    if (total.size() >= next_check) {
      next_check = 2 * total.size();
      ov::checked_size(next_check, bytes_per_outcome,
                       fmt::format("Counting {} distinct outcomes", next_check));
    }
  }
  return total;
}

}  // namespace ov_ir
