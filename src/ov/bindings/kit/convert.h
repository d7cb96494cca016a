// Typed argument and result conversions: the module's conversion rules written once.
// from_py<T> throws PyErrSet with the Python exception set; to_py returns a new reference.
#pragma once

#include <complex>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ov/bindings/kit/python.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"

namespace ov_bind {

using cdouble = std::complex<double>;

// A read-only view of a 2-D complex128 NumPy array; its shape and contiguity are reported,
// not judged, so that each method checks them in its own documented order. An array in another
// byte order or not aligned is read through one aligned native copy that the view owns, so
// `at` never misreads or dereferences an unaligned address.
struct MatrixView {
  const char* data = nullptr;
  npy_intp rows = 0, cols = 0;
  npy_intp row_stride = 0, col_stride = 0;  // in bytes
  bool contiguous = false;                  // of the array as given: C- or Fortran-contiguous
  Ref owner;                                // the native copy, when one was made
  cdouble at(npy_intp i, npy_intp j) const {
    return *reinterpret_cast<const cdouble*>(data + i * row_stride + j * col_stride);
  }
};

// A read-only view of a 1-D complex128 NumPy array, with the same care as MatrixView.
struct VectorView {
  const char* data = nullptr;
  npy_intp size = 0;
  npy_intp stride = 0;  // in bytes
  bool contiguous = false;
  Ref owner;
  cdouble at(npy_intp i) const { return *reinterpret_cast<const cdouble*>(data + i * stride); }
};

// Dict of str -> float in the dict's own iteration order.
using NamedValues = std::vector<std::pair<std::string, double>>;

template <typename T>
struct Converter;  // specialised below

template <typename T>
T from_py(PyObject* o) {
  return Converter<T>::from(o);
}

template <>
struct Converter<std::uint64_t> {
  static std::uint64_t from(PyObject* o);
};
template <>
struct Converter<std::uint32_t> {
  static std::uint32_t from(PyObject* o);
};
template <>
struct Converter<std::uint8_t> {
  static std::uint8_t from(PyObject* o);
};
template <>
struct Converter<double> {
  static double from(PyObject* o);
};
template <>
struct Converter<bool> {
  static bool from(PyObject* o);
};
template <>
struct Converter<std::string> {
  static std::string from(PyObject* o);
};
// The str's own UTF-8 text, without a copy: valid while the argument lives (a call holds its
// arguments until it returns).
template <>
struct Converter<std::string_view> {
  static std::string_view from(PyObject* o);
};
template <>
struct Converter<MatrixView> {
  static MatrixView from(PyObject* o);
};
template <>
struct Converter<VectorView> {
  static VectorView from(PyObject* o);
};
template <>
struct Converter<NamedValues> {
  static NamedValues from(PyObject* o);
};
template <typename T>
struct Converter<std::optional<T>> {
  static std::optional<T> from(PyObject* o) {
    if (o == Py_None) return std::nullopt;
    return from_py<T>(o);
  }
};

// Sequence access shared by the list conversions: any sequence except str (bytes and bytearray
// are sequences of small integers). The items are read from a snapshot that holds a reference
// to each, so conversion code that runs Python (`__index__`, `__float__`) can mutate or free the
// original without harm.
class SequenceItems {
 public:
  explicit SequenceItems(PyObject* o);
  Py_ssize_t size() const { return PyTuple_GET_SIZE(snapshot_.get()); }
  PyObject* operator[](Py_ssize_t i) const { return PyTuple_GET_ITEM(snapshot_.get(), i); }

