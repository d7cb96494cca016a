// Pauli strings reduced to bit masks.
#include "ov/ir/sim/pauli.h"

#include <fmt/format.h>

#include <bit>

#include "ov/common/errors.h"

namespace ov_ir {

using u64 = std::uint64_t;

namespace {

// "IXYZ"[code] picks the letter. Both callers reach this only with codes 1 to 3.
[[noreturn]] void outside(std::uint8_t code, std::size_t qubit, u64 n_qubits) {
  throw ov::ValueError(fmt::format("Pauli string has {} on qubit {}, but the state has only {} "
                                   "qubit(s)",
                                   "IXYZ"[code], qubit, n_qubits));
}

}  // namespace

void require_paulis_within(std::span<const PauliTerm> terms, u64 n_qubits) {
  for (const PauliTerm& t : terms) {
    // Only entries at or past n_qubits are scanned. Bytes 0 and above 3 there are padding, and the
    // first X, Y or Z found throws.
    for (std::size_t q = n_qubits; q < t.pauli.size(); ++q) {
      if (t.pauli[q] >= 1 && t.pauli[q] <= 3) outside(t.pauli[q], q, n_qubits);
    }
  }
}

PauliMasks pauli_masks(std::span<const std::uint8_t> pauli, u64 size) {
  PauliMasks p;
  for (std::size_t q = 0; q < pauli.size(); ++q) {
    const std::uint8_t e = pauli[q];
    if (e != 1 && e != 2 && e != 3) continue;
    // q < 64 guards the shift. With size 8 (3 qubits), qubit 3 is outside because 8 < 8 fails.
    const bool inside = q < 64 && (u64{1} << q) < size;
    // Z only adds a sign, so past the state it is dropped instead of raising.
    if (e == 3) {
      if (inside) p.sign |= u64{1} << q;
      continue;
    }
    // bit_width(size) - 1 turns a power-of-two size back into a qubit count, for example 8 into 3.
    if (!inside) outside(e, q, static_cast<u64>(std::bit_width(size) - 1));
    p.flip |= u64{1} << q;
    if (e == 2) {
      p.sign |= u64{1} << q;
      ++p.n_y;
    }
  }
  return p;
}

}  // namespace ov_ir
