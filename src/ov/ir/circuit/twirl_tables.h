// The Pauli twirling tables: for each of 14 rows, the Paulis before and after a CX or CZ
// (before on q0, before on q1, after on q0, after on q1) with after·G·before = G up to phase.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ov/ir/circuit/op_type.h"

namespace ov_ir::twirl {

// Pauli codes: 0 = I (no gate), 1 = X, 2 = Z, 3 = Y. The tables are written in this order.
using Row = std::uint8_t[4];
inline constexpr std::uint8_t kRows = 14;

inline constexpr Row kCxTable[kRows] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 2, 2, 2}, {0, 3, 2, 3},
                                        {1, 0, 1, 1}, {1, 1, 1, 0}, {1, 3, 3, 2}, {2, 0, 2, 0},
                                        {2, 1, 2, 1}, {2, 2, 0, 2}, {2, 3, 0, 3}, {3, 0, 3, 1},
                                        {3, 1, 3, 0}, {3, 2, 1, 3}};
inline constexpr Row kCzTable[kRows] = {{0, 0, 0, 0}, {0, 1, 2, 1}, {0, 2, 0, 2}, {0, 3, 2, 3},
                                        {1, 0, 1, 2}, {1, 1, 3, 3}, {1, 2, 1, 0}, {2, 0, 2, 0},
                                        {2, 1, 0, 1}, {2, 2, 2, 2}, {2, 3, 0, 3}, {3, 0, 3, 2},
                                        {3, 2, 3, 0}, {3, 3, 1, 1}};

inline constexpr std::string_view kPauliNames[4] = {"", "X", "Z", "Y"};
inline constexpr OpKind kPauliKinds[4] = {OpKind::Id, OpKind::X, OpKind::Z, OpKind::Y};

// Calls emit(code, which) for the non-I Paulis of a row around the gate, in order: before on
// q0, before on q1, then gate() itself, then after on q0, after on q1 (which = 0 or 1).
template <typename Pauli, typename Gate>
void sandwich(const Row& row, Pauli&& emit, Gate&& gate) {
  if (row[0]) emit(row[0], 0);
  if (row[1]) emit(row[1], 1);
  gate();
  if (row[2]) emit(row[2], 0);
  if (row[3]) emit(row[3], 1);
}

}  // namespace ov_ir::twirl
