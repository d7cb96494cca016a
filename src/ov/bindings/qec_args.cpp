// Byte-array arguments and results of the error-correction classes.
#include "ov/bindings/qec_args.h"

#include <algorithm>

namespace ov_bind {

ByteRows read_byte_rows(PyObject* o, int ndim, const char* what, bool accept_1d) {
  ensure_numpy();
  ByteRows out;
  if (ndim == 1 && (PyBytes_Check(o) || PyByteArray_Check(o))) {
    const bool b = PyBytes_Check(o);
    out.data = reinterpret_cast<const std::uint8_t*>(b ? PyBytes_AS_STRING(o)
                                                       : PyByteArray_AS_STRING(o));
    out.rows = 1;
    out.cols = static_cast<std::uint64_t>(b ? PyBytes_GET_SIZE(o) : PyByteArray_GET_SIZE(o));
    out.owner = Ref(Py_NewRef(o));
    return out;
  }
  if (PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "%s must be an array of 0/1 values, not str", what);
    throw PyErrSet{};
  }
  PyArrayObject* arr = nullptr;
  if (PyArray_Check(o)) {
    auto* given = reinterpret_cast<PyArrayObject*>(o);
    const int type = PyArray_TYPE(given);
    if (type != NPY_UINT8 && type != NPY_BOOL) {
      PyErr_Format(PyExc_TypeError, "%s must be an array of uint8 or bool, got dtype %s", what,
                   PyArray_DESCR(given)->typeobj->tp_name);
      throw PyErrSet{};
    }
    // A bool array is one byte of 0 or 1 per entry: read as uint8 without converting.
    if (PyArray_IS_C_CONTIGUOUS(given) && PyArray_ISALIGNED(given)) {
      out.owner = Ref(Py_NewRef(o));
    } else {
      out.owner = Ref(check(PyArray_NewCopy(given, NPY_CORDER)));
    }
  } else {
    out.owner = Ref(check(PyArray_FROMANY(o, NPY_UINT8, 0, 0, NPY_ARRAY_CARRAY_RO)));
  }
  arr = reinterpret_cast<PyArrayObject*>(out.owner.get());
  const int got = PyArray_NDIM(arr);
  if (got != ndim && !(accept_1d && ndim == 2 && got == 1)) {
    PyErr_Format(PyExc_TypeError, "%s must be a %d-dimensional array, got %d dimensions", what,
                 ndim, got);
    throw PyErrSet{};
  }
  out.data = static_cast<const std::uint8_t*>(PyArray_DATA(arr));
  if (got == 2) {
    out.rows = static_cast<std::uint64_t>(PyArray_DIM(arr, 0));
    out.cols = static_cast<std::uint64_t>(PyArray_DIM(arr, 1));
  } else {
    out.rows = 1;
    out.cols = static_cast<std::uint64_t>(PyArray_DIM(arr, 0));
  }
  return out;
}

PyObject* byte_array(std::span<const std::uint8_t> bytes, int ndim, const npy_intp* shape) {
  ov::AlignedBuffer<std::uint8_t> buffer(bytes.size(), "the result array");
  std::copy(bytes.begin(), bytes.end(), buffer.data());
  return to_numpy(std::move(buffer), NPY_UINT8, ndim, shape, nullptr);
}

}  // namespace ov_bind
