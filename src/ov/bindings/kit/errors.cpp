// Maps core failures onto Python exceptions.
#include "ov/bindings/kit/errors.h"

#include <cstdio>
#include <new>
#include <string>

#include "ov/common/errors.h"
#include "ov/common/memory.h"

namespace ov_bind {
namespace {

constexpr const char* kGenericFailure = "internal failure in _ov_core";

void raise_internal(const std::string& message, const char* file, int line) {
  const std::string& text = message.empty() ? std::string(kGenericFailure) : message;
  if (file != nullptr) {
    std::fprintf(stderr, "_ov_core internal failure at %s:%d: %s\n", file, line, text.c_str());
  } else {
    std::fprintf(stderr, "_ov_core internal failure: %s\n", text.c_str());
  }
  std::fflush(stderr);
  PyErr_SetString(internal_failure_type(), text.c_str());
}

// Module state, read and written only with the interpreter lock held. Plain pointers, not C++
// function-local statics: the import below can release the lock, and a thread waiting on a
// static's guard while holding the lock would deadlock with it.
PyObject* method_error_cell = nullptr;
PyObject* internal_failure_cell = nullptr;

PyObject* method_error_type() {
  // Once per process: the package's type if it can be imported, RuntimeError otherwise.
  if (method_error_cell != nullptr) return method_error_cell;
  PyObject* type = nullptr;
  PyObject* mod = PyImport_ImportModule("orvanta.utils.exceptions");
  if (mod != nullptr) {
    type = PyObject_GetAttrString(mod, "MethodError");
    Py_DECREF(mod);
  }
  if (type == nullptr) {
    PyErr_Clear();
    type = Py_NewRef(PyExc_RuntimeError);
  }
  if (method_error_cell == nullptr) {
    method_error_cell = type;  // another thread may have filled it while the import ran
  } else {
    Py_DECREF(type);
  }
  return method_error_cell;
}

}  // namespace

void create_internal_failure_type() {
  if (internal_failure_cell != nullptr) return;
  internal_failure_cell = check(PyErr_NewExceptionWithDoc(
      "_ov_core.InternalFailure",
      "A violated precondition inside the native core. Derives from BaseException so that "
      "ordinary `except Exception` handlers do not swallow it.",
      PyExc_BaseException, nullptr));
}

PyObject* internal_failure_type() { return internal_failure_cell; }

void check_signals() {
  if (PyErr_CheckSignals() < 0) throw PyErrSet{};
}

void set_method_error(std::string_view message) noexcept {
  PyObject* type = method_error_type();
  PyObject* instance =
      PyObject_CallFunction(type, "s#", message.data(), static_cast<Py_ssize_t>(message.size()));
  if (instance == nullptr) return;  // the call's own exception stands
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance)), instance);
  Py_DECREF(instance);
}

void translate_current_exception() noexcept {
  try {
    throw;
  } catch (const PyErrSet&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error flagged without exception");
  } catch (const ov::Error& e) {
    switch (e.kind()) {
      case ov::ErrorKind::Value:
        PyErr_SetString(PyExc_ValueError, e.what());
        break;
      case ov::ErrorKind::Runtime:
        PyErr_SetString(PyExc_RuntimeError, e.what());
        break;
      case ov::ErrorKind::Memory:
        PyErr_SetString(PyExc_MemoryError, e.what());
        break;
      case ov::ErrorKind::Method:
        set_method_error(e.message());
        break;
    }
  } catch (const ov::InternalFailure& e) {
    raise_internal(e.message(), e.file(), e.line());
  } catch (const ov::AllocationFailure& e) {
    const std::string text = "out of memory: an allocation of " +
                             ov::human_bytes(static_cast<long double>(e.bytes())) + " failed";
    PyErr_SetString(PyExc_MemoryError, text.c_str());
  } catch (const std::bad_alloc&) {
    // Eigen's own allocations (and every allocation under a sanitizer) bypass the module's
    // allocation function and do not say how much they asked for.
    PyErr_SetString(PyExc_MemoryError, "out of memory: an allocation failed (size not reported)");
  } catch (const std::exception& e) {
    raise_internal(e.what(), nullptr, 0);
  } catch (...) {
    raise_internal(kGenericFailure, nullptr, 0);
  }
}

}  // namespace ov_bind
