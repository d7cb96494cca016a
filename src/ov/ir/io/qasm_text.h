// Plain string handling shared by the OpenQASM reader and its angle expressions: Unicode white
// space, trimming, unsigned indices, declared names, and the cursor both scan with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace ov_ir::qasm_text {

// Byte length of the Unicode white-space character starting at s[i] (UTF-8), or 0.
std::size_t space_at(std::string_view s, std::size_t i);
// Byte length of a white-space character that ends exactly at s[end), or 0.
std::size_t space_before(std::string_view s, std::size_t end);
std::string_view trim(std::string_view s);

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

enum class IndexRead { Ok, Overflow, NotIndex };

// `+`? digits, nothing else; Overflow when the digits do not fit 64 bits.
IndexRead read_index(std::string_view s, std::uint64_t& out);

// The names a gate definition declares (its parameters, or its qubit arguments) by their
// position, found in constant time: a definition may declare many thousands.
class NameIndex {
 public:
  // Appends `name`; false, with nothing added, when it is already there.
  bool add(std::string_view name) {
    return index_.emplace(name, static_cast<std::uint32_t>(index_.size())).second;
  }
  std::optional<std::uint32_t> find(std::string_view name) const {
    const auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  std::size_t size() const { return index_.size(); }

 private:
  std::unordered_map<std::string_view, std::uint32_t> index_;
};

// A position in a program text. Every reading step first passes over white space and `//`
// comments, so statements may share a line or span several; line feeds are counted for
// messages.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // The next byte after white space and comments, or '\0' at the end of the text.
  char peek() {
    skip_blank();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  bool at_end() {
    skip_blank();
    return pos_ == text_.size();
  }
  // Consumes `c` when it comes next.
  bool accept(char c) {
    if (pos_ == text_.size() || peek() != c) return false;
    ++pos_;
    return true;
  }
  // Consumes a two-byte token (`->`, `==`) when it comes next.
  bool accept(std::string_view token);
  // An identifier ([A-Za-z_][A-Za-z0-9_]*), or empty when none comes next.
  std::string_view identifier();
  // A string literal's contents without its quotes; nullopt when none comes next or it does
  // not close on its line.
  std::optional<std::string_view> string_literal();
  // An unsigned integer (`+` allowed in front); nullopt when none comes next. `digits` gets
  // the text read.
  std::optional<IndexRead> index(std::uint64_t& out, std::string_view* digits = nullptr);
  // A number literal (digits, optional fraction and exponent) as text; empty when none.
  std::string_view number_text();

  std::size_t line() const { return line_; }
  std::size_t pos() const { return pos_; }
  std::string_view text() const { return text_; }
  void advance(std::size_t n) { pos_ += n; }
  // Up to `max` bytes from the cursor, for messages.
  std::string_view excerpt(std::size_t max = 20);

 private:
  void skip_blank() {
    // The common case is one ASCII space or none; anything else takes the slow path.
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '\n' || c == '/' || static_cast<unsigned char>(c) >= 0x80 ||
                 (c >= '\v' && c <= '\f')) {
        if (!skip_blank_slow()) return;
      } else {
        return;
      }
    }
  }
  // One line feed, comment or non-ASCII white-space character; false when none is here.
  bool skip_blank_slow();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

}  // namespace ov_ir::qasm_text
