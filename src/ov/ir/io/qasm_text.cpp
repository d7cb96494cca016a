// White space, trimming, bracketed indices and the scanning cursor of the OpenQASM reader.
#include "ov/ir/io/qasm_text.h"

#include <algorithm>
#include <charconv>

namespace ov_ir::qasm_text {

// Byte length of the Unicode white-space character starting at s[i] (UTF-8), or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Requires i < s.size(). Later bytes are read only after `left` shows they exist.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  const unsigned char c = b(0);
  // ASCII space and \t, \n, \v, \f, \r are one byte each.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Other ASCII bytes, continuation bytes and the overlong leads 0xC0 and 0xC1 cannot start a
  // white-space character.
  if (c < 0xC2) return 0;
  // U+0085 and U+00A0, the only two-byte white-space characters.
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
  // Steps back at most three bytes, the longest character matched here, to the first byte that is
  // not a continuation byte. For U+3000 (E3 80 80) ending at `end`, lengths 1 and 2 land on 80
  // bytes, and length 3 finds E3, whose space_at is 3.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    const std::size_t start = end - len;
    // Only a lead byte can start a character; continuation bytes are 10xxxxxx.
    if ((static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) continue;
    // A lead byte starting some other character, or one of a different length, trims nothing.
    return space_at(s, start) == len ? len : 0;
  }
  return 0;
}

// The front is trimmed first and the back loop stops at `begin`, so text that is all white space
// gives an empty view.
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
  // The sign is dropped before the emptiness test, so "+" alone is NotIndex.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return IndexRead::NotIndex;
  for (char c : s) {
    if (!is_digit(c)) return IndexRead::NotIndex;
  }
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // The digits are already checked, so from_chars fails here only on range. For example
  // "18446744073709551616" (2^64) gives Overflow.
  return r.ec == std::errc() ? IndexRead::Ok : IndexRead::Overflow;
}

// Reached only for a line feed, '/', a byte of 0x80 or above, \v or \f. A `//` comment stops
// before its line feed, so the next call counts that line.
bool Cursor::skip_blank_slow() {
  const char c = text_[pos_];
  if (c == '\n') {
    ++line_;
    ++pos_;
    return true;
  }
  if (c == '/') {
    // A single '/' is the division operator, not blank.
    if (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '/') return false;
    const std::size_t nl = text_.find('\n', pos_);
    pos_ = nl == std::string_view::npos ? text_.size() : nl;
    return true;
  }
  // \v and \f reach here, and space_at takes them as one byte.
  const std::size_t n = space_at(text_, pos_);
  pos_ += n;
  return n > 0;
}

// The token's bytes must be contiguous, so "- >" is not "->".
bool Cursor::accept(std::string_view token) {
  skip_blank();
  if (text_.substr(pos_, token.size()) != token) return false;
  pos_ += token.size();
  return true;
}

std::string_view Cursor::identifier() {
  skip_blank();
  const std::size_t start = pos_;
  if (pos_ == text_.size() || !is_alpha(text_[pos_])) return {};
  ++pos_;
  while (pos_ < text_.size() && (is_alpha(text_[pos_]) || is_digit(text_[pos_]))) ++pos_;
  return text_.substr(start, pos_ - start);
}

std::optional<std::string_view> Cursor::string_literal() {
  if (peek() != '"') return std::nullopt;
  // There are no escapes: the first quote or line feed after the opening quote ends the search,
  // and a line feed first means the literal is unclosed.
  const std::size_t close = text_.find_first_of("\"\n", pos_ + 1);
  if (close == std::string_view::npos || text_[close] != '"') return std::nullopt;
  const std::string_view inner = text_.substr(pos_ + 1, close - pos_ - 1);
  pos_ = close + 1;
  return inner;
}

std::optional<IndexRead> Cursor::index(std::uint64_t& out, std::string_view* digits_text) {
  skip_blank();
  std::size_t end = pos_;
  // The extent of `+`? digits is found first, so read_index sees nothing else. A '+' with no
  // digits leaves the cursor where it was.
  if (end < text_.size() && text_[end] == '+') ++end;
  const std::size_t digits = end;
  while (end < text_.size() && is_digit(text_[end])) ++end;
  if (end == digits) return std::nullopt;
  const IndexRead r = read_index(text_.substr(pos_, end - pos_), out);
  if (digits_text) *digits_text = text_.substr(pos_, end - pos_);
  // Overflowing digits are still consumed, so the caller can report them and move on.
  pos_ = end;
  return r;
}

std::string_view Cursor::number_text() {
  skip_blank();
  // `digits` counts both sides of the point, so ".5" and "5." are numbers but a lone "." is not.
  std::size_t p = pos_, digits = 0;
  while (p < text_.size() && is_digit(text_[p])) ++p, ++digits;
  if (p < text_.size() && text_[p] == '.') {
    ++p;
    while (p < text_.size() && is_digit(text_[p])) ++p, ++digits;
  }
  if (digits == 0) return {};
  if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
    std::size_t e = p + 1;
    if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
    // pos_ is moved only at the end, so a rejected exponent leaves the cursor on the first digit.
    if (e == text_.size() || !is_digit(text_[e])) return {};  // `1e` is no number
    while (e < text_.size() && is_digit(text_[e])) ++e;
    p = e;
  }
  const std::string_view out = text_.substr(pos_, p - pos_);
  pos_ = p;
  return out;
}

std::string_view Cursor::excerpt(std::size_t max) {
  skip_blank();
  std::string_view rest = text_.substr(pos_);
  // Without a line feed, find gives npos, so min picks `max`.
  rest = rest.substr(0, std::min(rest.find('\n'), max));
  // Never cut a UTF-8 character in two.
  if (pos_ + rest.size() < text_.size()) {
    while (!rest.empty() &&
           (static_cast<unsigned char>(text_[pos_ + rest.size()]) & 0xC0) == 0x80) {
      rest.remove_suffix(1);
    }
  }
  return rest;
}

}  // namespace ov_ir::qasm_text
