// rho = M M^dagger by a hand-written product: a split (re, im) copy of M in which each row's
// traced terms are contiguous, then two rows against four at a time, span by span.
#include "ov/ir/sim/state/gram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#ifdef __FMA__
#include <immintrin.h>
#endif

#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;
using cdouble = std::complex<double>;
// Four lanes on every target: GCC lowers them to whatever registers the build has, lane for lane.
using v4 = double __attribute__((vector_size(32)));

constexpr u64 kLanes = 4;
// Traced positions gathered per task.
constexpr u64 kGather = 64;

// a * b + c rounded once in every lane: the same bits with or without the instruction.
inline v4 fma4(v4 a, v4 b, v4 c) {
#ifdef __FMA__
  return (v4)_mm256_fmadd_pd((__m256d)a, (__m256d)b, (__m256d)c);
#else
  return v4{std::fma(a[0], b[0], c[0]), std::fma(a[1], b[1], c[1]), std::fma(a[2], b[2], c[2]),
            std::fma(a[3], b[3], c[3])};
#endif
}

inline v4 load(const double* p) {
  v4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline double join(v4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// The bits of x deposited on the set bits of mask, lowest first.
u64 deposit(u64 x, u64 mask) {
  u64 out = 0;
  for (; mask != 0 && x != 0; mask &= mask - 1, x >>= 1) {
    if (x & 1) out |= mask & -mask;
  }
  return out;
}

// Row w of M: re of M(w, f) at re(w)[f], im at im(w)[f], terms padded with zeros to whole
// vectors; the rows past dim that fill the last block of four all read one row of zeros. Each
// stored part lies one cache line more than a power of two after the one before, so that the same
// terms of many rows do not all fall into the same cache sets.
struct Split {
  u64 dim, rows, terms, stride;
  ov::AlignedBuffer<double> data;
  const double* re(u64 w) const { return data.data() + 2 * std::min(w, dim) * stride; }
  const double* im(u64 w) const { return re(w) + stride; }
};

Split split_copy(std::span<const cdouble> psi, std::span<const u64> kept, u64 traced) {
  const u64 dim = kept.size(), rest = psi.size() / dim;
  const u64 terms = (rest + kLanes - 1) / kLanes * kLanes;
  Split s{dim, (dim + 3) / 4 * 4, terms, terms + 64 / sizeof(double), {}};
  const u64 stored = dim + (s.rows != dim);
  ov::checked_size(stored * s.stride, 2 * sizeof(double), "A split copy of the amplitudes");
  s.data = ov::AlignedBuffer<double>(2 * stored * s.stride, "A split copy of the amplitudes");
  ov::advise_huge_pages(s.data.data(), s.data.size() * sizeof(double));
  if (stored != dim) std::fill_n(s.data.data() + 2 * dim * s.stride, 2 * s.stride, 0.0);
  const auto chunks = static_cast<std::int64_t>((s.terms + kGather - 1) / kGather);
  ov::parallel_for(0, chunks, [&](std::int64_t c) {
    ov::interrupt_point();
    const u64 first = static_cast<u64>(c) * kGather, last = std::min(s.terms, first + kGather);
    u64 pos[kGather];
    u64 p = deposit(first, traced);
    for (u64 f = first; f < last; ++f, p = (p - traced) & traced) pos[f - first] = p;
    for (u64 w = 0; w < dim; ++w) {
      double* re = s.data.data() + 2 * w * s.stride;
      double* im = re + s.stride;
      for (u64 f = first; f < last; ++f) {
        const cdouble v = f < rest ? psi[kept[w] | pos[f - first]] : cdouble{};
        re[f] = v.real();
        im[f] = v.imag();
      }
    }
  });
  return s;
}

// Rows i and i + 1 against rows j to j + 3 over the terms [f0, f0 + len): the eight sums
// sum_f M(r, f) conj(M(c, f)), out[4 (r - i) + (c - j)]. With M(r, f) = a + ib and
// M(c, f) = c + id, the real part takes ac then bd and the imaginary part bc then -ad, one
// multiply-add each, in four lanes of every fourth term. Two rows stay in registers while four
// stream past them: twice the multiply-adds per load of a square block.
void block(const Split& s, u64 i, u64 j, u64 f0, u64 len, cdouble out[8]) {
  const double* ar[2] = {s.re(i) + f0, s.re(i + 1) + f0};
  const double* ai[2] = {s.im(i) + f0, s.im(i + 1) + f0};
  const double* cr[4] = {s.re(j) + f0, s.re(j + 1) + f0, s.re(j + 2) + f0, s.re(j + 3) + f0};
  const double* ci[4] = {s.im(j) + f0, s.im(j + 1) + f0, s.im(j + 2) + f0, s.im(j + 3) + f0};
  v4 re[8]{}, im[8]{};
  for (u64 f = 0; f < len; f += kLanes) {
    const v4 a[2] = {load(ar[0] + f), load(ar[1] + f)};
    const v4 b[2] = {load(ai[0] + f), load(ai[1] + f)};
    const v4 na[2] = {-a[0], -a[1]};
    for (u64 c = 0; c < 4; ++c) {
      const v4 cc = load(cr[c] + f), dd = load(ci[c] + f);
      for (u64 r = 0; r < 2; ++r) {
        re[4 * r + c] = fma4(b[r], dd, fma4(a[r], cc, re[4 * r + c]));
        im[4 * r + c] = fma4(na[r], dd, fma4(b[r], cc, im[4 * r + c]));
      }
    }
  }
  for (int k = 0; k < 8; ++k) out[k] = {join(re[k]), join(im[k])};
}

}  // namespace

ov::AlignedBuffer<cdouble> gram_of_amplitudes(std::span<const cdouble> psi,
                                              std::span<const u64> kept, u64 traced) {
  const u64 dim = kept.size();
  ov::checked_size(dim, dim * sizeof(cdouble), "The reduced density matrix");
  ov::AlignedBuffer<cdouble> rho(dim * dim, "The reduced density matrix");
  std::fill(rho.data(), rho.data() + dim * dim, cdouble{});
  const Split s = split_copy(psi, kept, traced);
  // Terms per span: every row's span (rows x span x 16 B, 512 KiB) stays in a core's
  // second-level cache while the blocks pass over it, the two rows of a block in the first-level
  // one. A function of the sizes alone, like every cut here.
  const u64 span =
      std::min(s.terms, std::max<u64>(kLanes, (u64{1} << 15) / s.rows / kLanes * kLanes));
  const u64 blocks = s.rows / 2;
  // Task t takes row blocks t and blocks - 1 - t, so that every task has the same work.
  const auto tasks = static_cast<std::int64_t>((blocks + 1) / 2);
  for (u64 f0 = 0; f0 < s.terms; f0 += span) {
    ov::interrupt_point();
    const u64 len = std::min(span, s.terms - f0);
    ov::parallel_for(0, tasks, [&](std::int64_t t) {
      const u64 pair[2] = {static_cast<u64>(t), blocks - 1 - static_cast<u64>(t)};
      for (int k = 0; k < (pair[0] == pair[1] ? 1 : 2); ++k) {
        const u64 i = 2 * pair[k];
        for (u64 j = 0; j <= i + 1; j += 4) {
          cdouble out[8];
          block(s, i, j, f0, len, out);
          for (u64 r = 0; r < 2; ++r)
            for (u64 c = 0; c < 4; ++c)
              if (i + r < dim && j + c <= i + r) rho[(i + r) + (j + c) * dim] += out[4 * r + c];
        }
      }
    });
  }
  for (u64 j = 1; j < dim; ++j)
    for (u64 i = 0; i < j; ++i) rho[i + j * dim] = std::conj(rho[j + i * dim]);
  return rho;
}

}  // namespace ov_ir
