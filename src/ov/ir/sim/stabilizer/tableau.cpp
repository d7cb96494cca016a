// Tableau updates, measurement, sampling and Pauli expectation values.
#include "ov/ir/sim/stabilizer/tableau.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/ir/sim/counts.h"
#include "ov/ir/sim/rng.h"
#include "ov/ir/sim/stabilizer/forms.h"
#include "ov/ir/sim/stabilizer/sampler.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;

// Qubit j is bit j & 63 of word j >> 6 of a row.
inline bool bit(const u64* row, u64 j) { return (row[j >> 6] >> (j & 63)) & 1; }
inline void flip(u64* row, u64 j) { row[j >> 6] ^= u64{1} << (j & 63); }
inline void set_bit(u64* row, u64 j, bool v) {
  const u64 m = u64{1} << (j & 63);
  row[j >> 6] = v ? (row[j >> 6] | m) : (row[j >> 6] & ~m);
}

// thread_local: each thread seeds one generator from the OS once and then only advances it.
// Unseeded samples therefore need no shared state and get a fresh base on every call.
std::uint64_t entropy_base() {
  thread_local ChaChaRng generator = ChaChaRng::from_entropy();
  return generator.next_u64();
}

}  // namespace

// Returns the exponent of i, mod 4, from multiplying row (x1, z1) into row (x2, z2), added up
// qubit by qubit. p marks qubits that contribute +1 (Y·Z, X·Y, Z·X), and m marks those that
// contribute −1.
unsigned rowsum_phase(const u64* x1, const u64* z1, const u64* x2, const u64* z2, u64 words,
                      u64 n) {
  u64 plus = 0, minus = 0;
  for (u64 w = 0; w < words; ++w) {
    const u64 a = x1[w], b = z1[w], c = x2[w], d = z2[w];
    u64 p = (a & b & d & ~c) | (a & ~b & d & c) | (~a & b & c & ~d);
    u64 m = (a & b & c & ~d) | (a & ~b & d & ~c) | (~a & b & c & d);
    // Masks the unused high bits of the last word so they cannot add to either count.
    if (w == words - 1 && (n & 63) != 0) {
      const u64 live = (u64{1} << (n & 63)) - 1;
      p &= live;
      m &= live;
    }
    plus += static_cast<u64>(std::popcount(p));
    minus += static_cast<u64>(std::popcount(m));
  }
  // Computes plus − minus mod 4 without going negative. Example: plus 1, minus 2 gives 1 + 6 = 7,
  // and 7 & 3 = 3, which is −1 mod 4.
  return static_cast<unsigned>((plus + 3 * minus) & 3);
}

// Rows 0..n-1 are destabilizers and start as X_i; rows n..2n-1 are stabilizers and start as Z_i,
// giving |0…0>. Each row holds w_ words of x bits and w_ words of z bits, and r_ holds one sign
// per row.
StabilizerTableau::StabilizerTableau(u64 n) : n_(n), w_((n + 63) / 64) {
  // The size check runs before x_, z_ and r_ are allocated.
  OV_REQUIRE(n <= kMaxTableauQubits, "Tableau supports n ≤ 1024");
  x_.assign(2 * n * w_, 0);
  z_.assign(2 * n * w_, 0);
  r_.assign(2 * n, 0);
  for (u64 i = 0; i < n; ++i) {
    flip(xrow(i), i);
    flip(zrow(n + i), i);
  }
}

// H swaps the x and z bits of qubit a in every row. The sign flips where the row has Y on a, that
// is, where both bits are set.
void StabilizerTableau::h(u64 a) {
  for (u64 i = 0; i < 2 * n_; ++i) {
    u64* x = xrow(i);
    u64* z = zrow(i);
    const bool xa = bit(x, a), za = bit(z, a);
    r_[i] ^= xa & za;
    set_bit(x, a, za);
    set_bit(z, a, xa);
  }
}

