// The JSON circuit reader: simdjson's on-demand parser fills the records straight from the text;
// every error names the line and column of the byte where reading stopped.
#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "ov/common/errors.h"
#include "ov/common/memory.h"
#include "ov/ir/io/json_flat.h"

namespace ov_ir {
namespace {

namespace od = simdjson::ondemand;

// What a member holds.
enum class Want : std::uint8_t {
  // Each kind picks a branch in member(). U64, OptStr, U64List and StrList each serve more than
  // one field, and member() tells those fields apart by their index in the shape tables.
  U64,
  U8,
  Str,
  OptStr,
  U64List,
  F64List,
  StrList,
  BoolList,
  Ops,
  Meta,
  Matrix
};

// A field is found by key in the map form and by position in the sequence form. A required field
// that never appeared is reported only after the whole map has been read.
struct FieldShape {
  std::string_view key;
  Want want;
  bool required;
};

// Order matters: a field's index here is its position in the sequence form, its bit in record()'s
// seen mask, and the index member() tests (n_qubits is 0, n_cbits 1).
constexpr FieldShape kCircuitFields[] = {{"n_qubits", Want::U64, true},
                                         {"n_cbits", Want::U64, true},
                                         {"instructions", Want::Ops, true},
                                         {"metadata", Want::Meta, false},
                                         {"parameters", Want::StrList, false}};
// Only the first five can be given by position. A sequence must reach params, the last required
// one. The U64List fields are told apart as qubits 1 and classical_bits 2; the StrList ones as
// param_names 4, else param_exprs.
constexpr FieldShape kOpFields[] = {{"op_type", Want::Str, true},
                                    {"qubits", Want::U64List, true},
                                    {"classical_bits", Want::U64List, false},
                                    {"params", Want::F64List, true},
                                    {"param_names", Want::StrList, false},
                                    {"matrix", Want::Matrix, false},
                                    {"param_bound", Want::BoolList, false},
                                    {"param_exprs", Want::StrList, false}};
// Every metadata field is optional, so both {} and [] are valid metadata; name and target_backend
// are told apart as index 0 and 1.
constexpr FieldShape kMetaFields[] = {{"name", Want::OptStr, false},
                                      {"target_backend", Want::OptStr, false},
                                      {"optimization_level", Want::U8, false}};

enum class Record : std::uint8_t { Circuit, Op, Meta };

struct RecordShape {
  std::span<const FieldShape> fields;
  std::string_view expected;
  std::size_t array_len;  // members in the array form (the last three of an op have none)
  std::size_t array_min;  // elements the array form needs: up to the last required member
};

// The shapes are built once. array_min counts up to the last required member: instructions is the
// circuit's third member, giving 3; params is the op's fourth, giving 4.
const RecordShape& record_shape(Record r) {
  static const RecordShape circuit{kCircuitFields, "struct SerializedCircuit", 5, 3};
  static const RecordShape op{kOpFields, "struct SerializedOp", 5, 4};
  static const RecordShape meta{kMetaFields, "struct SerializedMetadata", 3, 0};
  return r == Record::Circuit ? circuit : r == Record::Op ? op : meta;
}

// Keeps an excerpt to at most 60 characters inside the quotes: a 100-character string shows its
// first 57 followed by "...".
std::string quoted_excerpt(std::string_view s) {
  if (s.size() <= 60) return fmt::format("\"{}\"", s);
  return fmt::format("\"{}...\"", s.substr(0, 57));
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// JSON's number grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool is_json_number(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading zero stands alone. For "01" the zero is taken, no fraction or exponent follows, and
  // the final check finds the 1 left over, so the text is refused; "-0.5e+3" passes every step.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Gives the reader's own wording for the common parser errors. An empty document and an unclosed
// container read alike, and any other code falls back to the library's message.
std::string_view error_text(simdjson::error_code e) {
  switch (e) {
    case simdjson::EMPTY:
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return "unexpected end of input";
    case simdjson::TAPE_ERROR:
      return "misplaced or missing comma, colon, bracket or brace";
    case simdjson::UNCLOSED_STRING:
      return "unterminated string";
    case simdjson::STRING_ERROR:
      return "invalid escape in a string";
    case simdjson::UNESCAPED_CHARS:
      return "control character in a string must be escaped";
    case simdjson::UTF8_ERROR:
      return "invalid UTF-8";
    case simdjson::NUMBER_ERROR:
      return "invalid number";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return "invalid literal";
    case simdjson::TRAILING_CONTENT:
      return "unexpected content after the document";
    default:
      return simdjson::error_message(e);
  }
}

// Offset of the first byte that is not valid UTF-8, or the text's size.
std::size_t first_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4. A
    // continuation byte or a byte from 0xF8 up gives 0 and is invalid where it stands.
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    // Leads 0xC0 and 0xC1 could only encode values below 0x80, and a sequence cut off by the
    // text's end is invalid too. Either way the offset reported is that of the lead byte.
    if (n == 0 || (n == 2 && c < 0xC2) || i + n > s.size()) return i;
    // 0x7F >> n keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Refuses overlong three- and four-byte forms, UTF-16 surrogates and values past U+10FFFF. For
    // example, E0 80 80 decodes to 0, which is below 0x800, so it fails at its lead byte.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return i;
    }
    i += n;
  }
  return s.size();
}

