// Interrupt points: a per-thread clock gate in front of the host's check.
#include "ov/common/interrupt.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ov {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPeriod = std::chrono::milliseconds(2);

std::atomic<InterruptCheck> installed{nullptr};
// Per-thread state: whether this thread is inside an InterruptScope, and when the host's check
// last ran on it.
thread_local bool in_scope = false;
thread_local Clock::time_point last_check{};
thread_local const std::atomic<bool>* loop_failed = nullptr;

}  // namespace

void set_interrupt_check(InterruptCheck check) noexcept { installed.store(check); }

void interrupt_point() {
  // This check comes before the scope test, so loop workers, which are outside any InterruptScope,
  // still stop once their loop has failed.
  if (loop_failed != nullptr && loop_failed->load(std::memory_order_relaxed)) throw Cancelled{};
  if (!in_scope) return;
  const auto now = Clock::now();
  // The gate runs the host's check at most once per kPeriod on each thread; every other call costs
  // only the clock read.
  if (now - last_check < kPeriod) return;
  last_check = now;
  if (InterruptCheck check = installed.load(std::memory_order_relaxed)) check();
}

InterruptScope::InterruptScope() noexcept : outer_(in_scope), outer_loop_(loop_failed) {
  // A nested scope keeps the outer scope's clock. Clearing loop_failed means a call made from
  // inside the host's check is not cancelled by the loop the thread was running.
  if (!outer_) last_check = Clock::now();
  in_scope = true;
  loop_failed = nullptr;
}

InterruptScope::~InterruptScope() {
  // Restores the enclosing state, so nested scopes must end in reverse order.
  in_scope = outer_;
  loop_failed = outer_loop_;
}

CancelScope::CancelScope(const std::atomic<bool>* failed) noexcept : outer_(loop_failed) {
  loop_failed = failed;
}

CancelScope::~CancelScope() { loop_failed = outer_; }

}  // namespace ov
