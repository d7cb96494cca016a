// A compact binary form for saving values: LEB128 counts, the exact bit patterns of floats,
// length-prefixed text and a trailing checksum. The reader refuses anything short, long, out
// of bounds or altered with a ValueError, so bytes from anywhere can be handed to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ov {

class ByteWriter {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u64(std::uint64_t v);
  // The bit pattern, so that NaN payloads and signed zeros come back as they were.
  void f64(double v);
  void text(std::string_view s);
  // The payload: everything written, then its checksum.
  std::string finish() &&;

 private:
  std::string out_;
};

class ByteReader {
 public:
  // Checks the checksum before anything is read; `what` names the data in every message.
  ByteReader(std::string_view data, std::string_view what);

  std::uint8_t u8();
  std::uint64_t u64();
  double f64();
  std::string text();
  // A count of items that take at least `min_bytes` each. A count the remaining data cannot
  // hold is refused here, so no corrupt count ever sizes an allocation.
  std::uint64_t count(std::uint64_t min_bytes = 1);
  // `items` that take `bytes_each` bytes, refused unless the remaining data holds them.
  std::uint64_t expect(std::uint64_t items, std::uint64_t bytes_each);
  // A value that must lie in [lo, hi].
  std::uint64_t u64_in(std::uint64_t lo, std::uint64_t hi, std::string_view field);
  bool at_end() const { return pos_ == data_.size(); }
  // Refuses bytes left over after the last field.
  void finish() const;
  [[noreturn]] void fail(std::string_view why) const;

 private:
  void need(std::size_t n);
  std::string_view data_;  // without the checksum
  std::string_view what_;
  std::size_t pos_ = 0;
};

}  // namespace ov
