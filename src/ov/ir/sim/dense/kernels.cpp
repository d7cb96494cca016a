// Gate kernels: AVX2/FMA inner loops on interleaved complex128 where the build allows, portable
// loops otherwise. Scalar complex products are written out so that no call to the C runtime's
// NaN-recovering multiply sits in the inner loops.
#include "ov/ir/sim/dense/kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "ov/common/parallel.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define OV_KERNELS_AVX2 1
#endif

namespace ov_ir::kernels {
namespace {

using u64 = std::uint64_t;

// Amplitude groups per unit of parallel work: large enough to hide scheduling, small enough
// that a gate on a high qubit still splits evenly over the workers.
constexpr u64 kChunkGroups = u64{1} << 12;

inline cdouble mul(cdouble a, cdouble b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

inline bool is_one(cdouble z) { return z.real() == 1.0 && z.imag() == 0.0; }

// Inserts a zero bit at position `bit` of k.
inline u64 insert_zero(u64 k, u64 bit) {
  const u64 low = k & ((u64{1} << bit) - 1);
  return ((k >> bit) << (bit + 1)) | low;
}

// Runs body(begin, end) over [0, count) in chunks, on the pool when asked.
template <typename F>
void chunked(u64 count, u64 chunk, bool parallel, F&& body) {
  if (!parallel || count <= chunk) {
    body(u64{0}, count);
    return;
  }
  const auto n_chunks = static_cast<std::int64_t>((count + chunk - 1) / chunk);
  ov::parallel_for(0, n_chunks, [&](std::int64_t c) {
    const u64 begin = static_cast<u64>(c) * chunk;
    body(begin, std::min(count, begin + chunk));
  });
}

// Kernel bodies capture their factors and strides by value, and every driver below runs a copy
// of the body made inside the worker's chunk: the values are then the worker's own locals, kept
// in registers. Reached through the caller's frame instead, they would be loaded again after
// every store, since a store through the vector types may alias anything.
//
// The amplitude groups of a gate on k qubits are numbered t = 0 .. 2^(nbits-k) - 1; a group's
// base index is t with a zero bit inserted at each qubit position (ascending in `sorted`), and
// its members are base + any combination of the qubits' bits. Bases of consecutive t are
// themselves consecutive while t stays inside a run of 2^sorted[0], so body(base, len) gets
// whole runs and the inner loops walk contiguous memory.
template <typename Body>
void for_each_run(unsigned nbits, const u64* sorted, unsigned k, bool parallel, Body&& body) {
  const u64 run = u64{1} << sorted[0];
  chunked(u64{1} << (nbits - k), kChunkGroups, parallel, [&](u64 begin, u64 end) {
    auto each = body;  // this worker's own copy: see kernel_body
    for (u64 t = begin; t < end;) {
      const u64 len = std::min(run - (t & (run - 1)), end - t);
      u64 base = t;
      for (unsigned j = 0; j < k; ++j) base = insert_zero(base, sorted[j]);
      each(base, len);
      t += len;
    }
  });
}

// A single-qubit gate on a low qubit walks whole blocks of 2^(q+1) amplitudes in address order:
// one interleaved stream per worker, which the hardware prefetcher alone does not keep far
// enough ahead to reach the memory's bandwidth (about two thirds of it on qubits 0 to 5). Each
// block therefore asks for the lines kPrefetchAhead amplitudes further on. From kBlockedQubits
// up, a pair's halves are two streams of 16 KiB or more and the prefetcher keeps up unaided.
constexpr u64 kBlockedQubits = 10;
constexpr u64 kPrefetchAhead = 128;  // amplitudes: 2 KiB
constexpr u64 kLine = 4;             // amplitudes per 64-byte cache line
// A state of fewer qubits (4 MiB) is a tile or close to one, in cache or nearly: prefetching
// there only costs issue slots.
constexpr unsigned kPrefetchQubits = 18;

// Runs body(p) for every block of `block` amplitudes (a power of two, at most the state),
// first prefetching the lines [lines_from, lines_from + lines_len) of the block that lies
// kPrefetchAhead further on: the ones the body will read. Prefetching past the end of the
// state is harmless: a prefetch never faults.
template <typename Body>
void for_each_block(cdouble* a, unsigned nbits, u64 block, u64 lines_from, u64 lines_len,
                    bool parallel, Body&& body) {
  [[maybe_unused]] const bool prefetch = nbits >= kPrefetchQubits;
  chunked(u64{1} << nbits, std::max(2 * kChunkGroups, block), parallel, [&](u64 begin, u64 end) {
    auto each = body;  // this worker's own copy: see kernel_body
    for (u64 b = begin; b < end; b += block) {
#ifdef OV_KERNELS_AVX2
      if (prefetch) {
        const char* ahead = reinterpret_cast<const char*>(a + b + kPrefetchAhead + lines_from);
        for (u64 l = 0; l < lines_len; l += kLine)
          _mm_prefetch(ahead + l * sizeof(cdouble), _MM_HINT_T0);
      }
#endif
      each(a + b);
    }
  });
}

// Runs body(p) on every register's worth (two amplitudes) of the state in address order, with
// the prefetch of for_each_block: the walk of a gate on qubit 0.
template <typename Body>
void for_each_pair_register(cdouble* a, unsigned nbits, bool parallel, Body&& body) {
  [[maybe_unused]] const bool prefetch = nbits >= kPrefetchQubits;
  chunked(u64{1} << nbits, 2 * kChunkGroups, parallel, [&](u64 begin, u64 end) {
    auto each = body;  // this worker's own copy: see kernel_body
    for (u64 i = begin; i < end; i += 2) {
#ifdef OV_KERNELS_AVX2
      if (prefetch && (i & (kLine - 1)) == 0)
        _mm_prefetch(reinterpret_cast<const char*>(a + i + kPrefetchAhead), _MM_HINT_T0);
#endif
      each(a + i);
    }
  });
}

// Two-qubit kernels whose lower qubit sits below this position walk the runs of the higher qubit
// alone: runs of the lower one are a few amplitudes long, and their bookkeeping would cost more
// than moving or scaling them (a CNOT on qubit 0 took six times as long as one on qubit 5).
constexpr u64 kShortLow = 3;

// Matrix entry index after reordering a 4x4 matrix so that the higher qubit is the most
// significant bit: needed when the first listed qubit is the lower one.
constexpr std::array<int, 4> kSwapBits = {0, 2, 1, 3};

struct SortedPair {
  u64 lo, hi;
  bool first_is_high;  // q0 > q1: the matrix already has the higher qubit as its MSB
  int index(int l) const { return first_is_high ? l : kSwapBits[l]; }
};

SortedPair sort_pair(u64 q0, u64 q1) { return {std::min(q0, q1), std::max(q0, q1), q0 > q1}; }

#ifdef OV_KERNELS_AVX2
// One register holds two complex numbers. A complex factor f acts on v as
// f.re*v + f.im*swap(v), the real lanes subtracting and the imaginary lanes adding (addsub).
struct Factor {
  __m256d re, im;
};
inline Factor factor(cdouble m) { return {_mm256_set1_pd(m.real()), _mm256_set1_pd(m.imag())}; }
// A different factor for each of the two complex numbers in a register.
inline Factor factor2(cdouble low, cdouble high) {
  return {_mm256_setr_pd(low.real(), low.real(), high.real(), high.real()),
          _mm256_setr_pd(low.imag(), low.imag(), high.imag(), high.imag())};
}
inline __m256d swap_parts(__m256d v) { return _mm256_permute_pd(v, 0b0101); }
inline __m256d load(const cdouble* p) {
  return _mm256_loadu_pd(reinterpret_cast<const double*>(p));
}
inline void store(cdouble* p, __m256d v) { _mm256_storeu_pd(reinterpret_cast<double*>(p), v); }
inline __m256d low_both(__m256d v) { return _mm256_permute2f128_pd(v, v, 0x00); }
inline __m256d high_both(__m256d v) { return _mm256_permute2f128_pd(v, v, 0x11); }
inline __m256d exchange_halves(__m256d v) { return _mm256_permute2f128_pd(v, v, 0x01); }
inline __m256d times(const Factor& f, __m256d v) {
  return _mm256_fmaddsub_pd(f.re, v, _mm256_mul_pd(f.im, swap_parts(v)));
}

// Sum of products f_c * v_c, rounded once per lane at the end.
struct Acc {
  __m256d re = _mm256_setzero_pd(), im = _mm256_setzero_pd();
  void add(const Factor& f, __m256d v, __m256d v_swapped) {
    re = _mm256_fmadd_pd(f.re, v, re);
    im = _mm256_fmadd_pd(f.im, v_swapped, im);
  }
  __m256d result() const { return _mm256_addsub_pd(re, im); }
};
#endif

// Exchanges the runs p[0..len) and r[0..len).
inline void swap_runs(cdouble* p, cdouble* r, u64 len) {
  u64 j = 0;
#ifdef OV_KERNELS_AVX2
  for (; j + 2 <= len; j += 2) {
    const __m256d x = load(p + j), y = load(r + j);
    store(p + j, y);
    store(r + j, x);
  }
#endif
  for (; j < len; ++j) std::swap(p[j], r[j]);
}

inline void scale_run(cdouble* p, u64 len, cdouble f) {
  u64 j = 0;
#ifdef OV_KERNELS_AVX2
  const Factor vf = factor(f);
  for (; j + 2 <= len; j += 2) store(p + j, times(vf, load(p + j)));
  // A lone amplitude (runs of one, on qubit 0) gets the register lanes' arithmetic, so that a
  // factor rounds the same whatever position its qubits have.
  for (; j < len; ++j) {
    const double re = p[j].real(), im = p[j].imag();
    p[j] = {std::fma(f.real(), re, -(f.imag() * im)), std::fma(f.real(), im, f.imag() * re)};
  }
#else
  for (; j < len; ++j) p[j] = mul(f, p[j]);
#endif
}

}  // namespace

void apply_1q(cdouble* a, unsigned nbits, u64 q, const cdouble* m, bool parallel) {
  const u64 stride = u64{1} << q;
#ifdef OV_KERNELS_AVX2
  if (q == 0) {
    // Each register holds one pair (x, y): out = (m00, m10)·(x, x) + (m01, m11)·(y, y).
    const Factor fx = factor2(m[0], m[2]), fy = factor2(m[1], m[3]);
    auto one = [=](cdouble* p) {
      const __m256d v = load(p);
      const __m256d x = low_both(v), y = high_both(v);
      Acc acc;
      acc.add(fx, x, swap_parts(x));
      acc.add(fy, y, swap_parts(y));
      store(p, acc.result());
    };
    for_each_pair_register(a, nbits, parallel, one);
    return;
  }
  const Factor f[4] = {factor(m[0]), factor(m[1]), factor(m[2]), factor(m[3])};
  auto pair = [f](cdouble* p, cdouble* r) {
    const __m256d x = load(p), y = load(r);
    const __m256d xs = swap_parts(x), ys = swap_parts(y);
    Acc o0, o1;
    o0.add(f[0], x, xs);
    o0.add(f[1], y, ys);
    o1.add(f[2], x, xs);
    o1.add(f[3], y, ys);
    store(p, o0.result());
    store(r, o1.result());
  };
  if (q < kBlockedQubits) {
    const u64 block = 2 * stride;
    for_each_block(a, nbits, block, 0, block, parallel, [=](cdouble* p) {
      for (u64 j = 0; j < stride; j += 2) pair(p + j, p + stride + j);
    });
    return;
  }
  const u64 sorted[1] = {q};
  for_each_run(nbits, sorted, 1, parallel, [=](u64 base, u64 len) {
    cdouble* p = a + base;
    for (u64 j = 0; j < len; j += 2) pair(p + j, p + stride + j);
  });
#else
  const cdouble m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3];
  const u64 sorted[1] = {q};
  for_each_run(nbits, sorted, 1, parallel, [=](u64 base, u64 len) {
    cdouble* p = a + base;
    cdouble* r = p + stride;
    for (u64 j = 0; j < len; ++j) {
      const cdouble x = p[j], y = r[j];
      p[j] = mul(m0, x) + mul(m1, y);
      r[j] = mul(m2, x) + mul(m3, y);
    }
  });
#endif
}

void apply_1q_diagonal(cdouble* a, unsigned nbits, u64 q, cdouble d0, cdouble d1, bool parallel) {
  const bool skip0 = is_one(d0), skip1 = is_one(d1);
  if (skip0 && skip1) return;
  const u64 stride = u64{1} << q;
#ifdef OV_KERNELS_AVX2
  if (q == 0) {
    const Factor f = factor2(d0, d1);
    for_each_pair_register(a, nbits, parallel, [=](cdouble* p) { store(p, times(f, load(p))); });
    return;
  }
#endif
  if (q < kBlockedQubits) {
    // Only the lines of a half that is scaled are read at all (from q = 2 a half is whole lines).
    const u64 block = 2 * stride;
    const bool halves = stride >= kLine;
    const u64 from = halves && skip0 ? stride : 0;
    const u64 len = halves && (skip0 || skip1) ? stride : block;
    for_each_block(a, nbits, block, from, len, parallel, [=](cdouble* p) {
      if (!skip0) scale_run(p, stride, d0);
      if (!skip1) scale_run(p + stride, stride, d1);
    });
    return;
  }
  const u64 sorted[1] = {q};
  for_each_run(nbits, sorted, 1, parallel, [=](u64 base, u64 len) {
    if (!skip0) scale_run(a + base, len, d0);
    if (!skip1) scale_run(a + base + stride, len, d1);
  });
}

void apply_1q_swap(cdouble* a, unsigned nbits, u64 q, bool parallel) {
  const u64 stride = u64{1} << q;
#ifdef OV_KERNELS_AVX2
  if (q == 0) {
    for_each_pair_register(a, nbits, parallel,
                           [=](cdouble* p) { store(p, exchange_halves(load(p))); });
    return;
  }
#endif
  if (q < kBlockedQubits) {
    const u64 block = 2 * stride;
    for_each_block(a, nbits, block, 0, block, parallel,
                   [=](cdouble* p) { swap_runs(p, p + stride, stride); });
    return;
  }
  const u64 sorted[1] = {q};
  for_each_run(nbits, sorted, 1, parallel,
               [=](u64 base, u64 len) { swap_runs(a + base, a + base + stride, len); });
}

// The dense product with its sums over the sorted local index, columns taken in the order c(i):
// the identity, or with the two bits of the index exchanged when the qubits' ranks and positions
// disagree.
template <bool kExchanged>
void apply_2q_ordered(cdouble* a, unsigned nbits, u64 q0, u64 q1, const cdouble* m, bool parallel) {
  constexpr auto c = [](int i) { return kExchanged ? kSwapBits[i] : i; };
  const SortedPair s = sort_pair(q0, q1);
  // The matrix in sorted order: local index 2*b(hi) + b(lo).
  cdouble ms[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) ms[r * 4 + c] = m[s.index(r) * 4 + s.index(c)];
  const u64 blo = u64{1} << s.lo, bhi = u64{1} << s.hi;
#ifdef OV_KERNELS_AVX2
  if (s.lo == 0) {
    // Registers hold the pairs (a0, a1) and (a2, a3); each output register is a row pair.
    Factor f[2][4];
    for (int col = 0; col < 4; ++col) {
      f[0][col] = factor2(ms[0 * 4 + col], ms[1 * 4 + col]);
      f[1][col] = factor2(ms[2 * 4 + col], ms[3 * 4 + col]);
    }
    const u64 sorted[1] = {s.hi};
    for_each_run(nbits, sorted, 1, parallel, [=](u64 base, u64 len) {
      cdouble* p = a + base;
      cdouble* r = p + bhi;
      for (u64 j = 0; j < len; j += 2) {
        const __m256d v0 = load(p + j), v1 = load(r + j);
        const __m256d b[4] = {low_both(v0), high_both(v0), low_both(v1), high_both(v1)};
        Acc o0, o1;
        for (int i = 0; i < 4; ++i) {
          const __m256d bs = swap_parts(b[c(i)]);
          o0.add(f[0][c(i)], b[c(i)], bs);
          o1.add(f[1][c(i)], b[c(i)], bs);
        }
        store(p + j, o0.result());
        store(r + j, o1.result());
      }
    });
    return;
  }
  Factor f[16];
  for (int i = 0; i < 16; ++i) f[i] = factor(ms[i]);
  const u64 sorted[2] = {s.lo, s.hi};
  for_each_run(nbits, sorted, 2, parallel, [=](u64 base, u64 len) {
    cdouble* p[4] = {a + base, a + base + blo, a + base + bhi, a + base + blo + bhi};
    for (u64 j = 0; j < len; j += 2) {
      __m256d v[4], vs[4];
      for (int col = 0; col < 4; ++col) {
        v[col] = load(p[col] + j);
        vs[col] = swap_parts(v[col]);
      }
      for (int r = 0; r < 4; ++r) {
        Acc o;
        for (int i = 0; i < 4; ++i) o.add(f[r * 4 + c(i)], v[c(i)], vs[c(i)]);
        store(p[r] + j, o.result());
      }
    }
  });
#else
  const u64 sorted[2] = {s.lo, s.hi};
  for_each_run(nbits, sorted, 2, parallel, [=](u64 base, u64 len) {
    cdouble* p[4] = {a + base, a + base + blo, a + base + bhi, a + base + blo + bhi};
    for (u64 j = 0; j < len; ++j) {
      const cdouble v[4] = {p[0][j], p[1][j], p[2][j], p[3][j]};
      for (int r = 0; r < 4; ++r) {
        p[r][j] = mul(ms[r * 4 + c(0)], v[c(0)]) + mul(ms[r * 4 + c(1)], v[c(1)]) +
                  mul(ms[r * 4 + c(2)], v[c(2)]) + mul(ms[r * 4 + c(3)], v[c(3)]);
      }
    }
  });
#endif
}

void apply_2q(cdouble* a, unsigned nbits, u64 q0, u64 q1, const cdouble* m, bool parallel) {
  apply_2q_ordered<false>(a, nbits, q0, q1, m, parallel);
}

void apply_2q(cdouble* a, unsigned nbits, u64 q0, u64 q1, const cdouble* m, bool parallel,
              bool q0_ranks_higher) {
  if (q0_ranks_higher == (q0 > q1)) {
    apply_2q_ordered<false>(a, nbits, q0, q1, m, parallel);
  } else {
    apply_2q_ordered<true>(a, nbits, q0, q1, m, parallel);
  }
}

void apply_2q_diagonal(cdouble* a, unsigned nbits, u64 q0, u64 q1, const cdouble* d,
                       bool parallel) {
  const SortedPair s = sort_pair(q0, q1);
  cdouble ds[4];
  bool skip[4];
  for (int l = 0; l < 4; ++l) {
    ds[l] = d[s.index(l)];
    skip[l] = is_one(ds[l]);
  }
  const u64 blo = u64{1} << s.lo, bhi = u64{1} << s.hi;
#ifdef OV_KERNELS_AVX2
  if (s.lo < kShortLow) {
    const u64 by_hi[1] = {s.hi};
    if (s.lo == 0) {
      // A register holds both values of the lower qubit: two factors per register, and a lane
      // whose factor is exactly 1 keeps its value (blended back, not multiplied by 1).
      const Factor f[2] = {factor2(ds[0], ds[1]), factor2(ds[2], ds[3])};
      auto lanes = [](bool x, bool y) {
        const long long mx = x ? -1 : 0, my = y ? -1 : 0;
        return _mm256_castsi256_pd(_mm256_setr_epi64x(mx, mx, my, my));
      };
      const __m256d keep[2] = {lanes(skip[0], skip[1]), lanes(skip[2], skip[3])};
      const bool whole[2] = {skip[0] && skip[1], skip[2] && skip[3]};
      for_each_run(nbits, by_hi, 1, parallel, [=](u64 base, u64 len) {
        for (int h = 0; h < 2; ++h) {
          if (whole[h]) continue;
          cdouble* p = a + base + (h != 0 ? bhi : 0);
          for (u64 j = 0; j < len; j += 2) {
            const __m256d v = load(p + j);
            store(p + j, _mm256_blendv_pd(times(f[h], v), v, keep[h]));
          }
        }
      });
      return;
    }
    // Each half of a block of 2^(lo+1) amplitudes is whole registers.
    const Factor f[4] = {factor(ds[0]), factor(ds[1]), factor(ds[2]), factor(ds[3])};
    for_each_run(nbits, by_hi, 1, parallel, [=](u64 base, u64 len) {
      for (int h = 0; h < 2; ++h) {
        cdouble* p = a + base + (h != 0 ? bhi : 0);
        for (u64 j = 0; j < len; j += 2 * blo) {
          for (int l = 0; l < 2; ++l) {
            if (skip[2 * h + l]) continue;
            cdouble* x = p + j + (l != 0 ? blo : 0);
            for (u64 i = 0; i < blo; i += 2) store(x + i, times(f[2 * h + l], load(x + i)));
          }
        }
      }
    });
    return;
  }
#endif
  const u64 sorted[2] = {s.lo, s.hi};
  for_each_run(nbits, sorted, 2, parallel, [=](u64 base, u64 len) {
    const u64 off[4] = {0, blo, bhi, blo + bhi};
    for (int l = 0; l < 4; ++l)
      if (!skip[l]) scale_run(a + base + off[l], len, ds[l]);
  });
}

void apply_cnot(cdouble* a, unsigned nbits, u64 control, u64 target, bool parallel) {
  const u64 bc = u64{1} << control, bt = u64{1} << target;
#ifdef OV_KERNELS_AVX2
  if (std::min(control, target) < kShortLow) {
    const u64 by_hi[1] = {std::max(control, target)};
    if (target < control) {
      // Where the control is set, the target's two values trade places inside each block.
      for_each_run(nbits, by_hi, 1, parallel, [=](u64 base, u64 len) {
        cdouble* p = a + base + bc;
        if (bt == 1) {
          for (u64 j = 0; j < len; j += 2) store(p + j, exchange_halves(load(p + j)));
        } else {
          for (u64 j = 0; j < len; j += 2 * bt) swap_runs(p + j, p + j + bt, bt);
        }
      });
    } else {
      // The target's halves trade the amplitudes whose control is set.
      for_each_run(nbits, by_hi, 1, parallel, [=](u64 base, u64 len) {
        cdouble* p = a + base;
        cdouble* r = p + bt;
        if (bc == 1) {
          for (u64 j = 0; j < len; j += 2) {
            const __m256d x = load(p + j), y = load(r + j);
            store(p + j, _mm256_blend_pd(x, y, 0b1100));
            store(r + j, _mm256_blend_pd(y, x, 0b1100));
          }
        } else {
          for (u64 j = 0; j < len; j += 2 * bc) swap_runs(p + j + bc, r + j + bc, bc);
        }
      });
    }
    return;
  }
#endif
  const u64 sorted[2] = {std::min(control, target), std::max(control, target)};
  for_each_run(nbits, sorted, 2, parallel,
               [=](u64 base, u64 len) { swap_runs(a + base + bc, a + base + bc + bt, len); });
}

void apply_ccx(cdouble* a, unsigned nbits, u64 c0, u64 c1, u64 target, bool parallel) {
  const u64 bc = (u64{1} << c0) | (u64{1} << c1), bt = u64{1} << target;
  u64 sorted[3] = {c0, c1, target};
  std::sort(sorted, sorted + 3);
  for_each_run(nbits, sorted, 3, parallel,
               [=](u64 base, u64 len) { swap_runs(a + base + bc, a + base + bc + bt, len); });
}

void apply_cswap(cdouble* a, unsigned nbits, u64 control, u64 t0, u64 t1, bool parallel) {
  const u64 bc = u64{1} << control, b0 = u64{1} << t0, b1 = u64{1} << t1;
  u64 sorted[3] = {control, t0, t1};
  std::sort(sorted, sorted + 3);
  for_each_run(nbits, sorted, 3, parallel,
               [=](u64 base, u64 len) { swap_runs(a + base + bc + b0, a + base + bc + b1, len); });
}

void swap_bits(cdouble* a, unsigned nbits, u64 p, u64 r, bool parallel) {
  if (p == r) return;
  const u64 bp = u64{1} << p, br = u64{1} << r;
  const u64 sorted[2] = {std::min(p, r), std::max(p, r)};
  for_each_run(nbits, sorted, 2, parallel,
               [=](u64 base, u64 len) { swap_runs(a + base + bp, a + base + br, len); });
}

void swap_blocks(cdouble* x, cdouble* y, u64 len) { swap_runs(x, y, len); }

void apply_kq(cdouble* a, unsigned nbits, std::span<const u64> qubits, const cdouble* m,
              bool parallel) {
  const std::size_t k = qubits.size();
  const u64 dim = u64{1} << k;
  // Gates up to six qubits keep their tables on the stack: no allocation per gate.
  constexpr u64 kStackDim = 64;
  std::array<u64, kStackDim> offset_small{};
  std::vector<u64> offset_large(dim > kStackDim ? dim : 0);
  u64* offset = dim > kStackDim ? offset_large.data() : offset_small.data();
  // offset[i]: the global bits of local index i (qubits[0] is the most significant local bit).
  for (u64 i = 0; i < dim; ++i) {
    offset[i] = 0;
    for (std::size_t j = 0; j < k; ++j) {
      if ((i >> (k - 1 - j)) & 1) offset[i] |= u64{1} << qubits[j];
    }
  }
  std::array<u64, 64> sorted{};
  std::copy(qubits.begin(), qubits.end(), sorted.begin());  // k < 64: the state has < 64 bits
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k));
  // Fewer groups per unit as the matrix grows, so that large gates still spread out.
  const u64 chunk = std::max<u64>(1, kChunkGroups >> std::min<std::size_t>(k, 12));
  chunked(u64{1} << (nbits - k), chunk, parallel, [&](u64 begin, u64 end) {
    std::array<cdouble, kStackDim> v_small;
    std::vector<cdouble> v_large(dim > kStackDim ? dim : 0);
    cdouble* v = dim > kStackDim ? v_large.data() : v_small.data();
    for (u64 t = begin; t < end; ++t) {
      u64 base = t;
      for (std::size_t j = 0; j < k; ++j) base = insert_zero(base, sorted[j]);
      for (u64 i = 0; i < dim; ++i) v[i] = a[base | offset[i]];
      for (u64 r = 0; r < dim; ++r) {
        const cdouble* row = m + r * dim;
        double re = 0.0, im = 0.0;
        for (u64 i = 0; i < dim; ++i) {
          re += row[i].real() * v[i].real() - row[i].imag() * v[i].imag();
          im += row[i].real() * v[i].imag() + row[i].imag() * v[i].real();
        }
        a[base | offset[r]] = cdouble(re, im);
      }
    }
  });
}

}  // namespace ov_ir::kernels