// Walks one parsed document once, appending to out's shared arrays as values arrive. It holds only
// references, and every failure leaves through fail_at as a ValueError carrying a position.
class Reader {
 public:
  Reader(std::string_view text, od::document& doc, FlatCircuit& out)
      : text_(text), doc_(doc), out_(out) {}

  void read() {
    od::json_type t;
    if (auto e = doc_.type().get(t)) fail_syntax(e);
    // The circuit may be written as a map or as a sequence; a scalar root is reported with a
    // description of what was found.
    if (t != od::json_type::object && t != od::json_type::array) {
      const char* at = start_of(doc_);
      fail_at(at, invalid_type(describe(doc_, at), "struct SerializedCircuit"));
    }
    od::value root;
    if (auto e = doc_.get_value().get(root)) fail_syntax(e);
    record(root, Record::Circuit);
    const char* rest = nullptr;
    // If a location can still be had after the root was read, bytes remain beyond it, and they are
    // reported as trailing content at the first of them.
    if (!doc_.current_location().get(rest)) {
      fail_at(rest, fmt::format("syntax error while parsing value - {}",
                                error_text(simdjson::TRAILING_CONTENT)));
    }
  }

  // Where an error stopped, as "at line L column C" (both from 1, columns in bytes).
  [[noreturn]] void fail_at(const char* where, std::string_view description) const {
    // Clamps the pointer into the text, so a position before it counts as its start and one past
    // it as its end.
    const std::size_t offset = std::min(
        static_cast<std::size_t>(std::max(where - text_.data(), std::ptrdiff_t{0})), text_.size());
    const auto line = std::count(text_.begin(), text_.begin() + offset, '\n') + 1;
    const std::size_t line_start = offset == 0 ? 0 : text_.rfind('\n', offset - 1) + 1;
    throw ov::ValueError(
        fmt::format("{} at line {} column {}", description, line, offset - line_start + 1));
  }

  // An error the parser reported, at the position it reached.
  [[noreturn]] void fail_syntax(simdjson::error_code e, std::string_view context = "value") {
    const char* where = nullptr;
    // Once the parser has no location left it has reached the end, so the error is placed after
    // the last byte.
    if (doc_.current_location().get(where)) where = text_.data() + text_.size();
    // Stopping with nothing but blanks left means the text ended early, whatever the parser
    // was waiting for.
    const char* end = text_.data() + text_.size();
    const char* rest = where;
    while (rest < end && is_blank(*rest)) ++rest;
    if (rest >= end) e = simdjson::INCOMPLETE_ARRAY_OR_OBJECT;
    fail_at(where, fmt::format("syntax error while parsing {} - {}", context, error_text(e)));
  }

