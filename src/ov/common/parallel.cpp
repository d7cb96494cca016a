// Fork detection and the thread count for the parallel loop helper.
#include "ov/common/parallel.h"

#include <omp.h>
#include <pthread.h>

#include <atomic>

namespace ov {
namespace {

std::atomic<bool> pool_used{false};
std::atomic<bool> forked_child{false};

void on_fork_child() {
  if (pool_used.load()) forked_child.store(true);
}

struct AtforkRegistration {
  AtforkRegistration() { pthread_atfork(nullptr, nullptr, &on_fork_child); }
} const registration;

}  // namespace

bool in_forked_child() noexcept { return forked_child.load(std::memory_order_relaxed); }

int max_threads() noexcept { return omp_get_max_threads(); }

namespace detail {
void mark_pool_used() noexcept { pool_used.store(true, std::memory_order_relaxed); }
}  // namespace detail

}  // namespace ov
