// Interrupt points: long loops ask here whether the caller wants them to stop. The host (the
// Python module) installs a check that raises its own exception when a signal is pending; the
// core only needs its loops to be exception-safe, which they are already.
#pragma once

namespace ov {

// The host's check: throws to stop the running call, returns to let it go on. It is only ever
// called on a thread inside an InterruptScope (the host's calling thread), never on a worker.
using InterruptCheck = void (*)();

void set_interrupt_check(InterruptCheck check) noexcept;

// Calls the host's check when at least a few milliseconds have passed since the last one and
// this thread is inside an InterruptScope; otherwise costs one clock read. Loops whose bodies
// take well under a microsecond call it every few thousand iterations instead of each one.
void interrupt_point();

// Marks the current thread as the host's calling thread for the scope's lifetime.
class InterruptScope {
 public:
  InterruptScope() noexcept;
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  bool outer_;
};

}  // namespace ov
