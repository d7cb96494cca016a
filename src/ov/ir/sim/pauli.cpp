// Pauli strings reduced to bit masks.
#include "ov/ir/sim/pauli.h"

#include <fmt/format.h>

#include <bit>

#include "ov/common/errors.h"

namespace ov_ir {

using u64 = std::uint64_t;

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

}  // namespace ov_ir
