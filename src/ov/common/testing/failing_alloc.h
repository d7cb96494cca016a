// Test support: makes the n-th next allocation of the calling thread fail with bad_alloc, so a
// test can show that an operation which runs out of memory leaves its object as it was.
#pragma once

#include <cstdint>
#include <new>

namespace ov::testing {

// The allocation after `n` more successful ones throws std::bad_alloc; a negative n disarms.
void fail_allocation_after(std::int64_t n) noexcept;

// Runs `op` with the first, second, ... allocation failing until it succeeds; after every
// failure `check` must find the object unchanged. Returns how many failures were injected.
template <typename Op, typename Check>
int for_each_failing_allocation(Op&& op, Check&& check) {
  for (int k = 0;; ++k) {
    bool failed = false;
    fail_allocation_after(k);
    try {
      op();
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    fail_allocation_after(-1);
    if (!failed) return k;
    check();
  }
}

}  // namespace ov::testing
