// Statevector engine: the entry points that build, evolve and return a state.
#include "ov/ir/sim/statevector/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"
#include "ov/ir/sim/dense/sweep.h"
#include "ov/ir/sim/fusion.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;

u64 reverse_bits(u64 i, unsigned nbits) {
  u64 r = 0;
  for (unsigned b = 0; b < nbits; ++b) r |= ((i >> b) & 1) << (nbits - 1 - b);
  return r;
}

// Bits at each end of an index that one block of the reversal covers: a block is 2^kEdgeBits
// runs of 2^kEdgeBits contiguous amplitudes (512 bytes each), 16 KiB in all, so it sits in L1
// while it is transposed.
constexpr unsigned kEdgeBits = 5;

}  // namespace

// An index is (high, middle, low) with `edge` bits at each end, and its reversal is
// (rev(low), rev(middle), rev(high)). So the 2^edge x 2^edge block of indices sharing a middle m
// lands, transposed and with both ends reversed, on the block of middle rev(m): each pair of
// blocks is read once into a small buffer and written back, a run of contiguous amplitudes at a
// time, instead of swapping amplitudes between two far-apart addresses one by one.
void reverse_index_bits(cdouble* amps, unsigned nbits, bool parallel) {
  const unsigned edge = std::min(kEdgeBits, nbits / 2), mid_bits = nbits - 2 * edge;
  const u64 side = u64{1} << edge, mids = u64{1} << mid_bits;
  const unsigned high_shift = edge + mid_bits;
  u64 rev_edge[u64{1} << kEdgeBits];
  for (u64 i = 0; i < side; ++i) rev_edge[i] = reverse_bits(i, edge);
  // Moves the block of middle `from` (saved in `block`) to its place in the block of `to`.
  auto place = [&](const cdouble* block, u64 to) {
    for (u64 r = 0; r < side; ++r) {
      cdouble* run = amps + ((r << high_shift) | (to << edge));
      const cdouble* column = block + rev_edge[r];  // low bits rev(r) of the source
      for (u64 c = 0; c < side; ++c) run[c] = column[rev_edge[c] << edge];
    }
  };
  auto save = [&](cdouble* block, u64 mid) {
    for (u64 h = 0; h < side; ++h) {
      std::memcpy(static_cast<void*>(block + (h << edge)),
                  amps + ((h << high_shift) | (mid << edge)), side * sizeof(cdouble));
    }
  };
  constexpr u64 kMidsPerTask = 64;
  auto task = [&](std::int64_t t) {
    alignas(64) cdouble a[u64{1} << (2 * kEdgeBits)], b[u64{1} << (2 * kEdgeBits)];
    const u64 first = static_cast<u64>(t) * kMidsPerTask,
              last = std::min(mids, first + kMidsPerTask);
    for (u64 m = first; m < last; ++m) {
      const u64 rm = reverse_bits(m, mid_bits);
      if (rm < m) continue;  // its pair was moved with rm
      save(a, m);
      if (rm != m) {
        save(b, rm);
        place(b, m);
      }
      place(a, rm);
    }
    ov::interrupt_point();
  };
  const auto tasks = static_cast<std::int64_t>((mids + kMidsPerTask - 1) / kMidsPerTask);
  if (parallel) {
    ov::parallel_for(0, tasks, task);
  } else {
    ov::serial_for(0, tasks, task);
  }
}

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
  ov::zero_fill(amps.data(), amps.size(), parallel);
  amps[0] = 1.0;
  const auto nbits = static_cast<unsigned>(n);
  apply_fused_list(amps.data(), nbits, list, parallel, StartState::Zero);
  return amps;
}

ov::AlignedBuffer<cdouble> simulate_msb(const QuantumDAG& dag) {
  ov::AlignedBuffer<cdouble> amps = simulate(dag);
  reverse_index_bits(amps.data(), static_cast<unsigned>(dag.n_qubits()),
                     dag.n_qubits() >= kParallelQubits);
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
