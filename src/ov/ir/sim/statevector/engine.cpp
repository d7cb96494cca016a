// Statevector engine: the entry points that build, evolve and return a state.
#include "ov/ir/sim/statevector/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "ov/common/errors.h"
#include "ov/common/parallel.h"
#include "ov/ir/sim/fusion.h"
#include "ov/ir/sim/dense/sweep.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;

void zero_fill(cdouble* a, u64 count, bool parallel) {
  const u64 chunk = u64{1} << 16;
  if (!parallel || count <= chunk) {
    std::memset(static_cast<void*>(a), 0, count * sizeof(cdouble));
    return;
  }
  // Parallel first touch also spreads the pages over the workers that will use them.
  ov::parallel_for(0, static_cast<std::int64_t>(count / chunk), [&](std::int64_t c) {
    std::memset(static_cast<void*>(a + static_cast<u64>(c) * chunk), 0, chunk * sizeof(cdouble));
  });
}

u64 reverse_bits(u64 i, unsigned nbits) {
  u64 r = 0;
  for (unsigned b = 0; b < nbits; ++b) r |= ((i >> b) & 1) << (nbits - 1 - b);
  return r;
}

}  // namespace

ov::AlignedBuffer<cdouble> simulate(const QuantumDAG& dag) {
  const u64 n = dag.n_qubits();
  OV_REQUIRE(n < kMaxStatevectorQubits,
             "Statevector simulation supports fewer than {} qubits, got {}", kMaxStatevectorQubits,
             n);
  // Fusion checks every operation first, so a bad circuit fails before the state is allocated.
  const FusedList list = fuse_gates(dag);
  ov::AlignedBuffer<cdouble> amps(u64{1} << n,
                                  fmt::format("The statevector of a {}-qubit circuit", n));
  const bool parallel = n >= kParallelQubits;
  zero_fill(amps.data(), amps.size(), parallel);
  amps[0] = 1.0;
  const auto nbits = static_cast<unsigned>(n);
  apply_fused_list(amps.data(), nbits, list, parallel, StartState::Zero);
  return amps;
}

ov::AlignedBuffer<cdouble> simulate_msb(const QuantumDAG& dag) {
  ov::AlignedBuffer<cdouble> amps = simulate(dag);
  const auto nbits = static_cast<unsigned>(dag.n_qubits());
  // Bit reversal is an involution: exchanging each pair once, in place, needs no second state.
  const u64 count = amps.size();
  const u64 chunk = u64{1} << 14;
  auto body = [&](std::int64_t c) {
    const u64 begin = static_cast<u64>(c) * chunk, end = std::min(count, begin + chunk);
    for (u64 i = begin; i < end; ++i) {
      const u64 r = reverse_bits(i, nbits);
      if (i < r) std::swap(amps[i], amps[r]);
    }
  };
  const auto chunks = static_cast<std::int64_t>((count + chunk - 1) / chunk);
  if (dag.n_qubits() >= kParallelQubits) {
    ov::parallel_for(0, chunks, body);
  } else {
    ov::serial_for(0, chunks, body);
  }
  return amps;
}

ov::AlignedBuffer<cdouble> simulate_on(const QuantumDAG& dag, std::string_view device) {
  if (device == "cpu") return simulate(dag);
  if (device == "gpu")
    throw ov::RuntimeError("GPU support not compiled. Rebuild with --features gpu");
  throw ov::RuntimeError(fmt::format("Unknown device '{}'. Use 'cpu' or 'gpu'.", device));
}

bool gpu_available() { return false; }

std::string gpu_diagnose() { return "GPU feature not compiled"; }

}  // namespace ov_ir