 private:
  static std::string invalid_type(const std::string& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
  }

  static const char* start_of(od::value& v) { return v.raw_json_token().data(); }
  const char* start_of(od::document& d) const {
    std::string_view token;
    // A document whose token cannot be had is placed at the text's start.
    if (d.raw_json_token().get(token)) return text_.data();
    return token.data();
  }

  // The bracket or brace just closed: the last byte before the next token that is not blank.
  const char* just_closed() {
    const char* at = nullptr;
    // Starts at the next token, or at the text's end if there is none, and steps back over blanks.
    // The byte before that point is the closing bracket or brace, so "missing field" and length
    // errors point at the container's end.
    if (doc_.current_location().get(at)) at = text_.data() + text_.size();
    while (at > text_.data() && is_blank(at[-1])) --at;
    return at > text_.data() ? at - 1 : at;
  }

  // What a value is, in the words of the messages ("integer `7`", "map", ...).
  template <typename V>
  std::string describe(V& v, const char* at) {
    od::json_type t;
    if (auto e = v.type().get(t)) fail_syntax(e);
    switch (t) {
      case od::json_type::object:
        return "map";
      case od::json_type::array:
        return "sequence";
      case od::json_type::string: {
        std::string_view s;
        if (auto e = v.get_string().get(s)) fail_syntax(e);
        return fmt::format("string {}", quoted_excerpt(s));
      }
      case od::json_type::boolean: {
        bool b = false;
        // A value typed as boolean that does not read is an atom beginning with t or f that is not
        // true or false.
        if (v.get_bool().get(b)) fail_syntax(simdjson::T_ATOM_ERROR);
        return fmt::format("boolean `{}`", b);
      }
      case od::json_type::null: {
        bool n = false;
        if (v.is_null().get(n) || !n) fail_syntax(simdjson::N_ATOM_ERROR);
        return "null";
      }
      case od::json_type::number:
        break;
    }
    // Integers that fit 64 bits are shown exactly: negative ones through int64 and large positive
    // ones through uint64.
    od::number_type nt;
    if (!v.get_number_type().get(nt)) {
      std::int64_t i = 0;
      std::uint64_t u = 0;
      if (nt == od::number_type::signed_integer && !v.get_int64().get(i)) {
        return fmt::format("integer `{}`", i);
      }
      if (nt == od::number_type::unsigned_integer && !v.get_uint64().get(u)) {
        return fmt::format("integer `{}`", u);
      }
    }
    // Floating point, or an integer past 64 bits, which is read as a float.
    double d = 0.0;
    // If the value does not read as a double, it is either not a JSON number at all, which is a
    // syntax error, or a valid number past the double range, which is an overflow. At most 60
    // bytes of the token are quoted.
    if (v.get_double().get(d)) {
      const std::string_view token = number_token(at);
      if (!is_json_number(token)) fail_syntax(simdjson::NUMBER_ERROR);
      fail_at(at, fmt::format("number overflow parsing '{}'", token.substr(0, 60)));
    }
    return fmt::format("floating point `{}`", d);
  }

  // The bytes of the number token starting at `at`.
  std::string_view number_token(const char* at) const {
    const char* end = text_.data() + text_.size();
    const char* p = at;
    while (p < end && !is_blank(*p) && *p != ',' && *p != ']' && *p != '}') ++p;
    return std::string_view(at, p - at);
  }

  [[noreturn]] void wrong_type(od::value& v, std::string_view expected) {
    const char* at = start_of(v);
    fail_at(at, invalid_type(describe(v, at), expected));
  }

  void expect_type(od::value& v, od::json_type want, std::string_view expected) {
    od::json_type t;
    if (auto e = v.type().get(t)) fail_syntax(e);
    if (t != want) wrong_type(v, expected);
  }

  // ---- scalars ----