// S maps X to Y and Y to −X: z gains x, and the sign flips on Y.
void StabilizerTableau::s(u64 a) {
  for (u64 i = 0; i < 2 * n_; ++i) {
    const bool xa = bit(xrow(i), a), za = bit(zrow(i), a);
    r_[i] ^= xa & za;
    if (xa) flip(zrow(i), a);
  }
}

// X flips the sign of rows with Z or Y on a. y_gate flips rows with X or Z on a (x xor z), and
// z_gate flips rows with X or Y on a.
void StabilizerTableau::x_gate(u64 a) {
  for (u64 i = 0; i < 2 * n_; ++i) r_[i] ^= bit(zrow(i), a);
}

void StabilizerTableau::y_gate(u64 a) {
  for (u64 i = 0; i < 2 * n_; ++i) r_[i] ^= bit(xrow(i), a) ^ bit(zrow(i), a);
}

void StabilizerTableau::z_gate(u64 a) {
  for (u64 i = 0; i < 2 * n_; ++i) r_[i] ^= bit(xrow(i), a);
}

// The CNOT update: x_b ^= x_a and z_a ^= z_b. The sign flips when x_a and z_b are set and x_b xor
// z_a is 0. All four bits are read before either flip.
void StabilizerTableau::cnot(u64 a, u64 b) {
  for (u64 i = 0; i < 2 * n_; ++i) {
    u64* x = xrow(i);
    u64* z = zrow(i);
    const bool xa = bit(x, a), xb = bit(x, b), za = bit(z, a), zb = bit(z, b);
    r_[i] ^= xa & zb & (xb ^ za ^ 1);
    if (xa) flip(x, b);
    if (zb) flip(z, a);
  }
}

// S^3 (that is, S†) on the target, then CNOT, then S turns CNOT into CY.
void StabilizerTableau::cy(u64 a, u64 b) {
  s(b);
  s(b);
  s(b);
  cnot(a, b);
  s(b);
}

// Swap only exchanges the two qubits' columns; signs are unchanged.
void StabilizerTableau::swap(u64 a, u64 b) {
  for (u64 i = 0; i < 2 * n_; ++i) {
    u64* x = xrow(i);
    u64* z = zrow(i);
    const bool xa = bit(x, a), xb = bit(x, b), za = bit(z, a), zb = bit(z, b);
    set_bit(x, a, xb);
    set_bit(x, b, xa);
    set_bit(z, a, zb);
    set_bit(z, b, za);
  }
}

namespace {

// None marks names that are accepted but leave the tableau unchanged (ID, RESET, BARRIER,
// MEASURE).
enum class Gate { H, S, Sdg, X, Y, Z, SX, SXdg, CX, CZ, CY, Swap, None };

struct GateName {
  std::string_view name;
  Gate gate;
  unsigned qubits;
};

// Names must match exactly, in upper case. The lookup scans all 17 entries, and CX and CNOT both
// map to Gate::CX.
constexpr GateName kGates[] = {
    {"H", Gate::H, 1},          {"S", Gate::S, 1},          {"SDG", Gate::Sdg, 1},
    {"X", Gate::X, 1},          {"Y", Gate::Y, 1},          {"Z", Gate::Z, 1},
    {"SX", Gate::SX, 1},        {"SXDG", Gate::SXdg, 1},    {"CX", Gate::CX, 2},
    {"CNOT", Gate::CX, 2},      {"CZ", Gate::CZ, 2},        {"CY", Gate::CY, 2},
    {"SWAP", Gate::Swap, 2},    {"ID", Gate::None, 0},      {"RESET", Gate::None, 0},
    {"BARRIER", Gate::None, 0}, {"MEASURE", Gate::None, 0},
};

}  // namespace

