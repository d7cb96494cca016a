// A small vector of trivially copyable values stored inline up to N entries, so that the
// qubit lists of ordinary gates cost no allocation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <type_traits>

#include "ov/common/errors.h"

namespace ov_ir {

// Storage follows size_: up to N entries live in inline_, more live in a heap array of exactly
// size_ entries owned through heap_. Every accessor chooses the member by comparing size_ with N,
// so size_ must never change without the storage changing with it.
template <typename T, std::uint32_t N>
class InlineVec {
  // Copies and moves go through memcpy, which is only valid for trivially copyable types.
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  InlineVec() = default;
  InlineVec(std::span<const T> items) { assign(items); }
  InlineVec(std::initializer_list<T> items) {
    assign(std::span<const T>(items.begin(), items.size()));
  }
  InlineVec(const InlineVec& o) { assign(o.span()); }
  // steal leaves o with size 0, so o's destructor frees nothing this object now owns.
  InlineVec(InlineVec&& o) noexcept { steal(o); }
  InlineVec& operator=(const InlineVec& o) {
    if (this != &o) assign(o.span());
    return *this;
  }
  InlineVec& operator=(InlineVec&& o) noexcept {
    if (this != &o) {
      release();
      steal(o);
    }
    return *this;
  }
  ~InlineVec() { release(); }

  std::uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // For N = 3, a size of 3 reads inline_ and a size of 4 reads heap_.
  const T* data() const { return size_ <= N ? inline_ : heap_; }
  T* data() { return size_ <= N ? inline_ : heap_; }
  const T& operator[](std::uint32_t i) const { return data()[i]; }
  T& operator[](std::uint32_t i) { return data()[i]; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  std::span<const T> span() const { return {data(), size_}; }
  operator std::span<const T>() const { return span(); }

  // The storage mode follows the size, so comparing sizes and elements is enough.
  friend bool operator==(const InlineVec& a, const InlineVec& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // Allocates before touching the current contents, so a failed allocation changes nothing.
  void assign(std::span<const T> items) {
    OV_REQUIRE(items.size() <= 0xFFFFFFFFu, "a list of {} entries exceeds the limit of 2^32-1",
               items.size());
    const auto size = static_cast<std::uint32_t>(items.size());
    T* heap = size > N ? new T[size] : nullptr;
    release();
    size_ = size;
    // When size ≤ N, heap_ is never written, so the union keeps inline_ active, as data() expects.
    if (heap != nullptr) heap_ = heap;
    if (size_ > 0) std::memcpy(data(), items.data(), size_ * sizeof(T));
  }
  void release() {
    // The heap array is freed only in heap mode. Resetting size_ makes a second release free
    // nothing.
    if (size_ > N) delete[] heap_;
    size_ = 0;
  }
  void steal(InlineVec& o) {
    size_ = o.size_;
    if (size_ > N) {
      heap_ = o.heap_;
    } else {
      // All N inline slots are copied, unused ones included.
      std::memcpy(inline_, o.inline_, sizeof(inline_));
    }
    // With size_ at 0, o's release sees inline mode and does not delete the array it handed over.
    o.size_ = 0;
  }

  std::uint32_t size_ = 0;
  union {
    T inline_[N];
    T* heap_;
  };
};

}  // namespace ov_ir
