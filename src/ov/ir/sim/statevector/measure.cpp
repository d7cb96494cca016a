// Pauli expectation values, Hamiltonians and sampling on statevectors.
#include "ov/ir/sim/statevector/measure.h"

#include <fmt/format.h>

#include <bit>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"
#include "ov/ir/sim/statevector/engine.h"

namespace ov_ir {

using u64 = std::uint64_t;

ov::ComplexSum pauli_block_sum(const cdouble* mine, u64 mine_base, const cdouble* partner,
                               u64 partner_base, u64 begin, u64 end, const PauliMasks& p) {
  ov::ComplexSum s;
  for (u64 l = begin; l < end; ++l) {
    const cdouble a = partner[(l ^ p.flip) - partner_base], b = mine[l - mine_base];
    const double tr = a.real() * b.real() + a.imag() * b.imag();
    const double ti = a.real() * b.imag() - a.imag() * b.real();
    if (std::popcount(l & p.sign) & 1) {
      s.re -= tr;
      s.im -= ti;
    } else {
      s.re += tr;
      s.im += ti;
    }
  }
  return s;
}

cdouble pauli_value(const ov::ComplexSum& total, const PauliMasks& p) {
  const double re = total.re, im = total.im;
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

cdouble pauli_expectation(std::span<const cdouble> amps, const PauliMasks& p) {
  // Sum over l of (-1)^popcount(l & sign) conj(psi[l ^ flip]) psi[l]; the factor i^n_y is
  // common to every term and applied once at the end.
  auto block = [&](std::int64_t begin, std::int64_t end) {
    ov::interrupt_point();  // a single term over a wide state takes long
    return pauli_block_sum(amps.data(), 0, amps.data(), 0, static_cast<u64>(begin),
                           static_cast<u64>(end), p);
  };
  const auto n = static_cast<std::int64_t>(amps.size());
  const ov::ComplexSum total = amps.size() >= (u64{1} << kParallelQubits)
                                   ? ov::parallel_reduce(n, kReduceBlock, ov::ComplexSum{}, block)
                                   : ov::serial_reduce(n, kReduceBlock, ov::ComplexSum{}, block);
  return pauli_value(total, p);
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
  for (const auto& m : masks) {
    ov::interrupt_point();  // many strings over a narrow state take long too
    out.push_back(pauli_expectation({sv.data(), sv.size()}, m).real());
  }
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
    ov::interrupt_point();
    total += (terms[k].coefficient * pauli_expectation(sv, masks[k])).real();
  }
  return total;
}

}  // namespace ov_ir
