// Data-parallel loops over index ranges. parallel_for wraps OpenMP; serial_for is its twin with
// the same interface, so a kernel can be run both ways and compared.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ov/common/interrupt.h"

namespace ov {

// True in a child forked after the OpenMP pool started: the pool's threads did not survive
// the fork, so every loop runs serially there instead of hanging.
bool in_forked_child() noexcept;

// The number of threads a parallel loop would use (OpenMP's, set by OMP_NUM_THREADS).
int max_threads() noexcept;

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
  // Lets the other iterations stop early without a race: those not started are skipped, and
  // running ones stop at their next interrupt point.
  std::atomic<bool> failed{false};
#pragma omp parallel
  {
    const CancelScope cancel(&failed);
#pragma omp for schedule(static)
    for (std::int64_t i = begin; i < end; ++i) {
      if (failed.load(std::memory_order_relaxed)) continue;
      try {
        body(i);
      } catch (...) {
        std::call_once(once, [&] { error = std::current_exception(); });
        failed.store(true, std::memory_order_relaxed);
      }
    }
  }
  // The region's closing barrier orders the write of `error` before this read.
  if (error) std::rethrow_exception(error);
}

// Sets count elements of a trivially copyable T to all-zero bytes. In parallel, chunks of 2^16
// elements go to the workers, so first touch also spreads the pages over the workers that will
// use them.
template <typename T>
void zero_fill(T* a, std::uint64_t count, bool parallel) {
  constexpr std::uint64_t chunk = std::uint64_t{1} << 16;
  if (!parallel || count <= chunk) {
    std::memset(static_cast<void*>(a), 0, count * sizeof(T));
    return;
  }
  const auto chunks = static_cast<std::int64_t>(count / chunk + (count % chunk != 0));
  parallel_for(0, chunks, [&](std::int64_t c) {
    const std::uint64_t begin = static_cast<std::uint64_t>(c) * chunk;
    std::memset(static_cast<void*>(a + begin), 0, std::min(chunk, count - begin) * sizeof(T));
  });
}

// A complex partial sum as two doubles, for the reductions below.
struct ComplexSum {
  double re = 0.0, im = 0.0;
  ComplexSum operator+(const ComplexSum& o) const { return {re + o.re, im + o.im}; }
};

// Sums over [0, n) whose bits must not depend on the number of threads: the range is cut into
// blocks of `block` indices (a constant of the caller, never derived from the thread count),
// block_sum(begin, end) gives each block's partial, and the partials are added in block order
// on the calling thread. The serial twin makes the same blocks, so both give the same bits.
template <typename T, typename F>
T serial_reduce(std::int64_t n, std::int64_t block, T zero, F&& block_sum) {
  T total = zero;
  for (std::int64_t b = 0; b * block < n; ++b) {
    const std::int64_t begin = b * block;
    total = total + block_sum(begin, begin + block < n ? begin + block : n);
  }
  return total;
}

template <typename T, typename F>
T parallel_reduce(std::int64_t n, std::int64_t block, T zero, F&& block_sum) {
  if (n <= block) return serial_reduce(n, block, zero, block_sum);
  const std::int64_t blocks = (n + block - 1) / block;
  std::vector<T> partial(static_cast<std::size_t>(blocks), zero);
  parallel_for(0, blocks, [&](std::int64_t b) {
    const std::int64_t begin = b * block;
    partial[static_cast<std::size_t>(b)] = block_sum(begin, begin + block < n ? begin + block : n);
  });
  T total = zero;
  for (const T& p : partial) total = total + p;
  return total;
}

// Work sharing for a recursive walk whose subtrees turn up while it runs (the prefix tree of noisy
// sampling): `workers` loops on the pool take tasks until none is queued and none is running (a
// running one may offer more). A walker offers a subtree only while some worker may be idle
// (`wants_task`), and walks it itself otherwise, so at most `workers` tasks are ever queued. The
// calling thread wakes every few milliseconds to answer interrupts while it waits; the other
// workers sleep until there is news. The first exception of any worker stops the others (at their
// next interrupt point, or when they next look for a task) and is rethrown on the calling thread.
template <typename Task>
class TaskQueue {
 public:
  explicit TaskQueue(int workers) : workers_(workers < 1 ? 1 : workers) {}

  int workers() const { return workers_; }

  // True once a worker has failed: a long task should return early.
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  // Whether a task offered now would be queued; a caller builds the task only then.
  bool wants_task() {
    if (workers_ == 1) return false;
    std::lock_guard lock(mutex_);
    return static_cast<int>(tasks_.size()) + busy_ <= workers_;
  }

  void push(Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

  // Runs body(worker, task) for every task pushed before or during the run, worker in
  // [0, workers), each worker on its own thread of the pool (all on the caller's for one).
  template <typename F>
  void run(F&& body) {
    caller_ = std::this_thread::get_id();
    if (workers_ == 1) {
      work(0, body);
    } else {
      parallel_for(0, workers_, [&](std::int64_t w) { work(static_cast<int>(w), body); });
    }
  }

 private:
  template <typename F>
  void work(int worker, F& body) {
    try {
      while (true) {
        Task task;
        if (!take(task)) return;
        body(worker, std::move(task));
        std::lock_guard lock(mutex_);
        --busy_;
        if (busy_ == 0 || !tasks_.empty()) ready_.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        stop_ = true;
      }
      ready_.notify_all();
      throw;
    }
  }

  bool take(Task& task) {
    std::unique_lock lock(mutex_);
    auto news = [&] { return stop_ || !tasks_.empty() || busy_ == 0; };
    if (std::this_thread::get_id() == caller_) {
      while (!ready_.wait_for(lock, std::chrono::milliseconds(2), news)) {
        lock.unlock();
        interrupt_point();
        lock.lock();
      }
    } else {
      ready_.wait(lock, news);
    }
    if (stop_ || tasks_.empty()) return false;
    task = std::move(tasks_.back());
    tasks_.pop_back();
    ++busy_;
    return true;
  }

  int workers_;
  std::thread::id caller_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Task> tasks_;
  int busy_ = 0;
  std::atomic<bool> stop_{false};
};

}  // namespace ov