void StabilizerTableau::apply_gate(std::string_view name, std::span<const u64> qubits) {
  const GateName* g = nullptr;
  for (const auto& e : kGates) {
    if (e.name == name) g = &e;
  }
  if (g == nullptr) throw ov::ValueError(fmt::format("Unsupported gate: {}", name));
  // Qubits past the gate's count are ignored, and too few is an internal failure. An unknown name,
  // an out-of-range qubit or a repeated qubit is a ValueError. All checks come before any change,
  // so a rejected gate leaves the tableau as it was.
  OV_REQUIRE(qubits.size() >= g->qubits, "{} needs {} qubit(s), got {}", name, g->qubits,
             qubits.size());
  for (unsigned k = 0; k < g->qubits; ++k) {
    if (qubits[k] >= n_) {
      throw ov::ValueError(
          fmt::format("{}: qubit {} is outside the tableau's {} qubits", name, qubits[k], n_));
    }
  }
  if (g->qubits == 2 && qubits[0] == qubits[1]) {
    throw ov::ValueError(fmt::format(
        "{}: a two-qubit gate needs two different qubits, got {} twice", name, qubits[0]));
  }
  // Zero-qubit gates never read a or b, so both default to 0.
  const u64 a = g->qubits > 0 ? qubits[0] : 0, b = g->qubits > 1 ? qubits[1] : 0;
  switch (g->gate) {
    case Gate::H:
      return h(a);
    case Gate::S:
      return s(a);
    case Gate::Sdg:
      // S† applied as S^3.
      s(a);
      s(a);
      return s(a);
    case Gate::X:
      return x_gate(a);
    case Gate::Y:
      return y_gate(a);
    case Gate::Z:
      return z_gate(a);
    case Gate::SX:
      // SX applied as H S H, and SX† below as H S^3 H.
      h(a);
      s(a);
      return h(a);
    case Gate::SXdg:
      h(a);
      s(a);
      s(a);
      s(a);
      return h(a);
    case Gate::CX:
      return cnot(a, b);
    case Gate::CZ:
      // CZ applied as H on the target, then CNOT, then H again.
      h(b);
      cnot(a, b);
      return h(b);
    case Gate::CY:
      return cy(a, b);
    case Gate::Swap:
      return swap(a, b);
    case Gate::None:
      return;
  }
}

StabilizerTableau StabilizerTableau::from_gate_list(
    u64 n, const std::vector<std::pair<std::string, std::vector<u64>>>& gates) {
  StabilizerTableau t(n);
  for (std::size_t i = 0; i < gates.size(); ++i) {
    // Checks for an interrupt once every 256 gates, starting with the first.
    if ((i & 0xFF) == 0) ov::interrupt_point();
    t.apply_gate(gates[i].first, gates[i].second);
  }
  return t;
}

// Multiplies row k into row h. For rows that commute, e is even, and e of 2 or more means a −1
// sign. Example: r_h = 1, r_k = 0, phase 2 gives 2 + 0 + 2 = 4, and 4 & 3 = 0, so the sign becomes
// +.
void StabilizerTableau::rowsum(u64 h, u64 k) {
  const unsigned phase = rowsum_phase(xrow(k), zrow(k), xrow(h), zrow(h), w_, n_);
  const unsigned e = (2 * r_[h] + 2 * r_[k] + phase) & 3;
  r_[h] = e >= 2;
  u64* xh = xrow(h);
  u64* zh = zrow(h);
  const u64* xk = xrow(k);
  const u64* zk = zrow(k);
  for (u64 w = 0; w < w_; ++w) {
    xh[w] ^= xk[w];
    zh[w] ^= zk[w];
  }
}