  std::uint64_t u64(od::value& v, std::string_view expected) {
    std::uint64_t x = 0;
    // Negative integers get an "invalid value" message, for example "invalid value: integer `-3`,
    // expected u64". Floats, strings, maps and integers past 64 bits get "invalid type" from
    // wrong_type, which does not return.
    if (!v.get_uint64().get(x)) return x;
    std::int64_t i = 0;
    if (!v.get_int64().get(i) && i < 0) {
      fail_at(start_of(v), fmt::format("invalid value: integer `{}`, expected {}", i, expected));
    }
    wrong_type(v, expected);
  }

  double f64(od::value& v) {
    double d = 0.0;
    if (!v.get_double().get(d)) return d;
    bool null = false;
    if (!v.is_null().get(null) && null) return NAN;  // the writer's spelling of NaN
    // A number past the double range, the writer's spelling of an infinity: rounded as strtod
    // rounds it. The parser refuses it, and leaves it for the enclosing list to step over.
    const char* at = start_of(v);
    const std::string_view token = number_token(at);
    // Only a token that passes the JSON number grammar reaches strtod, so a value such as a string
    // still fails here as "expected f64". For example, 1e400 becomes an infinity.
    if (is_json_number(token)) return std::strtod(std::string(token).c_str(), nullptr);
    wrong_type(v, "f64");
  }

  bool boolean(od::value& v) {
    bool b = false;
    if (v.get_bool().get(b)) wrong_type(v, "a boolean");
    return b;
  }

  // Views stay valid while the document lives.
  std::string_view view(od::value& v) {
    std::string_view s;
    // The view points into the padded copy, or into the parser's string buffer when the string has
    // escapes.
    if (v.get_string().get(s)) wrong_type(v, "a string");
    return s;
  }
  std::string str(od::value& v) { return std::string(view(v)); }

  std::optional<std::string> opt_str(od::value& v) {
    bool null = false;
    // Only a literal null becomes no value; anything else must be a string.
    if (!v.is_null().get(null) && null) return std::nullopt;
    return str(v);
  }

  // ---- containers ----

  template <typename F>
  void each(od::value& v, std::string_view expected, F&& element) {
    // The type is checked first so that a non-sequence is reported with the caller's wording
    // instead of as a parser error.
    expect_type(v, od::json_type::array, expected);
    od::array a;
    if (auto e = v.get_array().get(a)) fail_syntax(e);
    for (auto item : a) {
      od::value x;
      if (auto e = std::move(item).get(x)) fail_syntax(e);
      element(x);
    }
  }

