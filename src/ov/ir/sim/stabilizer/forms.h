// What a shot of the tableau's measurement is made of: each qubit's outcome as an affine form
// over GF(2) of the shot's random outcomes, found by measuring every qubit once.
#pragma once

#include <cstdint>
#include <vector>

#include "ov/ir/sim/stabilizer/tableau.h"

namespace ov_ir {

// Measuring qubits 0 .. n-1 in order draws `draws` random outcomes (draw j the j-th random
// measurement, taking the j-th 32-bit word of the shot's stream); qubit a's outcome is then
// constant[a] XOR the draws terms[start[a]] .. terms[start[a + 1] - 1].
struct OutcomeForms {
  std::uint64_t n = 0;
  std::uint64_t draws = 0;
  std::vector<std::uint8_t> constant;
  std::vector<std::uint64_t> start;
  std::vector<std::uint32_t> terms;
};

OutcomeForms outcome_forms(const StabilizerTableau& tableau);

}  // namespace ov_ir
