// The one allocation helper for large buffers: sizes are checked against what the machine
// can give before anything is allocated, and buffers are 64-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace ov {

inline constexpr std::size_t kBufferAlignment = 64;

// Bytes the process can still obtain: available physical memory, capped by a cgroup limit and
// by limit_available_memory.
std::uint64_t available_memory_bytes();

// Caps what available_memory_bytes reports, for harnesses that run in less memory than the
// machine has (a fuzzer's memory limit); 0 removes the cap.
void limit_available_memory(std::uint64_t bytes) noexcept;

// Asks the kernel to back a large, freshly reserved buffer with huge pages: filling it then
// takes one fault per 2 MiB instead of one per 4 KiB. Only whole huge pages inside the buffer
// are advised; small buffers and kernels without the feature are left as they are.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

// What the module's global allocation function throws: a bad_alloc that knows how many bytes
// were asked for, so the MemoryError a caller sees can name them.
class AllocationFailure : public std::bad_alloc {
 public:
  explicit AllocationFailure(std::size_t bytes) noexcept : bytes_(bytes) {}
  std::size_t bytes() const noexcept { return bytes_; }
  const char* what() const noexcept override { return "allocation failed"; }

 private:
  std::size_t bytes_;
};

// "1.5 GiB": a byte count for messages.
std::string human_bytes(long double bytes);

// Throw MemoryError (naming `what` and the bytes needed) when count*elem_size overflows or
// exceeds available memory. Returns the byte size.
std::size_t checked_size(std::uint64_t count, std::size_t elem_size, std::string_view what);

// Raw 64-byte-aligned allocation through the size check; free with aligned_free.
void* aligned_alloc_checked(std::uint64_t count, std::size_t elem_size, std::string_view what);
void aligned_free(void* p) noexcept;

// An owning, aligned, uninitialised array of trivially copyable T. Its storage can be
// released to another owner (a NumPy capsule) without a copy.
template <typename T>
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  AlignedBuffer(std::uint64_t count, std::string_view what)
      : data_(static_cast<T*>(aligned_alloc_checked(count, sizeof(T), what))), size_(count) {}
  AlignedBuffer(AlignedBuffer&& o) noexcept : data_(o.data_), size_(o.size_) {
    o.data_ = nullptr;
    o.size_ = 0;
  }
  AlignedBuffer& operator=(AlignedBuffer&& o) noexcept {
    if (this != &o) {
      aligned_free(data_);
      data_ = o.data_;
      size_ = o.size_;
      o.data_ = nullptr;
      o.size_ = 0;
    }
    return *this;
  }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer() { aligned_free(data_); }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  std::uint64_t size() const noexcept { return size_; }
  T& operator[](std::uint64_t i) noexcept { return data_[i]; }
  const T& operator[](std::uint64_t i) const noexcept { return data_[i]; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }

  // Give up ownership; the caller frees the pointer with aligned_free.
  T* release() noexcept {
    T* p = data_;
    data_ = nullptr;
    size_ = 0;
    return p;
  }

 private:
  T* data_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace ov
