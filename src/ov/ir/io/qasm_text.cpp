// White space, trimming and bracketed indices for the OpenQASM reader.
#include "ov/ir/io/qasm_text.h"

#include <charconv>

namespace ov_ir::qasm_text {

// Byte length of the Unicode white-space character starting at s[i] (UTF-8), or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  const unsigned char c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0xC2) return 0;
  if (c == 0xC2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (left < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80) {                          // U+2000..200A, U+2028, U+2029, U+202F
    const unsigned char t = b(2);
    return (t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF ? 3 : 0;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Byte length of a white-space character that ends exactly at s[end), or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    const std::size_t start = end - len;
    // Only a lead byte can start a character; continuation bytes are 10xxxxxx.
    if ((static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) continue;
    return space_at(s, start) == len ? len : 0;
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    const std::size_t n = space_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    const std::size_t n = space_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

// `+`? digits, nothing else; Overflow when the digits do not fit 64 bits.
IndexRead read_index(std::string_view s, std::uint64_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return IndexRead::NotIndex;
  for (char c : s) {
    if (!is_digit(c)) return IndexRead::NotIndex;
  }
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() ? IndexRead::Ok : IndexRead::Overflow;
}

// Text between the first `[` at or after `from` and the next `]`; `next` is just past the `]`.
std::optional<std::string_view> bracket_text(std::string_view s, std::size_t from,
                                             std::size_t* next) {
  const std::size_t open = s.find('[', from);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = s.find(']', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  if (next) *next = close + 1;
  return s.substr(open + 1, close - open - 1);
}

}  // namespace ov_ir::qasm_text