  // Fills one circuit, op or metadata from either form. An op's FlatOp is pushed before its
  // members are read, so op() refers to it throughout.
  void record(od::value& v, Record r) {
    const RecordShape& shape = record_shape(r);
    od::json_type t;
    if (auto e = v.type().get(t)) fail_syntax(e);
    if (t != od::json_type::object && t != od::json_type::array) wrong_type(v, shape.expected);
    if (r == Record::Op) out_.ops.emplace_back();
    if (t == od::json_type::array) {
      od::array a;
      if (auto e = v.get_array().get(a)) fail_syntax(e);
      std::size_t count = 0;
      for (auto item : a) {
        od::value x;
        if (auto e = std::move(item).get(x)) fail_syntax(e);
        // Members by position; extra elements are checked and counted.
        if (count < shape.array_len) {
          member(x, r, count);
        } else {
          skip(x);
        }
        ++count;
      }
      // The length is checked only after every element has been read, so surplus elements are
      // still checked as JSON. For example, an op given as three elements stops with "invalid
      // length 3, expected struct SerializedOp with 5 elements" at its closing bracket.
      if (count < shape.array_min || count > shape.array_len) {
        fail_at(just_closed(), fmt::format("invalid length {}, expected {} with {} elements", count,
                                           shape.expected, shape.array_len));
      }
      return;
    }
    od::object o;
    if (auto e = v.get_object().get(o)) fail_syntax(e);
    std::uint32_t seen = 0;
    for (auto item : o) {
      od::field f;
      if (auto e = std::move(item).get(f)) fail_syntax(e, "object key");
      // raw() points just past the opening quote, so stepping back one byte places a duplicate-key
      // error on the quote.
      const char* key_at = f.key().raw() - 1;
      const std::string_view key = key_of(f);
      std::size_t index = shape.fields.size();
      for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (shape.fields[i].key == key) index = i;
      }
      // Unknown keys are stepped over, but their values must still be well-formed JSON.
      if (index == shape.fields.size()) {
        skip(f.value());
        continue;
      }
      // One bit per known field; the largest table has eight fields, which fits the 32-bit mask.
      if (seen & (1u << index)) fail_at(key_at, fmt::format("duplicate field `{}`", key));
      seen |= 1u << index;
      member(f.value(), r, index);
    }
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      // Reported at the closing brace, since no single member is at fault.
      if (shape.fields[i].required && !(seen & (1u << i))) {
        fail_at(just_closed(), fmt::format("missing field `{}`", shape.fields[i].key));
      }
    }
  }

  // Keys without escapes are compared in place; the rest are unescaped first.
  std::string_view key_of(od::field& f) {
    const char* raw = f.key().raw();
    const char* p = raw;
    // Scans the raw key up to its closing quote or first backslash; a control byte before either
    // is a syntax error.
    while (*p != '"' && *p != '\\') {
      if (static_cast<unsigned char>(*p) < 0x20)
        fail_syntax(simdjson::UNESCAPED_CHARS, "object key");
      ++p;
    }
    // Without escapes, the key is a view into the padded copy and needs no unescaping.
    if (*p == '"') return std::string_view(raw, p - raw);
    std::string_view key;
    if (auto e = f.unescaped_key().get(key)) fail_syntax(e, "object key");
    return key;
  }

  void member(od::value& v, Record r, std::size_t index) {
    const FieldShape& field = record_shape(r).fields[index];
    switch (field.want) {
      case Want::U64:
        (index == 0 ? out_.n_qubits : out_.n_cbits) = u64(v, "u64");
        break;
      case Want::U8: {
        // Read as u64 first, so a negative value gets the same message as it would for u64; only
        // then is the range 0..255 checked.
        const std::uint64_t x = u64(v, "u8");
        if (x > 255)
          fail_at(start_of(v), fmt::format("invalid value: integer `{}`, expected u8", x));
        out_.metadata.optimization_level = static_cast<std::uint8_t>(x);
        break;
      }
      case Want::Str:
        op().op_type = view(v);
        break;
      case Want::OptStr:
        (index == 0 ? out_.metadata.name : out_.metadata.target_backend) = opt_str(v);
        break;
      case Want::U64List: {
        const bool qubits = index == 1;
        auto& list = qubits ? out_.qubits : out_.cbits;
        // Each op records where its run starts in the shared array and how long it is. For
        // example, after earlier ops have added five qubits, [2, 3] gives qubits 5 and n_qubits 2.
        const std::size_t start = list.size();
        each(v, "a sequence", [&](od::value& x) { list.push_back(u64(x, "u64")); });
        (qubits ? op().qubits : op().cbits) = start;
        (qubits ? op().n_qubits : op().n_cbits) = list.size() - start;
        break;
      }
      case Want::F64List: {
        const std::size_t start = out_.params.size();
        each(v, "a sequence", [&](od::value& x) { out_.params.push_back(f64(x)); });
        op().params = start;
        op().n_params = out_.params.size() - start;
        break;
      }
      case Want::StrList:
        if (r == Record::Op) {
          const bool names = index == 4;  // else param_exprs
          auto& list = names ? out_.names : out_.exprs;
          const std::size_t start = list.size();
          each(v, "a sequence", [&](od::value& x) { list.push_back(view(x)); });
          (names ? op().names : op().exprs) = start;
          (names ? op().n_names : op().n_exprs) = list.size() - start;
        } else {
          // A circuit's own list only orders the variables found in the entries.
          each(v, "a sequence", [&](od::value& x) { out_.parameters.push_back(str(x)); });
        }
        break;
      case Want::BoolList: {
        const std::size_t start = out_.bound.size();
        each(v, "a sequence", [&](od::value& x) { out_.bound.push_back(boolean(x)); });
        op().bound = start;
        op().n_bound = out_.bound.size() - start;
        break;
      }
      case Want::Ops:
        // Each element goes through record(), which pushes its FlatOp, so ops stay in document
        // order.
        each(v, "a sequence", [&](od::value& x) { record(x, Record::Op); });
        break;
      case Want::Meta:
        record(v, Record::Meta);
        break;
      case Want::Matrix:
        matrix(v);
        break;
    }
  }

  void matrix(od::value& v) {
    // The index is taken before the rows are filled, so it names this op's matrix even if a row
    // later fails.
    op().matrix = static_cast<std::ptrdiff_t>(out_.matrices.size());
    auto& rows = out_.matrices.emplace_back();
    each(v, "a sequence", [&](od::value& row_value) {
      auto& row = rows.emplace_back();
      each(row_value, "a sequence", [&](od::value& pair) {
        double part[2] = {0.0, 0.0};
        std::size_t n = 0;
        // Every element of a pair is read and checked, even past two, so [1, 0, 0] is read to its
        // end and then reported as "invalid length 3".
        each(pair, "a pair [re, im]", [&](od::value& x) {
          const double d = f64(x);
          if (n < 2) part[n] = d;
          ++n;
        });
        if (n != 2) {
          fail_at(just_closed(), fmt::format("invalid length {}, expected a pair [re, im]", n));
        }
        row.emplace_back(part[0], part[1]);
      });
    });
  }

  // A member nobody reads is still checked to be JSON. Containers are walked with a stack of
  // iterators, so nesting costs heap and never the call stack.
  void skip(od::value& v) {
    struct Level {
      bool object;
      // A level's iterator is advanced only when the loop comes back to it, which is after the
      // child pushed above it has been walked and popped, or its scalar read.
      bool pending;  // the element last visited is still to be stepped over
      od::array_iterator a, a_end;
      od::object_iterator o, o_end;
    };
    std::vector<Level> stack;
    const auto visit = [&](od::value& x) {
      od::json_type t;
      if (auto e = x.type().get(t)) fail_syntax(e);
      // Scalars push no level; only arrays and objects are walked further.
      Level level{t == od::json_type::object, false, {}, {}, {}, {}};
      if (t == od::json_type::array) {
        od::array a;
        if (auto e = x.get_array().get(a)) fail_syntax(e);
        if (auto e = a.begin().get(level.a)) fail_syntax(e);
        if (auto e = a.end().get(level.a_end)) fail_syntax(e);
        stack.push_back(level);
      } else if (t == od::json_type::object) {
        od::object o;
        if (auto e = x.get_object().get(o)) fail_syntax(e);
        if (auto e = o.begin().get(level.o)) fail_syntax(e);
        if (auto e = o.end().get(level.o_end)) fail_syntax(e);
        stack.push_back(level);
      } else {
        (void)describe(x, start_of(x));  // reads, and so checks, the scalar
      }
    };
    visit(v);
    while (!stack.empty()) {
      Level& level = stack.back();
      od::value child;
      if (level.object) {
        if (level.pending) ++level.o;
        level.pending = false;
        // When the end is reached the level is popped and its parent resumes.
        if (!(level.o != level.o_end)) {
          stack.pop_back();
          continue;
        }
        od::field f;
        if (auto e = (*level.o).get(f)) fail_syntax(e, "object key");
        (void)key_of(f);
        level.pending = true;
        child = f.value();
      } else {
        if (level.pending) ++level.a;
        level.pending = false;
        if (!(level.a != level.a_end)) {
          stack.pop_back();
          continue;
        }
        if (auto e = (*level.a).get(child)) fail_syntax(e);
        level.pending = true;
      }
      visit(child);
    }
  }

  FlatOp& op() { return out_.ops.back(); }

  std::string_view text_;
  od::document& doc_;
  FlatCircuit& out_;
};

