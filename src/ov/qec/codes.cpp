// Check layouts of the repetition, Steane and surface codes.
#include "ov/qec/codes.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "ov/common/errors.h"
#include "ov/common/memory.h"

namespace ov_qec {
namespace {

// A check costs its record plus a heap block of terms; refuse before building a layout that
// cannot fit rather than die half-way through it.
void check_capacity(long double checks, long double terms_per_check) {
  const long double bytes = checks * (sizeof(Stabilizer) + 16.0L * terms_per_check);
  const long double cap = static_cast<long double>(std::numeric_limits<std::uint64_t>::max());
  ov::checked_size(bytes >= cap ? ~std::uint64_t{0} : static_cast<std::uint64_t>(bytes), 1,
                   "the code's checks");
}

template <std::size_t N>
Stabilizer check(const std::array<std::uint64_t, N>& qubits, std::uint8_t pauli,
                 std::uint64_t ancilla) {
  Stabilizer s;
  for (std::uint64_t q : qubits) s.terms.emplace_back(q, pauli);
  s.ancilla = ancilla;
  return s;
}

}  // namespace

RepetitionCode::RepetitionCode(std::uint64_t n) : n(n) {
  if (n < 3) OV_FAIL("Repetition code needs n >= 3");
  check_capacity(static_cast<long double>(n), 2);
  stabilizers.reserve(n - 1);
  for (std::uint64_t i = 0; i + 1 < n; ++i)
    stabilizers.push_back(check(std::array{i, i + 1}, kPauliZ, n + i));
}

SteaneCode::SteaneCode() {
  using Support = std::array<std::uint64_t, 4>;
  const Support supports[] = {{0, 1, 2, 3}, {0, 1, 4, 5}, {0, 2, 4, 6}};
  std::uint64_t ancilla = 7;
  for (std::uint8_t pauli : {kPauliX, kPauliZ}) {
    for (const auto& support : supports) stabilizers.push_back(check(support, pauli, ancilla++));
  }
}

SurfaceCode::SurfaceCode(std::uint64_t d) : distance(d) {
  if (d < 3 || d % 2 == 0) OV_FAIL("Distance must be odd >= 3");
  const long double ld = static_cast<long double>(d);
  check_capacity(ld * ld, 4);
  n_data = d * d;
  std::uint64_t ancilla = n_data;
  // Faces alternate X and Z like a checkerboard; all X faces are created before any Z face.
  for (std::uint8_t pauli : {kPauliX, kPauliZ}) {
    const std::uint64_t parity = pauli == kPauliX ? 0 : 1;
    for (std::uint64_t j = 0; j + 1 < d; ++j) {
      for (std::uint64_t k = 0; k + 1 < d; ++k) {
        if ((j + k) % 2 != parity) continue;
        const std::uint64_t q = j * d + k;
        stabilizers.push_back(check(std::array{q, q + 1, q + d, q + d + 1}, pauli, ancilla++));
      }
    }
  }
  // Weight-two Z checks close the top and bottom edges.
  for (std::uint64_t m = 0; m + 1 < d; m += 2)
    stabilizers.push_back(check(std::array{m, m + 1}, kPauliZ, ancilla++));
  for (std::uint64_t m = d * (d - 1) + 1; m + 1 < d * d; m += 2) {
    stabilizers.push_back(check(std::array{m, m + 1}, kPauliZ, ancilla++));
  }
  // Weight-two X checks close the left and right edges. Without them the layout has d^2 - d
  // independent checks on d^2 qubits, so it encodes d logical qubits with an X logical of
  // weight two. Left edge: rows r, r+1 for odd r; right edge: rows r, r+1 for even r; each
  // meets the neighbouring Z face on both of its qubits and no other Z check.
  for (std::uint64_t r = 1; r + 1 < d; r += 2)
    stabilizers.push_back(check(std::array{r * d, (r + 1) * d}, kPauliX, ancilla++));
  for (std::uint64_t r = 0; r + 1 < d; r += 2) {
    stabilizers.push_back(
        check(std::array{r * d + d - 1, (r + 1) * d + d - 1}, kPauliX, ancilla++));
  }
  n_ancilla = ancilla - n_data;
}

Basis parse_basis(std::string_view text) {
  if (text == "X") return Basis::X;
  if (text == "Z") return Basis::Z;
  throw ov::ValueError(fmt::format("basis must be 'X' or 'Z', got '{}'", text));
}

BitMatrix QECCode::check_matrix(Basis basis) const {
  if (is_css_family()) return basis == Basis::X ? css_x : css_z;
  const std::uint8_t pauli = basis == Basis::X ? kPauliX : kPauliZ;
  auto of_type = [&](const Stabilizer& s) {
    return !s.terms.empty() && s.terms.front().second == pauli;
  };
  BitMatrix m{0, n_data, {}};
  for (const auto& s : stabilizers) m.rows += of_type(s) ? 1 : 0;
  m.bits.assign(ov::checked_size(m.rows, n_data, "the check matrix"), 0);
  std::uint64_t row = 0;
  for (const auto& s : stabilizers) {
    if (!of_type(s)) continue;
    for (const auto& [q, p] : s.terms) m.bits[row * n_data + q] = 1;
    ++row;
  }
  return m;
}

BitMatrix QECCode::logicals(Basis basis) const {
  if (is_css_family()) return css_logicals(basis);
  BitMatrix m{1, n_data, std::vector<std::uint8_t>(n_data, 0)};
  auto set = [&](std::uint64_t q) { m.bits[q] = 1; };
  if (code_type == "repetition") {
    // The checks are all Z: X on every qubit commutes with them; Z on one qubit is logical.
    if (basis == Basis::X) {
      for (std::uint64_t q = 0; q < n_data; ++q) set(q);
    } else {
      set(0);
    }
  } else if (code_type == "steane") {
    // {4, 5, 6} meets each check support in an even number of qubits; both types alike.
    for (std::uint64_t q : {4, 5, 6}) set(q);
  } else {
    // Z checks close the top and bottom edges, so X along a row commutes with them; X checks
    // close the left and right edges, so Z along a column does.
    for (std::uint64_t i = 0; i < distance; ++i) set(basis == Basis::X ? i : i * distance);
  }
  return m;
}

QECCode QECCode::repetition(std::uint64_t n) {
  RepetitionCode code(n);
  return QECCode{"repetition", n, n - 1, n, std::move(code.stabilizers), {}, {}};
}

QECCode QECCode::steane() { return QECCode{"steane", 7, 6, 3, SteaneCode().stabilizers, {}, {}}; }

QECCode QECCode::surface(std::uint64_t d) {
  SurfaceCode code(d);
  return QECCode{"surface", code.n_data, code.n_ancilla, d, std::move(code.stabilizers), {}, {}};
}

void QECCode::save(ov::ByteWriter& w) const {
  w.text(code_type);
  w.u64(distance);
  if (is_css_family()) save_css(w);
}

QECCode QECCode::load(ov::ByteReader& r) {
  const std::string type = r.text();
  const std::uint64_t d = r.u64();
  if (type == "steane" && d == 3) return steane();
  if (type == "repetition" && d >= 3) return repetition(d);
  if (type == "surface" && d >= 3 && d % 2 == 1) return surface(d);
  if (is_css_family_name(type)) return load_css(r, type, d);
  r.fail(fmt::format("no {} code of distance {}", type, d));
}

}  // namespace ov_qec
