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
thread_local bool in_scope = false;
thread_local Clock::time_point last_check{};

}  // namespace

void set_interrupt_check(InterruptCheck check) noexcept { installed.store(check); }

void interrupt_point() {
  if (!in_scope) return;
  const auto now = Clock::now();
  if (now - last_check < kPeriod) return;
  last_check = now;
  if (InterruptCheck check = installed.load(std::memory_order_relaxed)) check();
}

InterruptScope::InterruptScope() noexcept : outer_(in_scope) {
  if (!outer_) last_check = Clock::now();
  in_scope = true;
}

InterruptScope::~InterruptScope() { in_scope = outer_; }

}  // namespace ov
