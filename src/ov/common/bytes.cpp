// The binary saving form's writer and bounds-checked reader.
#include "ov/common/bytes.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"

namespace ov {
namespace {

// The checksum is a fixed eight little-endian bytes at the end, unlike counts, which are LEB128.
constexpr std::size_t kChecksumBytes = 8;

// FNV-1a: it only has to notice accidental damage (truncation, flipped or garbled bytes).
// Payloads of hundreds of megabytes take a good part of a second: a megabyte at a time, with
// an interrupt point before each.
std::uint64_t checksum(std::string_view s) {
  // Slices of 1,048,576 bytes carry one running hash, so the result equals a single pass; empty
  // input returns the FNV-1a offset basis unchanged.
  constexpr std::size_t kSlice = std::size_t{1} << 20;
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t begin = 0; begin < s.size(); begin += kSlice) {
    interrupt_point();
    for (const char c : s.substr(begin, kSlice)) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

// Every text saved came from a Python str, so anything else is damage (and could not be handed
// back to Python as a str).
bool valid_utf8(std::string_view s) {
  // A lead byte fixes the sequence length and its payload bits; each following byte must match
  // 10xxxxxx and adds six bits.
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms, surrogates and values above 0x10FFFF: C0 80 decodes to 0, below the
    // two-byte minimum 0x80, and ED A0 80 decodes to 0xD800.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Least significant byte first: 0x0102 is written as 02 01 00 00 00 00 00 00.
void put_le(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::uint64_t get_le(const char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return v;
}

}  // namespace

void ByteWriter::u64(std::uint64_t v) {
  // Seven bits per byte, the high bit marking more to come: 300 becomes AC 02, and the largest
  // 64-bit value takes ten bytes.
  while (v >= 0x80) {
    out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<char>(v));
}

void ByteWriter::f64(double v) { put_le(out_, std::bit_cast<std::uint64_t>(v)); }

void ByteWriter::text(std::string_view s) {
  u64(s.size());
  out_.append(s);
}

std::string ByteWriter::finish() && {
  // The checksum covers every byte written before it, and finish consumes the writer.
  put_le(out_, checksum(out_));
  return std::move(out_);
}

ByteReader::ByteReader(std::string_view data, std::string_view what) : what_(what) {
  if (data.size() < kChecksumBytes) {
    throw ValueError(fmt::format("Cannot restore {}: {} bytes is too short", what, data.size()));
  }
  // data_ stops before the checksum, so no read can reach its bytes.
  data_ = data.substr(0, data.size() - kChecksumBytes);
  if (checksum(data_) != get_le(data.data() + data_.size())) {
    throw ValueError(
        fmt::format("Cannot restore {}: the data is damaged (checksum mismatch)", what));
  }
}

void ByteReader::fail(std::string_view why) const {
  throw ValueError(fmt::format("Cannot restore {}: {} at byte {}", what_, why, pos_));
}

void ByteReader::need(std::size_t n) {
  // Compares against the bytes remaining, so pos_ + n is never computed and cannot overflow.
  if (data_.size() - pos_ < n) fail("unexpected end of data");
}

std::uint8_t ByteReader::u8() {
  need(1);
  return static_cast<std::uint8_t>(data_[pos_++]);
}

std::uint64_t ByteReader::u64() {
  std::uint64_t v = 0;
  // The loop ends by the tenth byte, because a tenth byte that passes the check is 0 or 1 and
  // carries no continuation bit.
  for (int shift = 0;; shift += 7) {
    const std::uint8_t b = u8();
    // The tenth byte may only carry the top bit of a 64-bit value.
    if (shift == 63 && b > 1) fail("integer too large");
    v |= std::uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) return v;
  }
}

double ByteReader::f64() {
  need(8);
  const std::uint64_t bits = get_le(data_.data() + pos_);
  pos_ += 8;
  return std::bit_cast<double>(bits);
}

std::string ByteReader::text() {
  // count(1) has already checked that n bytes remain, so substr gets them all; pos_ moves only
  // after the bytes pass as UTF-8.
  const std::uint64_t n = count(1);
  std::string s(data_.substr(pos_, n));
  if (!valid_utf8(s)) fail("text that is not UTF-8");
  pos_ += n;
  return s;
}

std::uint64_t ByteReader::count(std::uint64_t min_bytes) { return expect(u64(), min_bytes); }

std::uint64_t ByteReader::expect(std::uint64_t items, std::uint64_t bytes_each) {
  const std::uint64_t left = data_.size() - pos_;
  // Dividing avoids the overflow of items * bytes_each, and zero is treated as one: with 10 bytes
  // left and 8 bytes each, 2 items are refused, since 10 / 8 = 1.
  if (items > left / (bytes_each ? bytes_each : 1)) {
    fail(fmt::format("count {} exceeds the data", items));
  }
  return items;
}

std::uint64_t ByteReader::u64_in(std::uint64_t lo, std::uint64_t hi, std::string_view field) {
  const std::uint64_t v = u64();
  if (v < lo || v > hi) fail(fmt::format("{} {} out of range", field, v));
  return v;
}

void ByteReader::finish() const {
  // Leftover bytes are refused, for example "a!" after a one-byte text leaves 1 unread byte.
  if (pos_ != data_.size()) fail(fmt::format("{} unread bytes", data_.size() - pos_));
}

}  // namespace ov