// Measures qubit a in Z. p is the first stabilizer with an x bit on a, meaning it anticommutes
// with Z_a, and its presence makes the outcome random. draw() is called only in that case, so
// deterministic outcomes use up no draws.
template <typename Draw>
bool StabilizerTableau::measure(u64 a, Draw&& draw) {
  u64 p = 2 * n_;
  for (u64 i = n_; i < 2 * n_; ++i) {
    if (bit(xrow(i), a)) {
      p = i;
      break;
    }
  }
  if (p < 2 * n_) {
    for (u64 i = 0; i < 2 * n_; ++i) {
      if (i != p && bit(xrow(i), a)) rowsum(i, p);
    }
    // The old stabilizer p moves into destabilizer p − n, and row p becomes ±Z_a with the drawn
    // sign.
    std::memcpy(xrow(p - n_), xrow(p), w_ * sizeof(u64));
    std::memcpy(zrow(p - n_), zrow(p), w_ * sizeof(u64));
    r_[p - n_] = r_[p];
    std::fill(xrow(p), xrow(p) + w_, 0);
    std::fill(zrow(p), zrow(p) + w_, 0);
    flip(zrow(p), a);
    const bool outcome = draw();
    r_[p] = outcome;
    return outcome;
  }
  // Deterministic case: ±Z_a is the product of the stabilizers n + i whose destabilizers i have an
  // x bit on a. The product is built in sx/sz while its phase collects in e, and e ≥ 2 means
  // outcome 1.
  std::vector<u64> sx(w_, 0), sz(w_, 0);
  unsigned e = 0;
  for (u64 i = 0; i < n_; ++i) {
    if (!bit(xrow(i), a)) continue;
    const u64 k = n_ + i;
    e = (e + 2 * r_[k] + rowsum_phase(xrow(k), zrow(k), sx.data(), sz.data(), w_, n_)) & 3;
    for (u64 w = 0; w < w_; ++w) {
      sx[w] ^= xrow(k)[w];
      sz[w] ^= zrow(k)[w];
    }
  }
  return e >= 2;
}

// Runs a separate copy of the tableau for each shot, with shot s seeded base + s. Keys use the
// packed layout of sample_batch (qubit a at bit a & 7 of byte a >> 3), so unpack_counts reads
// both.
std::unordered_map<std::string, u64> StabilizerTableau::sample_by_cloning(u64 shots, u64 base,
                                                                          KeyOrder order) const {
  // Ceiling division: 257 shots make 2 batches.
  const u64 batches = shots / kShotsPerBatch + (shots % kShotsPerBatch != 0);
  return unpack_counts(
      count_by_blocks(batches, bytes_per_outcome(n_), [&](u64 b, Counts& out) {
        std::string key((n_ + 7) / 8, '\0');
        const u64 first = b * kShotsPerBatch;
        for (u64 s = first; s < std::min(shots, first + kShotsPerBatch); ++s) {
          // The key is cleared before each shot because bits are only ever set, never cleared.
          std::fill(key.begin(), key.end(), '\0');
          StabilizerTableau clone = *this;
          ChaChaRng rng(base + s);
          for (u64 a = 0; a < n_; ++a) {
            if (clone.measure(a, [&] { return rng.next_bit(); })) key[a >> 3] |= char(1 << (a & 7));
          }
          ++out[key];
        }
      }),
      n_, order);
}

std::unordered_map<std::string, u64> StabilizerTableau::sample(u64 shots, std::optional<u64> seed,
                                                               KeyOrder order) const {
  // With zero shots, no seed is drawn and no forms are built.
  if (shots == 0) return {};
  // Without a seed, the thread's entropy generator supplies the base, and shot s then uses seed
  // base + s.
  const u64 base = seed ? *seed : entropy_base();
  // The outcome forms are computed once; every batch only reads them.
  const OutcomeForms forms = outcome_forms(*this);
  const u64 batches = shots / kShotsPerBatch + (shots % kShotsPerBatch != 0);
  return unpack_counts(
      count_by_blocks(batches, bytes_per_outcome(n_), [&](u64 b, Counts& out) {
        const u64 first = b * kShotsPerBatch;
        // The last batch may be short: shots − first < 256.
        sample_batch(forms, base + first, std::min(kShotsPerBatch, shots - first), out);
      }),
      n_, order);
}

