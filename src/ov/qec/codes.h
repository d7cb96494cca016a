// Stabilizer codes described by their checks: the repetition code, the Steane [[7,1,3]] code
// and a surface-code layout on a d x d grid of data qubits. Ancillas follow the data qubits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov/common/bytes.h"

namespace ov_qec {

// Pauli codes of the shared Pauli-string convention.
inline constexpr std::uint8_t kPauliX = 1;
inline constexpr std::uint8_t kPauliZ = 3;

// The Pauli type of a group of checks or logical operators.
enum class Basis : std::uint8_t { X, Z };
// "X" or "Z"; anything else is a ValueError.
Basis parse_basis(std::string_view text);

// A dense 0/1 matrix, row-major, one byte per entry.
struct BitMatrix {
  std::uint64_t rows = 0, cols = 0;
  std::vector<std::uint8_t> bits;
  std::uint8_t at(std::uint64_t r, std::uint64_t c) const { return bits[r * cols + c]; }
};

struct Stabilizer {
  std::vector<std::pair<std::uint64_t, std::uint8_t>> terms;  // (data qubit, Pauli code)
  std::uint64_t ancilla = 0;                                  // the qubit that measures it
};

struct RepetitionCode {
  explicit RepetitionCode(std::uint64_t n);  // n < 3 is an internal failure
  std::vector<Stabilizer> stabilizers;
  std::uint64_t n;
};

struct SteaneCode {
  SteaneCode();
  std::vector<Stabilizer> stabilizers;
};

struct SurfaceCode {
  explicit SurfaceCode(std::uint64_t d);  // d < 3 or even is an internal failure
  std::vector<Stabilizer> stabilizers;
  std::uint64_t distance;
  std::uint64_t n_data;
  std::uint64_t n_ancilla;
};

// What the Python class reports: the code's name and sizes, and its checks in creation order
// so that a caller can lay out syndrome extraction without re-deriving them.
struct QECCode {
  static QECCode repetition(std::uint64_t n);
  static QECCode steane();
  static QECCode surface(std::uint64_t d);

  std::string code_type;
  std::uint64_t n_data = 0;
  std::uint64_t n_ancilla = 0;
  std::uint64_t distance = 0;
  std::vector<Stabilizer> stabilizers;

  std::uint64_t total_qubits() const { return n_data + n_ancilla; }

  // The checks of one Pauli type in creation order (rows) over the data qubits (columns).
  BitMatrix check_matrix(Basis basis) const;
  // Logical operators of one Pauli type, one row each, of least weight: every one commutes
  // with the other type's checks and none lies in the span of its own type's checks.
  BitMatrix logicals(Basis basis) const;

  // Binary saving form: the family and its size, from which the checks are rebuilt.
  // load: ValueError for data that names no code.
  void save(ov::ByteWriter& w) const;
  static QECCode load(ov::ByteReader& r);
};

}  // namespace ov_qec
