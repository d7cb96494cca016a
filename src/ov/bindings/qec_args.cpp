// Byte-array arguments and results of the error-correction classes.
#include "ov/bindings/qec_args.h"

#include <algorithm>

namespace ov_bind {
namespace {

[[noreturn]] void overflow(const char* message) {
  PyErr_SetString(PyExc_OverflowError, message);
  throw PyErrSet{};
}

// A list (or any other array-like) as a C-contiguous uint8 array. NumPy reads it with a type
// of its own choosing, which is then held to the rule every syndrome list follows: integers
// from 0 to 255 or bools. A float is a TypeError, as in a float array, and never truncated
// (0.9 must not read as 0); out-of-range integers are an OverflowError.
Ref integer_bytes(PyObject* o, const char* what) {
  Ref given(check(PyArray_FromAny(o, nullptr, 0, 0, NPY_ARRAY_CARRAY_RO, nullptr)));
  auto* arr = reinterpret_cast<PyArrayObject*>(given.get());
  const int type = PyArray_TYPE(arr);
  if (type == NPY_UINT8 || type == NPY_BOOL) return given;
  const npy_intp n = PyArray_SIZE(arr);
  // An empty list has no entries to judge (NumPy calls it float64).
  const bool integers = PyArray_ISINTEGER(arr) || n == 0;
  if (!integers && type != NPY_OBJECT) {
    PyErr_Format(PyExc_TypeError,
                 "%s must hold 0/1 integers or bools (an array of uint8 or bool), got %s entries",
                 what, PyArray_DESCR(arr)->typeobj->tp_name);
    throw PyErrSet{};
  }
  Ref bytes(check(PyArray_SimpleNew(PyArray_NDIM(arr), PyArray_DIMS(arr), NPY_UINT8)));
  auto* to =
      static_cast<std::uint8_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(bytes.get())));
  if (type == NPY_OBJECT) {
    // Python objects (large ints, objects with __index__, mixtures): each by the module's own
    // rule for a byte, holding the item while its conversion runs Python code.
    auto* items = static_cast<PyObject**>(PyArray_DATA(arr));
    for (npy_intp i = 0; i < n; ++i) {
      item_interrupt_point(i);
      Ref item(Py_NewRef(items[i]));
      to[i] = from_py<std::uint8_t>(item.get());
    }
    return bytes;
  }
  const bool is_signed = PyArray_ISSIGNED(arr);
  Ref wide(check(PyArray_Cast(arr, is_signed ? NPY_INT64 : NPY_UINT64)));
  const void* data = PyArray_DATA(reinterpret_cast<PyArrayObject*>(wide.get()));
  for (npy_intp i = 0; i < n; ++i) {
    item_interrupt_point(i);
    std::uint64_t v;
    if (is_signed) {
      const std::int64_t x = static_cast<const std::int64_t*>(data)[i];
      if (x < 0) overflow("can't convert negative int to unsigned");
      v = static_cast<std::uint64_t>(x);
    } else {
      v = static_cast<const std::uint64_t*>(data)[i];
    }
    to[i] = narrow<std::uint8_t>(v);
  }
  return bytes;
}

}  // namespace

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
    out.owner = integer_bytes(o, what);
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

ov_qec::BitMatrix read_bit_matrix(PyObject* o, const char* what) {
  const ByteRows rows = read_byte_rows(o, 2, what);
  return ov_qec::BitMatrix{rows.rows, rows.cols,
                           std::vector<std::uint8_t>(rows.data, rows.data + rows.rows * rows.cols)};
}

PyObject* bit_matrix_array(const ov_qec::BitMatrix& m) {
  const npy_intp shape[2] = {static_cast<npy_intp>(m.rows), static_cast<npy_intp>(m.cols)};
  return byte_array(m.bits, 2, shape);
}

}  // namespace ov_bind
