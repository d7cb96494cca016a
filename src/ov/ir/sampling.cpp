// Sampling from the cumulative distribution and Pauli expectation values by bit masks.
#include "ov/ir/sampling.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "ov/common/errors.h"
#include "ov/common/memory.h"
#include "ov/ir/rng.h"
#include "ov/ir/statevector.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;

std::string bitstring(u64 index, unsigned n_bits) {
  std::string s(n_bits, '0');
  for (unsigned b = 0; b < n_bits; ++b) {
    if ((index >> b) & 1) s[n_bits - 1 - b] = '1';
  }
  return s;
}

}  // namespace

Counts sample_counts(std::span<const cdouble> amps, unsigned n_bits, u64 shots, u64 seed) {
  Counts counts;
  if (shots == 0 || amps.empty()) return counts;
  const u64 n = amps.size();
  ov::AlignedBuffer<double> cumulative(n + 1, "The sampling table");
  double total = 0.0;
  cumulative[0] = 0.0;
  for (u64 i = 0; i < n; ++i) {
    total += amps[i].real() * amps[i].real() + amps[i].imag() * amps[i].imag();
    cumulative[i + 1] = total;
  }
  // Counting by index first keeps string building out of the per-shot loop.
  std::unordered_map<u64, u64> by_index;
  ChaChaRng rng(seed);
  const double* first = cumulative.data();
  const double* last = first + n + 1;
  for (u64 s = 0; s < shots; ++s) {
    const double r = static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53 * total;
    // The largest i with F_i <= r; r == total after rounding lands past the end, hence the clamp.
    const u64 i = static_cast<u64>(std::upper_bound(first, last, r) - first) - 1;
    ++by_index[std::min(i, n - 1)];
  }
  counts.reserve(by_index.size());
  for (const auto& [index, count] : by_index) counts.emplace(bitstring(index, n_bits), count);
  return counts;
}

PauliMasks pauli_masks(std::span<const std::uint8_t> pauli, u64 size) {
  PauliMasks p;
  for (std::size_t q = 0; q < pauli.size(); ++q) {
    const std::uint8_t e = pauli[q];
    if (e != 1 && e != 2 && e != 3) continue;
    const bool inside = q < 64 && (u64{1} << q) < size;
    if (e == 3) {
      if (inside) p.sign |= u64{1} << q;
      continue;
    }
    if (!inside) {
      throw ov::ValueError(
          fmt::format("Pauli string has {} on qubit {}, but the state has only {} qubit(s)",
                      e == 1 ? 'X' : 'Y', q, std::bit_width(size) - 1));
    }
    p.flip |= u64{1} << q;
    if (e == 2) {
      p.sign |= u64{1} << q;
      ++p.n_y;
    }
  }
  return p;
}

cdouble pauli_expectation(std::span<const cdouble> amps, const PauliMasks& p) {
  // Sum over l of (-1)^popcount(l & sign) conj(psi[l ^ flip]) psi[l]; the factor i^n_y is
  // common to every term and applied once at the end.
  double re = 0.0, im = 0.0;
  const u64 n = amps.size();
  for (u64 l = 0; l < n; ++l) {
    const cdouble a = amps[l ^ p.flip], b = amps[l];
    const double tr = a.real() * b.real() + a.imag() * b.imag();
    const double ti = a.real() * b.imag() - a.imag() * b.real();
    if (std::popcount(l & p.sign) & 1) {
      re -= tr;
      im -= ti;
    } else {
      re += tr;
      im += ti;
    }
  }
  switch (p.n_y % 4) {
    case 1:
      return {-im, re};
    case 2:
      return {-re, -im};
    case 3:
      return {im, -re};
    default:
      return {re, im};
  }
}

std::vector<double> simulate_pauli_expval_batch(
    const QuantumDAG& dag, const std::vector<std::vector<std::uint8_t>>& paulis) {
  const u64 n = dag.n_qubits();
  // A circuit too wide to simulate fails as simulate does, before the strings are judged.
  if (n >= kMaxStatevectorQubits) (void)simulate(dag);
  std::vector<PauliMasks> masks;
  masks.reserve(paulis.size());
  // Bad strings are refused before the simulation runs.
  for (const auto& s : paulis) masks.push_back(pauli_masks(s, u64{1} << n));
  const auto sv = simulate(dag);
  std::vector<double> out;
  out.reserve(masks.size());
  for (const auto& m : masks) out.push_back(pauli_expectation({sv.data(), sv.size()}, m).real());
  return out;
}

Counts simulate_and_sample(const QuantumDAG& dag, u64 shots, u64 seed) {
  const auto sv = simulate(dag);
  return sample_counts({sv.data(), sv.size()}, static_cast<unsigned>(dag.n_qubits()), shots, seed);
}

double hamiltonian_expval(std::span<const cdouble> sv, const std::vector<PauliTerm>& terms) {
  if (!std::has_single_bit(sv.size())) {
    throw ov::ValueError(
        fmt::format("The statevector length must be a power of two, got {}", sv.size()));
  }
  std::vector<PauliMasks> masks;
  masks.reserve(terms.size());
  for (const auto& t : terms) masks.push_back(pauli_masks(t.pauli, sv.size()));
  double total = 0.0;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    total += (terms[k].coefficient * pauli_expectation(sv, masks[k])).real();
  }
  return total;
}

}  // namespace ov_ir
