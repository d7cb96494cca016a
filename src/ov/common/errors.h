// Error model of the core: typed expected failures (ov::Error and its kinds) and the
// internal failure raised for violated preconditions through OV_FAIL.
#pragma once

#include <fmt/format.h>

#include <exception>
#include <string>

namespace ov {

// The Python exception an expected failure becomes; the binding layer owns the mapping.
enum class ErrorKind { Value, Runtime, Method, Memory };

class Error : public std::exception {
 public:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  ErrorKind kind() const noexcept { return kind_; }
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  ErrorKind kind_;
  std::string message_;
};

// Invalid content of a well-typed argument.
struct ValueError : Error {
  explicit ValueError(std::string m) : Error(ErrorKind::Value, std::move(m)) {}
};
// A component refuses valid input (compiler, router, device).
struct RuntimeError : Error {
  explicit RuntimeError(std::string m) : Error(ErrorKind::Runtime, std::move(m)) {}
};
// Operation not supported by a simulation method.
struct MethodError : Error {
  explicit MethodError(std::string m) : Error(ErrorKind::Method, std::move(m)) {}
};
// A buffer larger than the machine can give; raised before allocating.
struct MemoryError : Error {
  explicit MemoryError(std::string m) : Error(ErrorKind::Memory, std::move(m)) {}
};

// A violated precondition. Deliberately not an ov::Error: it must never be caught as an
// expected failure; the binding layer turns it into its BaseException-derived type.
class InternalFailure : public std::exception {
 public:
  InternalFailure(std::string message, const char* file, int line)
      : message_(std::move(message)), file_(file), line_(line) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const char* file() const noexcept { return file_; }
  int line() const noexcept { return line_; }

 private:
  std::string message_;
  const char* file_;
  int line_;
};

}  // namespace ov

// Raise an internal failure carrying the formatted message and the caller's source location.
#define OV_FAIL(...) throw ::ov::InternalFailure(::fmt::format(__VA_ARGS__), __FILE__, __LINE__)

// Check a precondition; on failure raise the internal failure with the formatted message.
#define OV_REQUIRE(cond, ...)          \
  do {                                 \
    if (!(cond)) OV_FAIL(__VA_ARGS__); \
  } while (0)
