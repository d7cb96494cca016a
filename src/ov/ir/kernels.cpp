// Portable gate kernels. Complex products are written out so that no call to the C runtime's
// NaN-recovering multiply sits in the inner loops.
#include "ov/ir/kernels.h"

#include <algorithm>
#include <vector>

#include "ov/common/parallel.h"

namespace ov_ir::kernels {
namespace {

// Plain products without the Annex G infinity and NaN recovery, so inputs holding inf or NaN may
// differ from std::complex operator*.
inline cdouble mul(cdouble a, cdouble b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Inserts a zero bit at position `bit` of k.
inline std::uint64_t insert_zero(std::uint64_t k, std::uint64_t bit) {
  // Example: k = 0b101, bit = 1 gives low = 1 and high (0b10) << 2 = 0b1000, so the result is
  // 0b1001.
  const std::uint64_t low = k & ((std::uint64_t{1} << bit) - 1);
  return ((k >> bit) << (bit + 1)) | low;
}

// Runs body(begin, end) over [0, count) in chunks, on the pool when asked.
template <typename F>
void chunked(std::uint64_t count, bool parallel, F&& body) {
  // Chunks hold 4096 indices. A count of one chunk or fewer runs inline.
  const std::uint64_t chunk = std::uint64_t{1} << 12;
  if (!parallel || count <= chunk) {
    body(std::uint64_t{0}, count);
    return;
  }
  // Rounds up, so a final partial chunk is clipped by min below.
  const auto n_chunks = static_cast<std::int64_t>((count + chunk - 1) / chunk);
  ov::parallel_for(0, n_chunks, [&](std::int64_t c) {
    const std::uint64_t begin = static_cast<std::uint64_t>(c) * chunk;
    body(begin, std::min(count, begin + chunk));
  });
}

}  // namespace

void apply_1q(cdouble* a, unsigned nbits, std::uint64_t q, const cdouble* m, bool parallel) {
  const std::uint64_t stride = std::uint64_t{1} << q;
  const cdouble m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3];
  // Needs q < nbits. Each of the 2^(nbits-1) values of k selects the pair of indices that differ
  // only in bit q, and m is applied row-major to (x, y).
  chunked(std::uint64_t{1} << (nbits - 1), parallel, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t k = begin; k < end; ++k) {
      const std::uint64_t i0 = insert_zero(k, q), i1 = i0 | stride;
      const cdouble x = a[i0], y = a[i1];
      a[i0] = mul(m0, x) + mul(m1, y);
      a[i1] = mul(m2, x) + mul(m3, y);
    }
  });
}

void apply_2q(cdouble* a, unsigned nbits, std::uint64_t q0, std::uint64_t q1, const cdouble* m,
              bool parallel) {
  // Zeros are inserted at lo before hi, so hi's position already counts the bit made at lo.
  const std::uint64_t lo = std::min(q0, q1), hi = std::max(q0, q1);
  const std::uint64_t b0 = std::uint64_t{1} << q0, b1 = std::uint64_t{1} << q1;
  chunked(std::uint64_t{1} << (nbits - 2), parallel, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t k = begin; k < end; ++k) {
      const std::uint64_t base = insert_zero(insert_zero(k, lo), hi);
      // Local index bit 1 is q0 and bit 0 is q1, so idx[1] = base|b1 is local 01, matching the
      // first-listed-most-significant order.
      const std::uint64_t idx[4] = {base, base | b1, base | b0, base | b0 | b1};
      const cdouble v[4] = {a[idx[0]], a[idx[1]], a[idx[2]], a[idx[3]]};
      for (int r = 0; r < 4; ++r) {
        a[idx[r]] = mul(m[r * 4 + 0], v[0]) + mul(m[r * 4 + 1], v[1]) + mul(m[r * 4 + 2], v[2]) +
                    mul(m[r * 4 + 3], v[3]);
      }
    }
  });
}

void apply_kq(cdouble* a, unsigned nbits, std::span<const std::uint64_t> qubits, const cdouble* m,
              bool parallel) {
  // offset is built once per call. For qubits {3, 0}, local index 1 sets bit 0 (offset 1), and
  // local index 2 sets bit 3 (offset 8).
  const std::size_t k = qubits.size();
  const std::uint64_t dim = std::uint64_t{1} << k;
  // offset[i]: the global bits of local index i (qubits[0] is the most significant local bit).
  std::vector<std::uint64_t> offset(dim, 0);
  for (std::uint64_t i = 0; i < dim; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      if ((i >> (k - 1 - j)) & 1) offset[i] |= std::uint64_t{1} << qubits[j];
    }
  }
  // Ascending order makes each insert_zero land at its true position, as in apply_2q.
  std::vector<std::uint64_t> sorted(qubits.begin(), qubits.end());
  std::sort(sorted.begin(), sorted.end());
  chunked(std::uint64_t{1} << (nbits - k), parallel, [&](std::uint64_t begin, std::uint64_t end) {
    // Each chunk has its own scratch vector, and all of a group's amplitudes are read before any
    // is written.
    std::vector<cdouble> v(dim);
    for (std::uint64_t c = begin; c < end; ++c) {
      std::uint64_t base = c;
      for (auto b : sorted) base = insert_zero(base, b);
      for (std::uint64_t i = 0; i < dim; ++i) v[i] = a[base | offset[i]];
      for (std::uint64_t r = 0; r < dim; ++r) {
        cdouble acc(0.0, 0.0);
        for (std::uint64_t i = 0; i < dim; ++i) acc += mul(m[r * dim + i], v[i]);
        a[base | offset[r]] = acc;
      }
    }
  });
}

}  // namespace ov_ir::kernels