// Only bit 0 of each px and pz byte is read. The result is ±1 or 0, given by the stabilizers.
double StabilizerTableau::pauli_expval(std::span<const std::uint8_t> px,
                                       std::span<const std::uint8_t> pz) const {
  OV_REQUIRE(px.size() == n_ && pz.size() == n_,
             "Pauli string of lengths {} and {} for a tableau of {} qubits", px.size(), pz.size(),
             n_);
  // With no qubits, the empty Pauli string has expectation 1.
  if (n_ == 0) return 1.0;
  std::vector<u64> px_bits(w_, 0), pz_bits(w_, 0);
  for (u64 j = 0; j < n_; ++j) {
    if (px[j] & 1) flip(px_bits.data(), j);
    if (pz[j] & 1) flip(pz_bits.data(), j);
  }
  // Tests the parity of the symplectic product of row i with the Pauli; an odd count means they
  // anticommute.
  auto anticommutes = [&](u64 i) {
    u64 parity = 0;
    for (u64 w = 0; w < w_; ++w) parity ^= (xrow(i)[w] & pz_bits[w]) ^ (zrow(i)[w] & px_bits[w]);
    return (std::popcount(parity) & 1) != 0;
  };
  // If any stabilizer anticommutes with the Pauli, the outcome is random and the expectation is 0.
  for (u64 i = n_; i < 2 * n_; ++i) {
    if (anticommutes(i)) return 0.0;
  }
  // Exponents of i for the factor product acc * row (rows: acc's factor, columns: row's), with
  // factors indexed I = 0, X = 1, Y = 2, Z = 3.
  static constexpr unsigned kPhase[4][4] = {{0, 0, 0, 0}, {0, 0, 3, 1}, {0, 1, 0, 3}, {0, 3, 1, 0}};
  std::vector<u64> ax(w_, 0), az(w_, 0);
  unsigned f = 0;
  // Otherwise the Pauli equals ± the product of the stabilizers n + k whose destabilizers k
  // anticommute with it. That product builds up in ax/az, with its sign and per-qubit phases
  // collected in f as powers of i.
  for (u64 k = 0; k < n_; ++k) {
    if (!anticommutes(k)) continue;
    const u64 row = n_ + k;
    unsigned sum = 2 * r_[row];
    for (u64 j = 0; j < n_; ++j) {
      const unsigned acc = (bit(ax.data(), j) ? 1u : 0u) | (bit(az.data(), j) ? 2u : 0u);
      const unsigned fac = (bit(xrow(row), j) ? 1u : 0u) | (bit(zrow(row), j) ? 2u : 0u);
      // (x, z) -> I, X, Z, Y as 0, 1, 2, 3 above; the table is indexed I, X, Y, Z.
      static constexpr unsigned kIndex[4] = {0, 1, 3, 2};
      sum += kPhase[kIndex[acc]][kIndex[fac]];
    }
    f = (f + sum) & 3;
    for (u64 w = 0; w < w_; ++w) {
      ax[w] ^= xrow(row)[w];
      az[w] ^= zrow(row)[w];
    }
  }
  // f of 0 gives +1 and f of 2 gives −1; an odd (imaginary) phase gives 0.
  if (f == 0) return 1.0;
  if (f == 2) return -1.0;
  return 0.0;
}

// Returns one byte per bit, row-major: row i, qubit j sits at i * n + j for both x and z.
StabilizerTableau::Raw StabilizerTableau::to_raw() const {
  Raw raw;
  raw.x.resize(2 * n_ * n_);
  raw.z.resize(2 * n_ * n_);
  raw.r.assign(r_.begin(), r_.end());
  for (u64 i = 0; i < 2 * n_; ++i) {
    for (u64 j = 0; j < n_; ++j) {
      raw.x[i * n_ + j] = bit(xrow(i), j);
      raw.z[i * n_ + j] = bit(zrow(i), j);
    }
  }
  return raw;
}

}  // namespace ov_ir
