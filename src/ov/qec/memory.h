// Memory experiments as noisy circuits in the common text format: a code's data qubits
// prepared in one basis, `rounds` rounds of syndrome extraction through its ancillas, the
// data measured in the same basis, with detectors comparing each check with its previous
// value and the logical of that basis as observable 0.
#pragma once

#include <cstdint>
#include <string>

#include "ov/qec/codes.h"

namespace ov_qec {

// The four usual parameters of circuit-level noise.
struct CircuitNoise {
  double after_clifford_depolarization = 0.0;     // DEPOLARIZE1/2 after each H and CX
  double before_round_data_depolarization = 0.0;  // DEPOLARIZE1 on the data at each round
  double before_measure_flip_probability = 0.0;   // X_ERROR (Z_ERROR for MX) before measuring
  double after_reset_flip_probability = 0.0;      // X_ERROR (Z_ERROR for RX) after resetting
};

// The repetition code and the rotated surface code. ValueError for another code, rounds 0 or
// a probability outside what its channel takes.
std::string memory_circuit(const QECCode& code, Basis basis, std::uint64_t rounds,
                           const CircuitNoise& noise);

}  // namespace ov_qec
