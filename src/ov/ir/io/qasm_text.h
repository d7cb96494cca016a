// Plain string handling shared by the OpenQASM reader and its angle expressions: Unicode white
// space, trimming, and unsigned indices in brackets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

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

// Text between the first `[` at or after `from` and the next `]`; `next` is just past the `]`.
std::optional<std::string_view> bracket_text(std::string_view s, std::size_t from,
                                             std::size_t* next = nullptr);

}  // namespace ov_ir::qasm_text
