// The one error translator used at every entry point, the internal-failure exception type and
// the process-wide MethodError cell.
#pragma once

#include <string_view>

#include "ov/bindings/kit/python.h"

namespace ov_bind {

// Creates the BaseException-derived internal-failure type (once, during module init).
PyObject* internal_failure_type();

// Sets the Python exception for the exception currently being handled (call inside catch).
void translate_current_exception() noexcept;

// Raises the package's MethodError (or RuntimeError where the package is absent).
void set_method_error(std::string_view message) noexcept;

// Runs body (returning a new reference or NULL) with every C++ exception translated.
template <typename F>
PyObject* guard(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    translate_current_exception();
    return nullptr;
  }
}

}  // namespace ov_bind
