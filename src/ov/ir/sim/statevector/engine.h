// The statevector engine: the simulate entry points and the device queries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov/common/memory.h"
#include "ov/ir/circuit/dag.h"

namespace ov_ir {

// From this many qubits on, every kernel runs on the worker pool (2^19 amplitudes, 8 MiB).
inline constexpr std::uint64_t kParallelQubits = 19;
// 2^60 amplitudes cannot be addressed in bytes; refused before any work.
inline constexpr std::uint64_t kMaxStatevectorQubits = 60;

// The final state from |0...0>, LSB order (qubit q = bit q of the index), 64-byte aligned.
ov::AlignedBuffer<cdouble> simulate(const QuantumDAG& dag);
// The same state with the index bits reversed (qubit 0 the most significant bit).
ov::AlignedBuffer<cdouble> simulate_msb(const QuantumDAG& dag);
// Reorders 2^nbits amplitudes in place so that amplitude i moves to the index with the bits of
// i reversed; simulate_msb's one pass over the state after simulate.
void reverse_index_bits(cdouble* amps, unsigned nbits, bool parallel);
// "cpu" simulates; anything else is a RuntimeError (there is no GPU back end in this build).
ov::AlignedBuffer<cdouble> simulate_on(const QuantumDAG& dag, std::string_view device);

bool gpu_available();
std::string gpu_diagnose();

}  // namespace ov_ir
