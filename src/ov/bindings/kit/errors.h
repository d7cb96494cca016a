// The one error translator used at every entry point, the internal-failure exception type and
// the process-wide MethodError cell.
#pragma once

#include <string_view>

#include "ov/bindings/kit/python.h"
#include "ov/common/interrupt.h"

namespace ov_bind {

// The BaseException-derived internal-failure type; created during module init, which fails if
// it cannot be made.
PyObject* internal_failure_type();
void create_internal_failure_type();

// Sets the Python exception for the exception currently being handled (call inside catch).
void translate_current_exception() noexcept;

// Raises the package's MethodError (or RuntimeError where the package is absent).
void set_method_error(std::string_view message) noexcept;

// The interrupt check the module installs: a pending signal (Ctrl-C) becomes its Python
// exception, and the running call unwinds with PyErrSet.
void check_signals();

// Runs body (returning a new reference or NULL) with every C++ exception translated. The
// calling thread may stop at the core's interrupt points meanwhile.
template <typename F>
PyObject* guard(F&& body) noexcept {
  try {
    ov::InterruptScope interruptible;
    return body();
  } catch (...) {
    translate_current_exception();
    return nullptr;
  }
}

}  // namespace ov_bind