 private:
  Ref snapshot_;  // a tuple
};

// Fast paths for 1-D NumPy arrays of the exact element type, and for bytes and bytearray as
// lists of bytes; false when not applicable.
bool read_uint64_array(PyObject* o, std::vector<std::uint64_t>& out);
bool read_double_array(PyObject* o, std::vector<double>& out);
bool read_byte_string(PyObject* o, std::vector<std::uint8_t>& out);

[[noreturn]] void narrowing_overflow(int bits);

// An unsigned integer of a narrower type: OverflowError past its range, naming its width.
template <typename T>
T narrow(std::uint64_t v) {
  if (v > std::numeric_limits<T>::max()) narrowing_overflow(std::numeric_limits<T>::digits);
  return static_cast<T>(v);
}

// Lists of millions of items take seconds to convert: loops over items call this with each
// index, and every few hundred items it is an interrupt point.
template <typename Index>
void item_interrupt_point(Index i) {
  if (i % 256 == 255) ov::interrupt_point();
}

template <typename T>
struct Converter<std::vector<T>> {
  static std::vector<T> from(PyObject* o) {
    std::vector<T> out;
    if constexpr (std::is_same_v<T, std::uint64_t>) {
      if (read_uint64_array(o, out)) return out;
    } else if constexpr (std::is_same_v<T, double>) {
      if (read_double_array(o, out)) return out;
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
      if (read_byte_string(o, out)) return out;
    }
    SequenceItems items(o);
    out.reserve(static_cast<std::size_t>(items.size()));
    for (Py_ssize_t i = 0; i < items.size(); ++i) {
      item_interrupt_point(i);
      out.push_back(from_py<T>(items[i]));
    }
    return out;
  }
};

// Raises ValueError for a tuple of the wrong length, TypeError for a non-tuple.
void check_tuple(PyObject* o, Py_ssize_t expected);

template <typename... Ts>
struct Converter<std::tuple<Ts...>> {
  static std::tuple<Ts...> from(PyObject* o) {
    check_tuple(o, sizeof...(Ts));
    return convert(o, std::index_sequence_for<Ts...>{});
  }
  template <std::size_t... I>
  static std::tuple<Ts...> convert(PyObject* o, std::index_sequence<I...>) {
    // Braced initialisation keeps left-to-right conversion order.
    return std::tuple<Ts...>{from_py<Ts>(PyTuple_GET_ITEM(o, I))...};
  }
};

// ---- results ----
PyObject* to_py(std::uint64_t v);
PyObject* to_py(std::uint32_t v);
PyObject* to_py(std::int64_t v);
PyObject* to_py(double v);
PyObject* to_py(bool v);
PyObject* to_py(const std::string& v);
PyObject* to_py(const char* v);
PyObject* to_py(std::complex<double> v);
PyObject* none();

template <typename T>
PyObject* to_py(const std::vector<T>& v);
template <typename... Ts>
PyObject* to_py(const std::tuple<Ts...>& t);
template <typename A, typename B>
PyObject* to_py(const std::pair<A, B>& p);

// A dict from str keys; used for measurement counts.
template <typename V>
PyObject* to_py(const std::unordered_map<std::string, V>& m) {
  Ref dict(check(PyDict_New()));
  for (const auto& [key, value] : m) {
    Ref k(to_py(key));
    Ref v(to_py(value));
    if (PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) throw PyErrSet{};
  }
  return dict.release();
}

template <typename T>
PyObject* to_py(const std::optional<T>& v) {
  return v ? to_py(*v) : none();
}

// Holds the cyclic garbage collector off while a long result is built: its new containers would
// otherwise set off full collections that walk every one of them, seconds with no interrupt
// point between (none of them can be part of a cycle yet). Restores the collector as it found it.
class GcPause {
 public:
  explicit GcPause(std::size_t items) : paused_(items >= (std::size_t{1} << 16) && PyGC_Disable()) {}
  ~GcPause() {
    if (paused_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool paused_;
};

template <typename T>
PyObject* to_py(const std::vector<T>& v) {
  const GcPause pause(v.size());
  Ref list(check(PyList_New(static_cast<Py_ssize_t>(v.size()))));
  for (std::size_t i = 0; i < v.size(); ++i) {
    item_interrupt_point(i);
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), to_py(v[i]));
  }
  return list.release();
}

template <typename... Ts>
PyObject* to_py(const std::tuple<Ts...>& t) {
  Ref tuple(check(PyTuple_New(sizeof...(Ts))));
  Py_ssize_t i = 0;
  std::apply([&](const auto&... e) { ((PyTuple_SET_ITEM(tuple.get(), i++, to_py(e))), ...); }, t);
  return tuple.release();
}

template <typename A, typename B>
PyObject* to_py(const std::pair<A, B>& p) {
  return to_py(std::tuple<const A&, const B&>(p.first, p.second));
}

// NumPy arrays that take over an aligned core buffer without copying. `shape` and `strides`
// (bytes) describe the view; the capsule frees the buffer with the array. take_buffer owns
// `data` from the call on: on every failure path it is freed exactly once.
PyObject* take_buffer(void* data, int typenum, int ndim, const npy_intp* shape,
                      const npy_intp* strides);

template <typename T>
PyObject* to_numpy(ov::AlignedBuffer<T>&& buffer, int typenum, int ndim, const npy_intp* shape,
                   const npy_intp* strides) {
  ensure_numpy();
  return take_buffer(buffer.release(), typenum, ndim, shape, strides);
}

// 1-D array over a whole buffer.
PyObject* complex_vector(ov::AlignedBuffer<cdouble>&& buffer);

}  // namespace ov_bind
