// Argument helpers shared by the circuit classes.
#include "ov/bindings/ir_args.h"

#include <algorithm>

#include "ov/common/errors.h"

namespace ov_bind {

ov_ir::GateMatrix read_unitary(const MatrixView& view) {
  const auto rows = static_cast<std::uint64_t>(view.rows),
             cols = static_cast<std::uint64_t>(view.cols);
  // A zero size is rejected on its own because 0 & (0 - 1) is also 0; otherwise rows & (rows - 1)
  // clears the lowest set bit, so 4 gives 4 & 3 = 0 and passes, while 6 gives 6 & 5 = 4 and fails.
  if (rows != cols || rows == 0 || (rows & (rows - 1)) != 0) {
    throw ov::ValueError(fmt::format(
        "Unitary matrix must be square with power-of-2 dimension, got {}x{}", rows, cols));
  }
  // Contiguity is checked only after the shape, so a badly shaped array always reports ValueError
  // first.
  if (!view.contiguous) {
    PyErr_SetString(PyExc_TypeError, "The given array is not contiguous");
    throw PyErrSet{};
  }
  ov_ir::GateMatrix m{rows, std::vector<cdouble>(rows * rows)};
  for (std::uint64_t i = 0; i < rows; ++i)
    for (std::uint64_t j = 0; j < rows; ++j) m(i, j) = view.at(i, j);
  return m;
}

[[noreturn]] static void refuse_complex(const std::string& what, const std::string& given) {
  PyErr_Format(PyExc_TypeError,
               "%s must be real floats, each complex entry as its real part then its imaginary "
               "part (re, im); got %s (np.asarray(values, complex).ravel().view(float) gives "
               "that form)",
               what.c_str(), given.c_str());
  throw PyErrSet{};
}

// NumPy's complex scalars subclass complex or carry a __float__ that drops the imaginary part;
// plain floats and ints never need NumPy's API.
static bool complex_value(PyObject* item) {
  // Exact floats and ints return before ensure_numpy, so a list of plain numbers never loads
  // NumPy.
  if (PyFloat_CheckExact(item) || PyLong_CheckExact(item)) return false;
  if (PyComplex_Check(item)) return true;
  ensure_numpy();
  return PyArray_IsScalar(item, ComplexFloating);
}

std::vector<double> read_re_im_floats(PyObject* o, const std::string& what) {
  std::vector<double> out;
  // A 1-D float64 array is taken whole; any other array is checked for a complex dtype before
  // per-item conversion could drop the imaginary parts.
  if (read_double_array(o, out)) return out;
  if (!PyList_CheckExact(o) && !PyTuple_CheckExact(o)) {
    ensure_numpy();
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    if (PyArray_Check(o) && PyTypeNum_ISCOMPLEX(PyArray_TYPE(a))) {
      Ref dtype(check(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(a)))));
      refuse_complex(what, "an array of dtype " + from_py<std::string>(dtype.get()));
    }
  }
  // Items come from a tuple snapshot, so a __float__ that changes the source cannot shift the
  // indices being walked.
  SequenceItems items(o);
  out.reserve(static_cast<std::size_t>(items.size()));
  for (Py_ssize_t i = 0; i < items.size(); ++i) {
    item_interrupt_point(i);
    PyObject* item = items[i];
    if (complex_value(item)) {
      refuse_complex(what, fmt::format("a complex value at index {}", i));
    }
    out.push_back(from_py<double>(item));
  }
  return out;
}

static std::string case_mapped(PyObject* name, const char* method, bool upper) {
  std::string text = from_py<std::string>(name);
  // Every byte must have its high bit clear; an empty name counts as ASCII and comes back empty
  // without calling Python.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii) {
    for (char& c : text) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }
  // Non-ASCII text calls the str's own lower or upper method, which does full Unicode mapping.
  Ref mapped(check(PyObject_CallMethod(name, method, nullptr)));
  return from_py<std::string>(mapped.get());
}

std::string lower_name(PyObject* name) { return case_mapped(name, "lower", false); }
std::string upper_name(PyObject* name) { return case_mapped(name, "upper", true); }

PyObject* records_to_py(const std::vector<ov_ir::GateRecord>& records) {
  Ref list(check(PyList_New(static_cast<Py_ssize_t>(records.size()))));
  for (std::size_t i = 0; i < records.size(); ++i) {
    item_interrupt_point(i);
    const auto& r = records[i];
    // PyList_SET_ITEM takes over to_py's new reference; if a conversion throws, Ref drops the
    // partly filled list.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                    to_py(std::make_tuple(r.name, r.qubits, r.params)));
  }
  return list.release();
}

}  // namespace ov_bind
