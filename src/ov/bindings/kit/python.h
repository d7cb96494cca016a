// Includes the CPython and NumPy headers the way every binding file needs them: Python.h
// first, NumPy's C API through one unique symbol imported in numpy.cpp only.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define PY_ARRAY_UNIQUE_SYMBOL ov_core_ARRAY_API
#ifndef OV_IMPORT_NUMPY_HERE
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

namespace ov_bind {

// Thrown after a Python exception has been set; the entry guard returns NULL for it.
struct PyErrSet {};

// Imports NumPy's C API on first use (never at module import) and throws PyErrSet on failure.
void ensure_numpy();

// Owned reference with RAII release.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* o) : o_(o) {}
  Ref(Ref&& r) noexcept : o_(r.o_) { r.o_ = nullptr; }
  Ref& operator=(Ref&& r) noexcept {
    std::swap(o_, r.o_);
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(o_); }
  PyObject* get() const { return o_; }
  PyObject* release() {
    PyObject* o = o_;
    o_ = nullptr;
    return o;
  }
  explicit operator bool() const { return o_ != nullptr; }

 private:
  PyObject* o_ = nullptr;
};

// Throws PyErrSet when o is NULL (a Python error is then set); returns o otherwise.
inline PyObject* check(PyObject* o) {
  if (o == nullptr) throw PyErrSet{};
  return o;
}

}  // namespace ov_bind
