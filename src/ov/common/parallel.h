// Data-parallel loops over index ranges. parallel_for wraps OpenMP; serial_for is its twin with
// the same interface, so a kernel can be run both ways and compared.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

namespace ov {

// True in a child forked after the OpenMP pool started: the pool's threads did not survive
// the fork, so every loop runs serially there instead of hanging.
bool in_forked_child() noexcept;

template <typename F>
void serial_for(std::int64_t begin, std::int64_t end, F&& body) {
  for (std::int64_t i = begin; i < end; ++i) body(i);
}

namespace detail {
void mark_pool_used() noexcept;
}

// Runs body(i) for i in [begin, end) on the OpenMP pool. No exception leaves the region: the
// first one thrown by any iteration is rethrown on the calling thread after the loop.
template <typename F>
void parallel_for(std::int64_t begin, std::int64_t end, F&& body) {
  if (in_forked_child() || end - begin <= 1) {
    serial_for(begin, end, body);
    return;
  }
  detail::mark_pool_used();
  std::exception_ptr error;
  std::once_flag once;
  std::atomic<bool> failed{false};  // lets the other iterations stop early without a race
#pragma omp parallel for schedule(static)
  for (std::int64_t i = begin; i < end; ++i) {
    if (failed.load(std::memory_order_relaxed)) continue;
    try {
      body(i);
    } catch (...) {
      std::call_once(once, [&] { error = std::current_exception(); });
      failed.store(true, std::memory_order_relaxed);
    }
  }
  // The region's closing barrier orders the write of `error` before this read.
  if (error) std::rethrow_exception(error);
}

}  // namespace ov