// The parser's structural index and a padded copy of the text (the parser reads past the end
// in wide steps). Kept per thread between calls up to a size, so reading many circuits does not
// map and fault in fresh pages each time; larger documents get buffers of their own.
struct Buffers {
  // The parser keeps its index between calls, and the text buffer grows only, so a smaller
  // document reuses the room of a larger one.
  od::parser parser;
  std::unique_ptr<char[]> text;
  std::size_t capacity = 0;
  FlatCircuit flat;  // emptied before each read, its arrays keep their room

  std::string_view copy(std::string_view from) {
    const std::size_t need = from.size() + simdjson::SIMDJSON_PADDING;
    if (capacity < need) {
      // Releases the old buffer before allocating, so two buffers are never held at once.
      text.reset();
      capacity = 0;
      text.reset(new char[need]);
      capacity = need;
    }
    std::memcpy(text.get(), from.data(), from.size());
    // Zeroes the padding the parser reads past the end, while the returned view covers only the
    // document itself.
    std::memset(text.get() + from.size(), 0, simdjson::SIMDJSON_PADDING);
    return std::string_view(text.get(), from.size());
  }
};

// 32 << 20 bytes is 32 MiB.
constexpr std::size_t kKeptDocumentBytes = std::size_t{32} << 20;

Buffers& kept_buffers() {
  // One set per thread, so threads reading at the same time never share a parser or buffers.
  thread_local Buffers buffers;
  return buffers;
}

}  // namespace

