// The tableau's shots, 256 at a time: the outcome forms evaluated across shots, one bit lane per
// shot, and the outcomes packed into keys.
#pragma once

#include <cstdint>

#include "ov/ir/sim/counts.h"
#include "ov/ir/sim/stabilizer/forms.h"

namespace ov_ir {

inline constexpr std::uint64_t kShotsPerBatch = 256;

// What one distinct outcome of n qubits may cost, from its packed key here to its string in
// the caller's dictionary.
inline std::uint64_t bytes_per_outcome(std::uint64_t n) { return (n + 7) / 8 + 2 * n + 200; }

// Shots first_seed .. first_seed + count - 1 (count <= kShotsPerBatch, shot s drawing from the
// generator seeded s): each shot's outcome bits, packed eight to a byte (qubit j at bit j % 8 of
// byte j / 8), counted into `out`.
void sample_batch(const OutcomeForms& forms, std::uint64_t first_seed, std::uint64_t count,
                  Counts& out);

// The same counts keyed by strings of n characters '0' and '1', qubit 0 first or last.
Counts unpack_counts(Counts packed, std::uint64_t n, KeyOrder order);

}  // namespace ov_ir
