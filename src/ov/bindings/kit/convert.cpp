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

void narrowing_overflow(int bits) {
  PyErr_Format(PyExc_OverflowError, "value too large for an unsigned %d-bit integer", bits);
  throw PyErrSet{};
}

std::uint32_t Converter<std::uint32_t>::from(PyObject* o) {
  return narrow<std::uint32_t>(from_py<std::uint64_t>(o));
}

std::uint8_t Converter<std::uint8_t>::from(PyObject* o) {
  return narrow<std::uint8_t>(from_py<std::uint64_t>(o));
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

std::string_view Converter<std::string_view>::from(PyObject* o) {
  if (!PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "expected str, got %.200s", Py_TYPE(o)->tp_name);
    throw PyErrSet{};
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(o, &size);
  if (text == nullptr) throw PyErrSet{};
  return {text, static_cast<std::size_t>(size)};
}

std::string Converter<std::string>::from(PyObject* o) {
  return std::string(Converter<std::string_view>::from(o));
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

// The array itself when it is aligned and in native byte order, else one copy that is (NumPy's
// own cast, keeping the element order); `owner` keeps the copy alive.
static PyArrayObject* native_aligned(PyArrayObject* a, int typenum, Ref& owner) {
  if (PyArray_ISALIGNED(a) && PyArray_ISNOTSWAPPED(a)) return a;
  PyArray_Descr* native = PyArray_DescrFromType(typenum);  // reference stolen below
  owner = Ref(check(PyArray_FromArray(a, native, NPY_ARRAY_ALIGNED | NPY_ARRAY_FORCECAST)));
  return reinterpret_cast<PyArrayObject*>(owner.get());
}

MatrixView Converter<MatrixView>::from(PyObject* o) {
  PyArrayObject* given = complex_array(o, 2, "matrix");
  MatrixView v;
  v.contiguous = PyArray_IS_C_CONTIGUOUS(given) || PyArray_IS_F_CONTIGUOUS(given);
  PyArrayObject* a = native_aligned(given, NPY_CDOUBLE, v.owner);
  v.data = static_cast<const char*>(PyArray_DATA(a));
  v.rows = PyArray_DIM(a, 0);
  v.cols = PyArray_DIM(a, 1);
  v.row_stride = PyArray_STRIDE(a, 0);
  v.col_stride = PyArray_STRIDE(a, 1);
  return v;
}

VectorView Converter<VectorView>::from(PyObject* o) {
  PyArrayObject* given = complex_array(o, 1, "vector");
  VectorView v;
  v.contiguous = PyArray_IS_C_CONTIGUOUS(given);
  PyArrayObject* a = native_aligned(given, NPY_CDOUBLE, v.owner);
  v.data = static_cast<const char*>(PyArray_DATA(a));
  v.size = PyArray_DIM(a, 0);
  v.stride = PyArray_STRIDE(a, 0);
  return v;
}

// A value that converts without running Python code: exact float or int.
static bool plain_number(PyObject* o) { return PyFloat_CheckExact(o) || PyLong_CheckExact(o); }

NamedValues Converter<NamedValues>::from(PyObject* o) {
  if (!PyDict_Check(o)) {
    PyErr_Format(PyExc_TypeError, "expected dict, got %.200s", Py_TYPE(o)->tp_name);
    throw PyErrSet{};
  }
  NamedValues out;
  out.reserve(static_cast<std::size_t>(PyDict_Size(o)));
  // Walking the dict itself is safe only while no Python code runs: exact str keys with exact
  // float or int values. Anything else is converted from a snapshot of the items, so a
  // `__float__` that changes the dict cannot pull entries out from under the walk.
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  bool plain = true;
  while (plain && PyDict_Next(o, &pos, &key, &value)) {
    plain = PyUnicode_CheckExact(key) && plain_number(value);
  }
  if (plain) {
    pos = 0;
    while (PyDict_Next(o, &pos, &key, &value)) {
      out.emplace_back(from_py<std::string>(key), from_py<double>(value));
    }
    return out;
  }
  Ref items(check(PyDict_Items(o)));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    item_interrupt_point(i);
    PyObject* pair = PyList_GET_ITEM(items.get(), i);
    out.emplace_back(from_py<std::string>(PyTuple_GET_ITEM(pair, 0)),
                     from_py<double>(PyTuple_GET_ITEM(pair, 1)));
  }
  return out;
}

SequenceItems::SequenceItems(PyObject* o) {
  if (PyUnicode_Check(o) || !PySequence_Check(o)) {
    PyErr_Format(PyExc_TypeError, "expected a sequence, got %.200s", Py_TYPE(o)->tp_name);
    throw PyErrSet{};
  }
  snapshot_ = Ref(check(PySequence_Tuple(o)));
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

// The 1-D array in native byte order and aligned (a NumPy cast where it is not), copied out.
template <typename T>
static void copy_native(PyArrayObject* a, int typenum, std::vector<T>& out) {
  Ref owner;
  a = native_aligned(a, typenum, owner);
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
    copy_native(a, NPY_UINT64, out);
    return true;
  }
  if (type == NPY_INT64) {  // the default integer dtype: accept unless an entry is negative
    std::vector<std::int64_t> tmp;
    copy_native(a, NPY_INT64, tmp);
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

bool read_byte_string(PyObject* o, std::vector<std::uint8_t>& out) {
  const char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_Check(o)) {
    data = PyBytes_AS_STRING(o);
    size = PyBytes_GET_SIZE(o);
  } else if (PyByteArray_Check(o)) {
    data = PyByteArray_AS_STRING(o);
    size = PyByteArray_GET_SIZE(o);
  } else {
    return false;
  }
  out.assign(reinterpret_cast<const std::uint8_t*>(data),
             reinterpret_cast<const std::uint8_t*>(data) + size);
  return true;
}

bool read_double_array(PyObject* o, std::vector<double>& out) {
  PyArrayObject* a = numpy_1d(o);
  if (a == nullptr || PyArray_TYPE(a) != NPY_DOUBLE) return false;
  copy_native(a, NPY_DOUBLE, out);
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
  PyObject* array =
      PyArray_New(&PyArray_Type, ndim, const_cast<npy_intp*>(shape), typenum,
                  const_cast<npy_intp*>(strides), data, 0, NPY_ARRAY_WRITEABLE, nullptr);
  if (array == nullptr) {
    ov::aligned_free(data);
    throw PyErrSet{};
  }
  Ref owned(array);
  // Fix the alignment and contiguity flags NumPy derives from the strides.
  PyArray_UpdateFlags(reinterpret_cast<PyArrayObject*>(array), NPY_ARRAY_UPDATE_ALL);
  PyObject* capsule = PyCapsule_New(data, "ov_core.buffer", free_capsule);
  if (capsule == nullptr) {
    ov::aligned_free(data);  // the array does not own it
    throw PyErrSet{};
  }
  // The capsule reference is stolen even on failure; the capsule then frees the buffer.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), capsule) < 0) {
    throw PyErrSet{};
  }
  return owned.release();
}

PyObject* complex_vector(ov::AlignedBuffer<cdouble>&& buffer) {
  npy_intp shape[1] = {static_cast<npy_intp>(buffer.size())};
  return to_numpy(std::move(buffer), NPY_CDOUBLE, 1, shape, nullptr);
}

}  // namespace ov_bind
