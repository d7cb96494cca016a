// Stabilizer codes described by their checks: the repetition code, the Steane [[7,1,3]] code,
// a surface-code layout on a d x d grid of data qubits, and CSS codes given by their two check
// matrices (any such pair, bivariate bicycle codes, hypergraph products). Ancillas follow the
// data qubits.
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
  // CSS codes (css_code.cpp). ValueError for matrices of different widths, entries other than
  // 0 and 1, or X and Z checks that do not commute (hx hz^T != 0 over GF(2)).
  static QECCode from_check_matrices(BitMatrix hx, BitMatrix hz);
  // x^i y^j as (i, j), x the cyclic shift of l and y of m places; hx = [A | B], hz = [B^T | A^T].
  using Monomials = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  static QECCode bivariate_bicycle(std::uint64_t l, std::uint64_t m, const Monomials& a,
                                   const Monomials& b);
  // hx = [h1 (x) I | I (x) h2^T], hz = [I (x) h2 | h1^T (x) I] on n1 n2 + r1 r2 qubits.
  static QECCode hypergraph_product(const BitMatrix& h1, const BitMatrix& h2);

  std::string code_type;
  std::uint64_t n_data = 0;
  std::uint64_t n_ancilla = 0;
  std::uint64_t distance = 0;
  std::vector<Stabilizer> stabilizers;
  // The check matrices of a code given by them (rows kept as given, zero rows included);
  // empty (0 x 0) for the codes built from layouts.
  BitMatrix css_x, css_z;

  bool is_css_family() const { return css_x.cols != 0; }
  std::uint64_t total_qubits() const { return n_data + n_ancilla; }

  // The checks of one Pauli type in creation order (rows) over the data qubits (columns).
  BitMatrix check_matrix(Basis basis) const;
  // Logical operators of one Pauli type, one row each, of least weight: every one commutes
  // with the other type's checks and none lies in the span of its own type's checks.
  BitMatrix logicals(Basis basis) const;
  // The number of logical qubits: n_data minus the ranks of the two check matrices.
  std::uint64_t n_logical() const;

  // Binary saving form: the family and its size, from which the checks are rebuilt.
  // load: ValueError for data that names no code.
  void save(ov::ByteWriter& w) const;
  static QECCode load(ov::ByteReader& r);

 private:
  BitMatrix css_logicals(Basis basis) const;
  void save_css(ov::ByteWriter& w) const;
  static bool is_css_family_name(std::string_view type);
  static QECCode load_css(ov::ByteReader& r, const std::string& type, std::uint64_t distance);
};

}  // namespace ov_qec
