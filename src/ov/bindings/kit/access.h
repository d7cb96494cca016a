// Exclusive access for mutating methods. A running call may execute Python code (a signal
// handler at an interrupt point, a `__float__` during conversion, a finaliser run by the
// collector), and that code, or another thread it lets in, may call back into the module. Every
// call therefore marks the objects it works on as in use until it returns, and a method declared
// as writing refuses to start on an object in use, so no core value changes under a call that
// holds references into it.
#pragma once

#include <cstdint>

#include "ov/bindings/kit/python.h"

namespace ov_bind {

// What a method does to its own object. Reads may overlap any other call; a write needs the
// object to itself.
enum class Access { Read, Write };

// The header every object of the module starts with.
struct ObjectHead {
  PyObject_HEAD
  // Running calls that hold this object (as self or as an argument). Only a count: Python code
  // that runs inside a call (even a write) finishes before the call resumes, so it may read
  // what the call holds; only a second write, which could move what the call refers to, is
  // refused.
  std::uint32_t users;
  bool live;  // the core value has been constructed
};

inline ObjectHead* head_of(PyObject* o) { return reinterpret_cast<ObjectHead*>(o); }

// The objects one call holds. Frames nest on each thread (a call made by Python code that runs
// inside another call gets its own), and a frame lets go of its objects when it ends, whether
// the call returns or unwinds. All counts change with the interpreter lock held.
class CallFrame {
 public:
  CallFrame() noexcept;
  ~CallFrame();
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

  // Holds `o` for the rest of the call. A write raises RuntimeError, changing nothing, when
  // another call holds the object.
  void hold(PyObject* o, Access access);

  // The innermost frame of the calling thread, or null outside every call.
  static CallFrame* current() noexcept;

  // Whether the innermost call holds `o` for writing: the check behind every mutable access.
  static bool writing(PyObject* o) noexcept;

 private:
  static constexpr int kCapacity = 16;
  ObjectHead* held_[kCapacity];
  bool wrote_[kCapacity];
  int count_ = 0;
  CallFrame* outer_;
};

}  // namespace ov_bind
