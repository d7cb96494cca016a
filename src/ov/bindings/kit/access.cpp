// Call frames: which objects the running calls hold, and how.
#include "ov/bindings/kit/access.h"

#include "ov/common/errors.h"

namespace ov_bind {
namespace {

thread_local CallFrame* innermost = nullptr;

}  // namespace

CallFrame::CallFrame() noexcept : outer_(innermost) { innermost = this; }

CallFrame::~CallFrame() {
  for (int i = count_ - 1; i >= 0; --i) --held_[i]->users;
  innermost = outer_;
}

void CallFrame::hold(PyObject* o, Access access) {
  ObjectHead* head = head_of(o);
  const bool write = access == Access::Write;
  if (write && head->users != 0) throw ov::RuntimeError("object is in use by a running call");
  // Handlers hold self and a few arguments; running out of room is a bug in a handler.
  OV_REQUIRE(count_ < kCapacity, "a call holds more than {} objects", kCapacity);
  held_[count_] = head;
  wrote_[count_] = write;
  ++count_;
  ++head->users;
}

CallFrame* CallFrame::current() noexcept { return innermost; }

bool CallFrame::writing(PyObject* o) noexcept {
  if (innermost == nullptr) return false;
  const ObjectHead* head = head_of(o);
  for (int i = 0; i < innermost->count_; ++i) {
    if (innermost->held_[i] == head && innermost->wrote_[i]) return true;
  }
  return false;
}

}  // namespace ov_bind
