// The sweep plan of a circuit on the statevector engine, and the time of running it, for
// bench/statevector.py: the number of passes over the state planned and made, the time of the
// plan against one pass per fused entry, and the arithmetic of the same entries on a state that
// stays in cache (the floor's compute share).
// Prints one JSON object.
//   ov_sweeps CIRCUIT.json REPEAT [TILE_BITS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "ov/common/memory.h"
#include "ov/common/parallel.h"
#include "ov/ir/io/json.h"
#include "ov/ir/sim/fusion.h"
#include "ov/ir/sim/statevector/engine.h"
#include "ov/ir/sim/statevector/sweep.h"

namespace {

using cdouble = std::complex<double>;
using u64 = std::uint64_t;

template <typename F>
double best_seconds(int repeat, F&& f) {
  double best = 1e300;
  for (int r = 0; r < repeat; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

void reset(cdouble* a, u64 count, bool parallel) {
  const u64 chunk = std::min<u64>(count, u64{1} << 16);
  auto body = [&](std::int64_t c) {
    std::memset(static_cast<void*>(a + static_cast<u64>(c) * chunk), 0, chunk * sizeof(cdouble));
  };
  if (parallel) {
    ov::parallel_for(0, static_cast<std::int64_t>(count / chunk), body);
  } else {
    ov::serial_for(0, static_cast<std::int64_t>(count / chunk), body);
  }
  a[0] = 1.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ov_sweeps CIRCUIT.json REPEAT [TILE_BITS]\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  const ov_ir::QuantumDAG dag = ov_ir::from_json(text.str());
  const int repeat = std::atoi(argv[2]);
  const unsigned tile_bits =
      argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : ov_ir::kTileBits;
  const auto n = static_cast<unsigned>(dag.n_qubits());
  const bool parallel = n >= ov_ir::kParallelQubits;
  const ov_ir::FusedList list = ov_ir::fuse_gates(dag);
  ov::AlignedBuffer<cdouble> a(u64{1} << n, "state");

  ov_ir::SweepCount count;
  const double planned_s = best_seconds(repeat, [&] {
    reset(a.data(), a.size(), parallel);
    count = {};
    ov_ir::apply_fused_list(a.data(), n, list, parallel, ov_ir::StartState::Zero, tile_bits,
                            &count);
  });
  const double reset_s = best_seconds(repeat, [&] { reset(a.data(), a.size(), parallel); });
  // One pass per entry over the whole state: the engine without tiling.
  const double per_entry_s = best_seconds(1, [&] {
    reset(a.data(), a.size(), parallel);
    for (const auto& g : list.gates)
      ov_ir::apply_gate_inplace(a.data(), n, g, list.matrix(g), parallel);
  });
  // The same entries on one tile's worth of amplitudes per worker, in cache, scaled to the
  // state: what the arithmetic costs when memory costs nothing.
  const unsigned small = std::min(n, tile_bits);
  const u64 copies = u64{1} << (n - small);
  ov::AlignedBuffer<cdouble> tiles(copies * (u64{1} << small), "tiles");
  const double compute_s = best_seconds(repeat, [&] {
    auto body = [&](std::int64_t t) {
      cdouble* tile = tiles.data() + (static_cast<u64>(t) << small);
      for (const auto& g : list.gates) {
        std::vector<u64> qs;
        for (u64 q : g.op->qubits) qs.push_back(q % small);
        std::sort(qs.begin(), qs.end());
        if (std::adjacent_find(qs.begin(), qs.end()) != qs.end()) continue;
        for (std::size_t i = 0; i < qs.size(); ++i) qs[i] = g.op->qubits[i] % small;
        ov_ir::apply_gate_on(tile, small, g.op->op_type.kind(), qs, list.matrix(g), false);
      }
    };
    // Each worker keeps re-running the list on its own cache-sized block.
    if (parallel) {
      ov::parallel_for(0, static_cast<std::int64_t>(copies), body);
    } else {
      ov::serial_for(0, static_cast<std::int64_t>(copies), body);
    }
  });
  std::printf(
      "{\"qubits\": %u, \"entries\": %zu, \"tile_bits\": %u, \"sweeps_planned\": %zu, "
      "\"sweeps_done\": %zu, \"seconds\": %.6f, \"reset_seconds\": %.6f, "
      "\"per_entry_seconds\": %.6f, \"compute_seconds\": %.6f}\n",
      n, list.gates.size(), tile_bits, count.planned, count.done, planned_s, reset_s, per_entry_s,
      compute_s);
  return 0;
}
