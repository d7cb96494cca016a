// Interrupt points: long loops ask here whether the caller wants them to stop. The host (the
// Python module) installs a check that raises its own exception when a signal is pending; the
// core only needs its loops to be exception-safe, which they are already.
#pragma once

#include <atomic>

namespace ov {

// The host's check: throws to stop the running call, returns to let it go on. It is only ever
// called on a thread inside an InterruptScope (the host's calling thread), never on a worker.
using InterruptCheck = void (*)();

void set_interrupt_check(InterruptCheck check) noexcept;

// Calls the host's check when at least a few milliseconds have passed since the last one and
// this thread is inside an InterruptScope; otherwise costs one clock read. Loops whose bodies
// take well under a microsecond call it every few thousand iterations instead of each one.
// On a worker of a parallel loop it throws Cancelled once another iteration of that loop has
// failed (the host's check among them), so an interrupted call does not wait for the other
// workers to finish their share.
void interrupt_point();

// What a worker throws when its loop is being abandoned; parallel_for never rethrows it, since
// the failure that cancelled the loop came first.
struct Cancelled {};

// Marks the current thread as a worker of a loop that stops when `failed` is set, for the
// marker's lifetime (parallel_for places one on each thread of its region).
class CancelScope {
 public:
  explicit CancelScope(const std::atomic<bool>* failed) noexcept;
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  const std::atomic<bool>* outer_;
};

// Marks the current thread as the host's calling thread for the scope's lifetime. A call made
// from inside the host's check (by a handler) is a call of its own, not a worker of whatever
// loop the thread was running.
class InterruptScope {
 public:
  InterruptScope() noexcept;
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  bool outer_;
  const std::atomic<bool>* outer_loop_;
};

}  // namespace ov
