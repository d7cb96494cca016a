// CSS codes given by check matrices: validation, the bivariate bicycle and hypergraph product
// families, logical operators paired one to one, and their saving form.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/qec/codes.h"
#include "ov/qec/gf2.h"

namespace ov_qec {
namespace {

constexpr std::array<std::string_view, 3> kFamilies = {"css", "bivariate_bicycle",
                                                       "hypergraph_product"};

BitMatrix zeros(std::uint64_t rows, std::uint64_t cols, std::string_view what) {
  BitMatrix m{rows, cols, {}};
  m.bits.assign(ov::checked_size(rows, cols, what), 0);
  return m;
}

void check_entries(const BitMatrix& m, std::string_view name) {
  for (std::uint64_t i = 0; i < m.bits.size(); ++i) {
    if (m.bits[i] > 1) {
      throw ov::ValueError(fmt::format("{} entry ({}, {}) is {}; entries must be 0 or 1", name,
                                       i / m.cols, i % m.cols, m.bits[i]));
    }
  }
}

// The checks as stabilizers: X rows first, then Z rows, ancillas numbered after the data.
std::vector<Stabilizer> stabilizers_of(const BitMatrix& hx, const BitMatrix& hz) {
  std::vector<Stabilizer> out;
  out.reserve(hx.rows + hz.rows);
  std::uint64_t ancilla = hx.cols;
  for (const auto& [h, pauli] : {std::pair{&hx, kPauliX}, std::pair{&hz, kPauliZ}}) {
    for (std::uint64_t r = 0; r < h->rows; ++r) {
      Stabilizer s;
      for (std::uint64_t c = 0; c < h->cols; ++c) {
        if (h->at(r, c)) s.terms.emplace_back(c, pauli);
      }
      s.ancilla = ancilla++;
      out.push_back(std::move(s));
    }
  }
  return out;
}

// Vectors of `candidates` independent of `span` and of each other, until `want` are found.
Gf2Matrix independent_of(const Gf2Matrix& span, const Gf2Matrix& candidates, std::uint64_t want) {
  const std::uint64_t n = span.cols();
  Gf2Basis basis;
  basis.reset(n, span.rows() + want);
  std::vector<std::uint64_t> v(span.words()), combo;
  combo.resize(basis.combo_words());
  for (std::uint64_t r = 0; r < span.rows(); ++r) {
    std::copy(span.row(r), span.row(r) + span.words(), v.begin());
    if (!basis.reduce(v.data(), combo.data())) basis.keep(v.data(), combo.data());
  }
  Gf2Matrix out(0, n);
  for (std::uint64_t r = 0; r < candidates.rows() && out.rows() < want; ++r) {
    if (r % 64 == 0) ov::interrupt_point();
    std::copy(candidates.row(r), candidates.row(r) + candidates.words(), v.begin());
    if (basis.reduce(v.data(), combo.data())) continue;
    basis.keep(v.data(), combo.data());
    out.append_row(candidates.row(r));
  }
  return out;
}

// The inverse of an invertible square matrix (internal failure otherwise).
Gf2Matrix inverse(const Gf2Matrix& m) {
  const std::uint64_t k = m.rows();
  Gf2Matrix aug(k, 2 * k);
  for (std::uint64_t r = 0; r < k; ++r) {
    for (std::uint64_t c = 0; c < k; ++c) {
      if (m.get(r, c)) aug.flip(r, c);
    }
    aug.flip(r, k + r);
  }
  const auto pivots = aug.reduce();
  OV_REQUIRE(pivots.size() == k && (k == 0 || pivots.back() == k - 1),
             "logical pairing matrix is singular");
  Gf2Matrix inv(k, k);
  for (std::uint64_t r = 0; r < k; ++r) {
    for (std::uint64_t c = 0; c < k; ++c) {
      if (aug.get(r, k + c)) inv.flip(r, c);
    }
  }
  return inv;
}

void save_matrix(ov::ByteWriter& w, const BitMatrix& m) {
  const Gf2Matrix g = Gf2Matrix::from_bits(m);
  w.u64(g.rows());
  w.u64(g.cols());
  for (std::uint64_t r = 0; r < g.rows(); ++r) {
    for (std::uint64_t i = 0; i < g.words(); ++i) w.u64(g.row(r)[i]);
  }
}

// Far past any code that fits in memory as a dense matrix; a saved width beyond it is damage.
constexpr std::uint64_t kMaxSavedColumns = std::uint64_t{1} << 40;

BitMatrix load_matrix(ov::ByteReader& r) {
  const std::uint64_t rows = r.u64(), cols = r.u64();
  // A row of no columns stores no words, so the payload cannot bound such a matrix's rows.
  if (cols == 0 && rows != 0) r.fail("check matrix rows without columns");
  if (cols > kMaxSavedColumns) r.fail("check matrix too wide");
  const std::uint64_t words = gf2_words(cols);
  if (cols != 0 && rows > ~std::uint64_t{0} / words) r.fail("check matrix too large");
  r.expect(rows * words, 1);
  Gf2Matrix g(rows, cols);
  for (std::uint64_t i = 0; i < rows; ++i) {
    for (std::uint64_t w = 0; w < words; ++w) g.row(i)[w] = r.u64();
  }
  return g.to_bits();
}

}  // namespace

QECCode QECCode::from_check_matrices(BitMatrix hx, BitMatrix hz) {
  if (hx.cols != hz.cols) {
    throw ov::ValueError(
        fmt::format("hx has {} columns and hz {}; both need one per data qubit", hx.cols, hz.cols));
  }
  if (hx.cols == 0) throw ov::ValueError("a code needs at least one data qubit");
  check_entries(hx, "hx");
  check_entries(hz, "hz");
  std::uint64_t rx = 0, rz = 0;
  if (gf2_first_odd_pair(Gf2Matrix::from_bits(hx), Gf2Matrix::from_bits(hz), rx, rz)) {
    throw ov::ValueError(fmt::format(
        "hx and hz do not commute: X check {} and Z check {} share an odd number of qubits "
        "(hx hz^T must be 0 mod 2)",
        rx, rz));
  }
  QECCode code;
  code.code_type = "css";
  code.n_data = hx.cols;
  code.n_ancilla = hx.rows + hz.rows;
  code.stabilizers = stabilizers_of(hx, hz);
  code.css_x = std::move(hx);
  code.css_z = std::move(hz);
  return code;
}

QECCode QECCode::bivariate_bicycle(std::uint64_t l, std::uint64_t m, const Monomials& a,
                                   const Monomials& b) {
  if (l == 0 || m == 0)
    throw ov::ValueError(fmt::format("l and m must be at least 1, got {} and {}", l, m));
  if (a.empty() || b.empty()) throw ov::ValueError("a and b each need at least one monomial");
  const std::uint64_t half = ov::checked_size(l, m, "the code's qubits");
  ov::checked_size(half, 4 * half, "the check matrices");
  // A polynomial's matrix: row (i, j) has a one at ((i + di) mod l, (j + dj) mod m) for each
  // monomial x^di y^dj; equal monomials cancel.
  auto poly = [&](const Monomials& p) {
    BitMatrix out = zeros(half, half, "the check matrices");
    for (const auto& [di, dj] : p) {
      ov::interrupt_point();
      for (std::uint64_t i = 0; i < l; ++i) {
        for (std::uint64_t j = 0; j < m; ++j)
          out.bits[(i * m + j) * half + ((i + di % l) % l) * m + (j + dj % m) % m] ^= 1;
      }
    }
    return out;
  };
  const BitMatrix pa = poly(a), pb = poly(b);
  BitMatrix hx = zeros(half, 2 * half, "the check matrices");
  BitMatrix hz = zeros(half, 2 * half, "the check matrices");
  for (std::uint64_t r = 0; r < half; ++r) {
    if (r % 64 == 0) ov::interrupt_point();
    for (std::uint64_t c = 0; c < half; ++c) {
      hx.bits[r * 2 * half + c] = pa.at(r, c);
      hx.bits[r * 2 * half + half + c] = pb.at(r, c);
      hz.bits[r * 2 * half + c] = pb.at(c, r);
      hz.bits[r * 2 * half + half + c] = pa.at(c, r);
    }
  }
  QECCode code = from_check_matrices(std::move(hx), std::move(hz));
  code.code_type = "bivariate_bicycle";
  return code;
}

QECCode QECCode::hypergraph_product(const BitMatrix& h1, const BitMatrix& h2) {
  check_entries(h1, "h1");
  check_entries(h2, "h2");
  const std::uint64_t r1 = h1.rows, n1 = h1.cols, r2 = h2.rows, n2 = h2.cols;
  const long double n = static_cast<long double>(n1) * n2 + static_cast<long double>(r1) * r2;
  const long double checks = static_cast<long double>(r1) * n2 + static_cast<long double>(n1) * r2;
  const long double cap = 1e18L;
  if (n * (checks + 1) > cap) ov::checked_size(~std::uint64_t{0}, 1, "the check matrices");
  const auto nq = static_cast<std::uint64_t>(n);
  ov::checked_size(static_cast<std::uint64_t>(checks), nq, "the check matrices");
  if (nq == 0) throw ov::ValueError("the product has no data qubits");
  // Qubits (a, b) of n1 x n2 first, then (c, d) of r1 x r2. X check (c, b) of r1 x n2 meets
  // (a, b) where h1[c][a] and (c, d) where h2[d][b]; Z check (a, d) of n1 x r2 meets (a, b)
  // where h2[d][b] and (c, d) where h1[c][a].
  BitMatrix hx = zeros(r1 * n2, nq, "the check matrices");
  BitMatrix hz = zeros(n1 * r2, nq, "the check matrices");
  const std::uint64_t right = n1 * n2;
  for (std::uint64_t c = 0; c < r1; ++c) {
    ov::interrupt_point();
    for (std::uint64_t b = 0; b < n2; ++b) {
      std::uint8_t* row = hx.bits.data() + (c * n2 + b) * nq;
      for (std::uint64_t a = 0; a < n1; ++a) row[a * n2 + b] = h1.at(c, a);
      for (std::uint64_t d = 0; d < r2; ++d) row[right + c * r2 + d] = h2.at(d, b);
    }
  }
  for (std::uint64_t a = 0; a < n1; ++a) {
    ov::interrupt_point();
    for (std::uint64_t d = 0; d < r2; ++d) {
      std::uint8_t* row = hz.bits.data() + (a * r2 + d) * nq;
      for (std::uint64_t b = 0; b < n2; ++b) row[a * n2 + b] = h2.at(d, b);
      for (std::uint64_t c = 0; c < r1; ++c) row[right + c * r2 + d] = h1.at(c, a);
    }
  }
  QECCode code = from_check_matrices(std::move(hx), std::move(hz));
  code.code_type = "hypergraph_product";
  return code;
}

std::uint64_t QECCode::n_logical() const {
  return n_data - gf2_rank(Gf2Matrix::from_bits(check_matrix(Basis::X))) -
         gf2_rank(Gf2Matrix::from_bits(check_matrix(Basis::Z)));
}

BitMatrix QECCode::css_logicals(Basis basis) const {
  const Gf2Matrix hx = Gf2Matrix::from_bits(css_x), hz = Gf2Matrix::from_bits(css_z);
  const std::uint64_t k = n_data - gf2_rank(hx) - gf2_rank(hz);
  // X logicals commute with the Z checks and are not X checks; likewise for Z.
  const Gf2Matrix lx = independent_of(hx, gf2_kernel(hz), k);
  const Gf2Matrix lz = independent_of(hz, gf2_kernel(hx), k);
  OV_REQUIRE(lx.rows() == k && lz.rows() == k, "found {} and {} logicals of {}", lx.rows(),
             lz.rows(), k);
  if (basis == Basis::X) return lx.to_bits();
  // With M = lx lz^T (invertible, the pairing being non-degenerate), the rows of
  // (M^-1)^T lz meet the rows of lx as the identity does.
  Gf2Matrix pair(k, k);
  for (std::uint64_t i = 0; i < k; ++i) {
    for (std::uint64_t j = 0; j < k; ++j) {
      std::uint64_t x = 0;
      for (std::uint64_t w = 0; w < lx.words(); ++w) x ^= lx.row(i)[w] & lz.row(j)[w];
      if (std::popcount(x) & 1) pair.flip(i, j);
    }
  }
  const Gf2Matrix t = inverse(pair).transpose();
  Gf2Matrix out(k, n_data);
  for (std::uint64_t i = 0; i < k; ++i) {
    for (std::uint64_t j = 0; j < k; ++j) {
      if (t.get(i, j)) gf2_xor(out.row(i), lz.row(j), out.words());
    }
  }
  return out.to_bits();
}

void QECCode::save_css(ov::ByteWriter& w) const {
  save_matrix(w, css_x);
  save_matrix(w, css_z);
}

bool QECCode::is_css_family_name(std::string_view type) {
  return std::find(kFamilies.begin(), kFamilies.end(), type) != kFamilies.end();
}

QECCode QECCode::load_css(ov::ByteReader& r, const std::string& type, std::uint64_t distance) {
  BitMatrix hx = load_matrix(r);
  BitMatrix hz = load_matrix(r);
  try {
    QECCode code = from_check_matrices(std::move(hx), std::move(hz));
    code.code_type = type;
    code.distance = distance;
    return code;
  } catch (const ov::ValueError& e) {
    r.fail(e.message());
  }
}

}  // namespace ov_qec