void read_json(std::string_view text, const std::function<void(const FlatCircuit&)>& use) {
  // The parser's index and the padded copy scale with the text: refuse what the machine cannot
  // hold, and what the parser cannot address.
  ov::checked_size(text.size(), 8, fmt::format("Reading a JSON document of {} bytes", text.size()));
  if (text.size() > simdjson::SIMDJSON_MAXSIZE_BYTES) {
    throw ov::ValueError(fmt::format("JSON document of {} bytes: the reader takes at most {} bytes",
                                     text.size(), simdjson::SIMDJSON_MAXSIZE_BYTES));
  }
  Buffers local;
  // A document over the limit uses `local`, whose memory is released when this call returns.
  Buffers& buffers = text.size() <= kKeptDocumentBytes ? kept_buffers() : local;
  const std::string_view body = buffers.copy(text);
  od::document doc;
  FlatCircuit& out = buffers.flat;
  // Clears what the thread's previous read left, while keeping the arrays' capacity.
  out.clear();
  // An entry takes over a hundred bytes in the written form; fewer moves as entries arrive.
  out.ops.reserve(text.size() / 128);
  // Passes the buffer's full capacity, so the parser sees that the padding is present.
  if (const auto e = buffers.parser.iterate(body, buffers.capacity).get(doc)) {
    if (e == simdjson::MEMALLOC) {
      throw ov::MemoryError(
          fmt::format("Reading a JSON document of {} bytes: out of memory", text.size()));
    }
    // The first pass checks encoding and strings over the whole text before any value is read.
    const std::size_t at = e == simdjson::UTF8_ERROR ? first_invalid_utf8(body) : body.size();
    // A Reader is built here only for its position arithmetic; fail_at throws, so nothing after
    // this line runs on an error.
    Reader(body, doc, out)
        .fail_at(body.data() + at,
                 fmt::format("syntax error while parsing value - {}", error_text(e)));
  }
  Reader(body, doc, out).read();
  // The views in `out` point into this call's buffers, so they hold only while `use` runs; the
  // next read on the same thread empties `out` and overwrites the copy.
  use(out);
}

}  // namespace ov_ir
