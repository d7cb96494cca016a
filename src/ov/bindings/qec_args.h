// Argument and result helpers shared by the error-correction classes: arrays of 0/1 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ov/bindings/kit/classes.h"
#include "ov/qec/codes.h"

namespace ov_bind {

// A read-only C-contiguous block of bytes with its shape. NumPy arrays of uint8 or bool are
// read in place when they are C-contiguous and aligned, through one copy otherwise; other
// objects go through NumPy's conversion to uint8 (a list of 0/1 integers, bytes for one row).
struct ByteRows {
  Ref owner;  // the array the bytes live in
  const std::uint8_t* data = nullptr;
  std::uint64_t rows = 0, cols = 0;
  std::span<const std::uint8_t> row() const { return {data, cols}; }
};

// `ndim` is 1 (rows = 1) or 2; an array of another rank or dtype is a TypeError naming `what`.
// With accept_1d, a 2-dimensional read also takes one row as a 1-dimensional array.
ByteRows read_byte_rows(PyObject* o, int ndim, const char* what, bool accept_1d = false);

// A new uint8 array over a copy of `bytes` with the given shape.
PyObject* byte_array(std::span<const std::uint8_t> bytes, int ndim, const npy_intp* shape);

// A 2-dimensional 0/1 array as a matrix of bytes (copied), and back as a new uint8 array.
ov_qec::BitMatrix read_bit_matrix(PyObject* o, const char* what);
PyObject* bit_matrix_array(const ov_qec::BitMatrix& m);

// A logical_error_rate(shots, seed=None, max_errors=None, first_block=0) method: the
// decoder's (errors, shots run) for those arguments.
template <typename Decoder>
PyObject* call_logical_error_rate(const Decoder& d, const Args& a) {
  const auto shots = from_py<std::uint64_t>(a[0]);
  const auto seed = from_py<std::optional<std::uint64_t>>(a[1]);
  const auto max_errors = from_py<std::optional<std::uint64_t>>(a[2]);
  const auto first_block = from_py<std::uint64_t>(a[3]);
  return to_py(d.logical_error_rate(shots, seed, max_errors, first_block));
}

}  // namespace ov_bind
