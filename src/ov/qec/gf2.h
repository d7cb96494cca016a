// Linear algebra over GF(2) on rows of bits packed 64 to a word: rank, reduced row echelon
// form, null spaces and an incremental basis that remembers how each of its vectors was made.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "ov/qec/codes.h"

namespace ov_qec {

inline std::uint64_t gf2_words(std::uint64_t bits) { return bits / 64 + (bits % 64 != 0); }

inline bool gf2_get(const std::uint64_t* v, std::uint64_t i) { return (v[i >> 6] >> (i & 63)) & 1; }
inline void gf2_flip(std::uint64_t* v, std::uint64_t i) {
  v[i >> 6] ^= std::uint64_t{1} << (i & 63);
}
inline void gf2_xor(std::uint64_t* dst, const std::uint64_t* src, std::uint64_t words) {
  for (std::uint64_t w = 0; w < words; ++w) dst[w] ^= src[w];
}
// The lowest set bit at or after `from`, or `bits` when there is none.
std::uint64_t gf2_next(const std::uint64_t* v, std::uint64_t from, std::uint64_t bits);

class Gf2Matrix {
 public:
  Gf2Matrix() = default;
  // All zero; MemoryError before allocating what the machine cannot hold.
  Gf2Matrix(std::uint64_t rows, std::uint64_t cols);
  // Non-zero bytes are ones.
  static Gf2Matrix from_bits(const BitMatrix& m);
  BitMatrix to_bits() const;

  std::uint64_t rows() const { return rows_; }
  std::uint64_t cols() const { return cols_; }
  std::uint64_t words() const { return words_; }
  std::uint64_t* row(std::uint64_t r) { return data_.data() + r * words_; }
  const std::uint64_t* row(std::uint64_t r) const { return data_.data() + r * words_; }
  bool get(std::uint64_t r, std::uint64_t c) const { return gf2_get(row(r), c); }
  void flip(std::uint64_t r, std::uint64_t c) { gf2_flip(row(r), c); }
  bool row_is_zero(std::uint64_t r) const;
  void append_row(const std::uint64_t* bits);

  Gf2Matrix transpose() const;
  // Reduced row echelon form in place, zero rows last; returns the pivot column of each
  // non-zero row, ascending.
  std::vector<std::uint64_t> reduce();

 private:
  std::uint64_t rows_ = 0, cols_ = 0, words_ = 0;
  std::vector<std::uint64_t> data_;
};

std::uint64_t gf2_rank(Gf2Matrix m);
// A basis of {x : m x = 0}, one vector per row.
Gf2Matrix gf2_kernel(const Gf2Matrix& m);
// The first (row of a, row of b) whose product is odd, or none: whether a b^T = 0.
bool gf2_first_odd_pair(const Gf2Matrix& a, const Gf2Matrix& b, std::uint64_t& ra,
                        std::uint64_t& rb);

// Vectors added one at a time, each reduced against those kept before it: a vector that
// reduces to zero is dependent, any other is kept with its lowest remaining bit as pivot (so a
// kept vector has no bit below its pivot and none at an earlier vector's pivot). Each kept
// vector also records, as a bit vector over the kept vectors' numbers, which of the added
// (unreduced) vectors it is the sum of, so a reduction tells how to write its input as a sum
// of added vectors.
class Gf2Basis {
 public:
  // `bits`: the length of the vectors; `capacity`: most vectors that will be kept.
  void reset(std::uint64_t bits, std::uint64_t capacity);
  // Forgets the kept vectors, keeping the storage.
  void clear();
  std::uint64_t size() const { return size_; }
  std::uint64_t bits() const { return bits_; }
  std::uint64_t combo_words() const { return cwords_; }
  // v is reduced in place (zero at every pivot); `combo` (combo_words) receives which kept
  // vectors, as added, sum to the part of v removed. True when v reduced to zero.
  bool reduce(std::uint64_t* v, std::uint64_t* combo) const;
  // Adds the reduced v (non-zero) with the combo its reduction returned; returns its number.
  std::uint64_t keep(const std::uint64_t* v, std::uint64_t* combo);

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::uint64_t bits_ = 0, words_ = 0, cwords_ = 0, size_ = 0;
  std::vector<std::uint64_t> vec_, combo_, pivot_;
  std::vector<std::uint64_t> kept_at_;  // per bit: the kept vector pivoting there, or kNone
};

}  // namespace ov_qec
