// Conversion rules between Python values and core values.
#include "ov/bindings/kit/convert.h"

#include <cstring>
#include <limits>

namespace ov_bind {

std::uint64_t Converter<std::uint64_t>::from(PyObject* o) {
  Ref index(check(PyNumber_Index(o)));                            // TypeError for non-integers
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());  // OverflowError: < 0 or >= 2**64
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErrSet{};
  return v;
}

std::uint32_t Converter<std::uint32_t>::from(PyObject* o) {
  std::uint64_t v = from_py<std::uint64_t>(o);
  if (v > std::numeric_limits<std::uint32_t>::max()) {
    PyErr_SetString(PyExc_OverflowError, "value too large for an unsigned 32-bit integer");
    throw PyErrSet{};
  }
  return static_cast<std::uint32_t>(v);
}

std::uint8_t Converter<std::uint8_t>::from(PyObject* o) {
  std::uint64_t v = from_py<std::uint64_t>(o);
  if (v > 255) {
    PyErr_SetString(PyExc_OverflowError, "value too large for an unsigned 8-bit integer");
    throw PyErrSet{};
  }
  return static_cast<std::uint8_t>(v);
}

double Converter<double>::from(PyObject* o) {
  if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
  double v = PyFloat_AsDouble(o);  // __float__ or __index__; TypeError otherwise
  if (v == -1.0 && PyErr_Occurred()) throw PyErrSet{};
  return v;
}

bool Converter<bool>::from(PyObject* o) {
  int v = PyObject_IsTrue(o);
  if (v < 0) throw PyErrSet{};
  return v != 0;
}

std::string Converter<std::string>::from(PyObject* o) {
  if (!PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "expected str, got %.200s", Py_TYPE(o)->tp_name);
    throw PyErrSet{};
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(o, &size);
  if (text == nullptr) throw PyErrSet{};
  return std::string(text, static_cast<std::size_t>(size));
}

static PyArrayObject* complex_array(PyObject* o, int ndim, const char* what) {
  ensure_numpy();
  if (!PyArray_Check(o)) {
    PyErr_Format(PyExc_TypeError, "expected a NumPy %s of dtype complex128, got %.200s", what,
                 Py_TYPE(o)->tp_name);
    throw PyErrSet{};
  }
  auto* a = reinterpret_cast<PyArrayObject*>(o);
  if (PyArray_TYPE(a) != NPY_CDOUBLE) {
    PyErr_Format(PyExc_TypeError, "expected a NumPy %s of dtype complex128", what);
    throw PyErrSet{};
  }
  if (PyArray_NDIM(a) != ndim) {
    PyErr_Format(PyExc_TypeError, "expected a %d-dimensional array, got %d dimensions", ndim,
                 PyArray_NDIM(a));
    throw PyErrSet{};
  }
  return a;
}

MatrixView Converter<MatrixView>::from(PyObject* o) {
  PyArrayObject* a = complex_array(o, 2, "matrix");
  MatrixView v;
  v.data = static_cast<const char*>(PyArray_DATA(a));
  v.rows = PyArray_DIM(a, 0);
  v.cols = PyArray_DIM(a, 1);
  v.row_stride = PyArray_STRIDE(a, 0);
  v.col_stride = PyArray_STRIDE(a, 1);
  v.contiguous = PyArray_IS_C_CONTIGUOUS(a) || PyArray_IS_F_CONTIGUOUS(a);
  return v;
}

VectorView Converter<VectorView>::from(PyObject* o) {
  PyArrayObject* a = complex_array(o, 1, "vector");
  VectorView v;
  v.data = static_cast<const char*>(PyArray_DATA(a));
  v.size = PyArray_DIM(a, 0);
  v.stride = PyArray_STRIDE(a, 0);
  v.contiguous = PyArray_IS_C_CONTIGUOUS(a);
  return v;
}

NamedValues Converter<NamedValues>::from(PyObject* o) {
  if (!PyDict_Check(o)) {
    PyErr_Format(PyExc_TypeError, "expected dict, got %.200s", Py_TYPE(o)->tp_name);
    throw PyErrSet{};
  }
  NamedValues out;
  out.reserve(static_cast<std::size_t>(PyDict_Size(o)));
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(o, &pos, &key, &value)) {
    out.emplace_back(from_py<std::string>(key), from_py<double>(value));
  }
  return out;
}

SequenceItems::SequenceItems(PyObject* o) {
  if (PyUnicode_Check(o) || PyBytes_Check(o) || !PySequence_Check(o)) {
    PyErr_Format(PyExc_TypeError, "expected a sequence, got %.200s", Py_TYPE(o)->tp_name);
    throw PyErrSet{};
  }
  fast_ = Ref(check(PySequence_Fast(o, "expected a sequence")));
  items_ = PySequence_Fast_ITEMS(fast_.get());
  size_ = PySequence_Fast_GET_SIZE(fast_.get());
}

