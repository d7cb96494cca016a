// Gaussian elimination over GF(2), a word of 64 columns at a time.
#include "ov/qec/gf2.h"

#include <algorithm>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"

namespace ov_qec {

std::uint64_t gf2_next(const std::uint64_t* v, std::uint64_t from, std::uint64_t bits) {
  if (from >= bits) return bits;
  std::uint64_t w = from >> 6;
  std::uint64_t x = v[w] & (~std::uint64_t{0} << (from & 63));
  const std::uint64_t words = gf2_words(bits);
  while (x == 0) {
    if (++w >= words) return bits;
    x = v[w];
  }
  return std::min(bits, w * 64 + static_cast<std::uint64_t>(std::countr_zero(x)));
}

Gf2Matrix::Gf2Matrix(std::uint64_t rows, std::uint64_t cols)
    : rows_(rows), cols_(cols), words_(gf2_words(cols)) {
  data_.assign(ov::checked_size(rows, words_ * sizeof(std::uint64_t), "a GF(2) matrix") /
                   sizeof(std::uint64_t),
               0);
}

Gf2Matrix Gf2Matrix::from_bits(const BitMatrix& m) {
  Gf2Matrix g(m.rows, m.cols);
  for (std::uint64_t r = 0; r < m.rows; ++r) {
    const std::uint8_t* src = m.bits.data() + r * m.cols;
    std::uint64_t* dst = g.row(r);
    for (std::uint64_t c = 0; c < m.cols; ++c)
      dst[c >> 6] |= std::uint64_t{src[c] != 0} << (c & 63);
  }
  return g;
}

BitMatrix Gf2Matrix::to_bits() const {
  BitMatrix m{rows_, cols_, {}};
  m.bits.assign(ov::checked_size(rows_, cols_, "a bit matrix"), 0);
  for (std::uint64_t r = 0; r < rows_; ++r) {
    for (std::uint64_t c = gf2_next(row(r), 0, cols_); c < cols_;
         c = gf2_next(row(r), c + 1, cols_))
      m.bits[r * cols_ + c] = 1;
  }
  return m;
}

bool Gf2Matrix::row_is_zero(std::uint64_t r) const {
  const std::uint64_t* v = row(r);
  return std::all_of(v, v + words_, [](std::uint64_t w) { return w == 0; });
}

void Gf2Matrix::append_row(const std::uint64_t* bits) {
  data_.insert(data_.end(), bits, bits + words_);
  ++rows_;
}

Gf2Matrix Gf2Matrix::transpose() const {
  Gf2Matrix t(cols_, rows_);
  for (std::uint64_t r = 0; r < rows_; ++r) {
    for (std::uint64_t c = gf2_next(row(r), 0, cols_); c < cols_;
         c = gf2_next(row(r), c + 1, cols_))
      t.flip(c, r);
  }
  return t;
}

std::vector<std::uint64_t> Gf2Matrix::reduce() {
  std::vector<std::uint64_t> pivots;
  std::uint64_t top = 0;
  for (std::uint64_t c = 0; c < cols_ && top < rows_; ++c) {
    if ((c & 63) == 0) ov::interrupt_point();
    std::uint64_t p = top;
    while (p < rows_ && !get(p, c)) ++p;
    if (p == rows_) continue;
    if (p != top) std::swap_ranges(row(p), row(p) + words_, row(top));
    // Columns before c are already clear below and above their pivots, so only words from c's
    // on change.
    const std::uint64_t w0 = c >> 6;
    for (std::uint64_t r = 0; r < rows_; ++r) {
      if (r != top && get(r, c)) gf2_xor(row(r) + w0, row(top) + w0, words_ - w0);
    }
    pivots.push_back(c);
    ++top;
  }
  return pivots;
}

std::uint64_t gf2_rank(Gf2Matrix m) { return m.reduce().size(); }

Gf2Matrix gf2_kernel(const Gf2Matrix& m) {
  Gf2Matrix r = m;
  const std::vector<std::uint64_t> pivots = r.reduce();
  const std::uint64_t n = m.cols();
  Gf2Matrix k(n - pivots.size(), n);
  std::uint64_t out = 0, next_pivot = 0;
  for (std::uint64_t c = 0; c < n; ++c) {
    if (next_pivot < pivots.size() && pivots[next_pivot] == c) {
      ++next_pivot;
      continue;
    }
    // Free column c set; each pivot variable then equals its row's entry in column c.
    k.flip(out, c);
    for (std::uint64_t i = 0; i < pivots.size(); ++i) {
      if (r.get(i, c)) k.flip(out, pivots[i]);
    }
    ++out;
  }
  return k;
}

bool gf2_first_odd_pair(const Gf2Matrix& a, const Gf2Matrix& b, std::uint64_t& ra,
                        std::uint64_t& rb) {
  OV_REQUIRE(a.cols() == b.cols(), "GF(2) product of {} and {} columns", a.cols(), b.cols());
  // Row ra of a b^T is the sum of the columns of b^T that row ra of a selects: the work grows
  // with the entries of a, not with the product of the row counts.
  const Gf2Matrix bt = b.transpose();
  std::vector<std::uint64_t> row(bt.words());
  for (ra = 0; ra < a.rows(); ++ra) {
    if (ra % 256 == 0) ov::interrupt_point();
    std::fill(row.begin(), row.end(), 0);
    const std::uint64_t* x = a.row(ra);
    for (std::uint64_t c = gf2_next(x, 0, a.cols()); c < a.cols(); c = gf2_next(x, c + 1, a.cols()))
      gf2_xor(row.data(), bt.row(c), bt.words());
    rb = gf2_next(row.data(), 0, b.rows());
    if (rb < b.rows()) return true;
  }
  return false;
}

void Gf2Basis::reset(std::uint64_t bits, std::uint64_t capacity) {
  bits_ = bits;
  words_ = gf2_words(bits);
  cwords_ = gf2_words(capacity);
  size_ = 0;
  vec_.assign(ov::checked_size(capacity, words_ * 8, "a GF(2) basis") / 8, 0);
  combo_.assign(ov::checked_size(capacity, cwords_ * 8, "a GF(2) basis") / 8, 0);
  pivot_.assign(capacity, 0);
  kept_at_.assign(bits, kNone);
}

void Gf2Basis::clear() {
  for (std::uint64_t i = 0; i < size_; ++i) kept_at_[pivot_[i]] = kNone;
  size_ = 0;
}

bool Gf2Basis::reduce(std::uint64_t* v, std::uint64_t* combo) const {
  std::fill(combo, combo + cwords_, 0);
  // A kept vector has no bit below its pivot, so adding it at its pivot changes only higher
  // bits: one ascending sweep over v's set bits clears every pivot, visiting only the bits
  // that are set (sparse columns touch a few kept vectors, not all of them).
  bool zero = true;
  for (std::uint64_t w = 0; w < words_; ++w) {
    std::uint64_t x = v[w];
    while (x != 0) {
      const auto low = static_cast<std::uint64_t>(std::countr_zero(x));
      const std::uint64_t i = kept_at_[w * 64 + low];
      if (i == kNone) {
        x &= x - 1;
        continue;
      }
      gf2_xor(v + w, vec_.data() + i * words_ + w, words_ - w);
      gf2_xor(combo, combo_.data() + i * cwords_, cwords_);
      x = low == 63 ? 0 : v[w] & (~std::uint64_t{0} << (low + 1));
    }
    zero = zero && v[w] == 0;
  }
  return zero;
}

std::uint64_t Gf2Basis::keep(const std::uint64_t* v, std::uint64_t* combo) {
  const std::uint64_t i = size_++;
  OV_REQUIRE(i < pivot_.size(), "GF(2) basis holds {} vectors", pivot_.size());
  std::copy(v, v + words_, vec_.data() + i * words_);
  gf2_flip(combo, i);  // the vector as added is its reduction plus what the reduction removed
  std::copy(combo, combo + cwords_, combo_.data() + i * cwords_);
  pivot_[i] = gf2_next(v, 0, bits_);
  kept_at_[pivot_[i]] = i;
  return i;
}

}  // namespace ov_qec
