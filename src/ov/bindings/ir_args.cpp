// Argument helpers shared by the circuit classes.
#include "ov/bindings/ir_args.h"

#include <algorithm>

#include "ov/common/errors.h"

namespace ov_bind {

ov_ir::GateMatrix read_unitary(const MatrixView& view) {
  const auto rows = static_cast<std::uint64_t>(view.rows),
             cols = static_cast<std::uint64_t>(view.cols);
  if (rows != cols || rows == 0 || (rows & (rows - 1)) != 0) {
    throw ov::ValueError(fmt::format(
        "Unitary matrix must be square with power-of-2 dimension, got {}x{}", rows, cols));
  }
  if (!view.contiguous) {
    PyErr_SetString(PyExc_TypeError, "The given array is not contiguous");
    throw PyErrSet{};
  }
  ov_ir::GateMatrix m{rows, std::vector<cdouble>(rows * rows)};
  for (std::uint64_t i = 0; i < rows; ++i)
    for (std::uint64_t j = 0; j < rows; ++j) m(i, j) = view.at(i, j);
  return m;
}

static std::string case_mapped(PyObject* name, const char* method, bool upper) {
  std::string text = from_py<std::string>(name);
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii) {
    for (char& c : text) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }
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
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                    to_py(std::make_tuple(r.name, r.qubits, r.params)));
  }
  return list.release();
}

}  // namespace ov_bind