void check_tuple(PyObject* o, Py_ssize_t expected) {
  if (!PyTuple_Check(o)) {
    PyErr_Format(PyExc_TypeError, "expected a tuple, got %.200s", Py_TYPE(o)->tp_name);
    throw PyErrSet{};
  }
  if (PyTuple_GET_SIZE(o) != expected) {
    PyErr_Format(PyExc_ValueError, "expected a tuple of length %zd, got length %zd", expected,
                 PyTuple_GET_SIZE(o));
    throw PyErrSet{};
  }
}

// Only consulted when NumPy is already loaded: a list never pays for importing it.
static PyArrayObject* numpy_1d(PyObject* o) {
  if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) return nullptr;
  ensure_numpy();
  if (!PyArray_Check(o)) return nullptr;
  auto* a = reinterpret_cast<PyArrayObject*>(o);
  return PyArray_NDIM(a) == 1 ? a : nullptr;
}

template <typename T>
static void copy_strided(PyArrayObject* a, std::vector<T>& out) {
  const npy_intp n = PyArray_DIM(a, 0), stride = PyArray_STRIDE(a, 0);
  const char* p = static_cast<const char*>(PyArray_DATA(a));
  out.resize(static_cast<std::size_t>(n));
  for (npy_intp i = 0; i < n; ++i) std::memcpy(&out[i], p + i * stride, sizeof(T));
}

bool read_uint64_array(PyObject* o, std::vector<std::uint64_t>& out) {
  PyArrayObject* a = numpy_1d(o);
  if (a == nullptr) return false;
  const int type = PyArray_TYPE(a);
  if (type == NPY_UINT64) {
    copy_strided(a, out);
    return true;
  }
  if (type == NPY_INT64) {  // the default integer dtype: accept unless an entry is negative
    std::vector<std::int64_t> tmp;
    copy_strided(a, tmp);
    for (std::int64_t v : tmp) {
      if (v < 0) {
        PyErr_SetString(PyExc_OverflowError, "can't convert negative int to unsigned");
        throw PyErrSet{};
      }
    }
    out.assign(tmp.begin(), tmp.end());
    return true;
  }
  return false;
}

bool read_double_array(PyObject* o, std::vector<double>& out) {
  PyArrayObject* a = numpy_1d(o);
  if (a == nullptr || PyArray_TYPE(a) != NPY_DOUBLE) return false;
  copy_strided(a, out);
  return true;
}

PyObject* to_py(std::uint64_t v) { return check(PyLong_FromUnsignedLongLong(v)); }
PyObject* to_py(std::uint32_t v) { return check(PyLong_FromUnsignedLong(v)); }
PyObject* to_py(std::int64_t v) { return check(PyLong_FromLongLong(v)); }
PyObject* to_py(double v) { return check(PyFloat_FromDouble(v)); }
PyObject* to_py(bool v) { return Py_NewRef(v ? Py_True : Py_False); }
PyObject* to_py(const std::string& v) {
  return check(PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size())));
}
PyObject* to_py(const char* v) { return check(PyUnicode_FromString(v)); }
PyObject* to_py(std::complex<double> v) { return check(PyComplex_FromDoubles(v.real(), v.imag())); }
PyObject* none() { return Py_NewRef(Py_None); }

static void free_capsule(PyObject* capsule) {
  ov::aligned_free(PyCapsule_GetPointer(capsule, "ov_core.buffer"));
}

PyObject* take_buffer(void* data, int typenum, int ndim, const npy_intp* shape,
                      const npy_intp* strides) {
  Ref array(
      check(PyArray_New(&PyArray_Type, ndim, const_cast<npy_intp*>(shape), typenum,
                        const_cast<npy_intp*>(strides), data, 0, NPY_ARRAY_WRITEABLE, nullptr)));
  // Fix the alignment and contiguity flags NumPy derives from the strides.
  PyArray_UpdateFlags(reinterpret_cast<PyArrayObject*>(array.get()), NPY_ARRAY_UPDATE_ALL);
  Ref capsule(check(PyCapsule_New(data, "ov_core.buffer", free_capsule)));
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()) < 0) {
    // The base reference was stolen even on failure, so the capsule frees the buffer.
    throw PyErrSet{};
  }
  return array.release();
}

PyObject* complex_vector(ov::AlignedBuffer<cdouble>&& buffer) {
  npy_intp shape[1] = {static_cast<npy_intp>(buffer.size())};
  return to_numpy(std::move(buffer), NPY_CDOUBLE, 1, shape, nullptr);
}

}  // namespace ov_bind
