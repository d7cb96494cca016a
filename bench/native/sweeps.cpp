// The sweep plan of a circuit on the statevector engine, and the time of running it, for
// bench/statevector.py: the number of passes over the state planned and made, the time of the
// plan against one pass per fused entry, and the arithmetic of the plan's runs on tiles that stay
// in cache (the floor's compute share).
// With --density P, the circuit runs as a density matrix (2n index bits) with a depolarizing
// channel of probability P after every operation on each of its qubits (bench/density.py).
// Prints one JSON object.
//   ov_sweeps CIRCUIT.json REPEAT [TILE_BITS] [--density P]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common.h"
#include "ov/common/memory.h"
#include "ov/common/parallel.h"
#include "ov/ir/io/json.h"
#include "ov/ir/sim/dense/kernels.h"
#include "ov/ir/sim/dense/plan.h"
#include "ov/ir/sim/dense/sweep.h"
#include "ov/ir/sim/density/engine.h"
#include "ov/ir/sim/fusion.h"
#include "ov/ir/sim/statevector/engine.h"

namespace {

using cdouble = std::complex<double>;
using u64 = std::uint64_t;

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
  // Positional CIRCUIT and REPEAT, then TILE_BITS and `--density P` in any order; anything
  // else is refused, so a misplaced flag can never become a tile size of 0.
  const char* usage = "usage: ov_sweeps CIRCUIT.json REPEAT [TILE_BITS] [--density P]\n";
  if (!has_args(argc, 3, usage)) return 2;
  unsigned tile_bits = ov_ir::kTileBits;
  bool density = false, tile_given = false;
  double p = 0;
  for (int i = 3; i < argc; ++i) {
    char* end = nullptr;
    bool ok = false;
    if (std::strcmp(argv[i], "--density") == 0 && i + 1 < argc) {
      p = std::strtod(argv[++i], &end);
      ok = !density && *end == '\0' && p >= 0 && p <= 1;
      density = true;
    } else {
      const long bits = std::strtol(argv[i], &end, 10);
      ok = !tile_given && *end == '\0' && bits > 0 && bits < 40;
      tile_given = true;
      tile_bits = static_cast<unsigned>(bits);
    }
    if (!ok) {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  const ov_ir::QuantumDAG dag = read_circuit(argv[1]);
  const auto repeat = static_cast<int>(count_arg(argv[2], usage));
  const auto qubits = static_cast<unsigned>(dag.n_qubits());
  const unsigned n = density ? 2 * qubits : qubits;  // index bits
  const bool parallel =
      density ? qubits >= ov_ir::kDensityParallelQubits : n >= ov_ir::kParallelQubits;
  ov_ir::FusedList list;
  if (density) {
    std::vector<ov_ir::NoiseEntry> noise;
    for (std::uint64_t q = 0; q < qubits; ++q) noise.push_back({q, depolarizing_kraus(p)});
    list = ov_ir::density_list(ov_ir::noisy_circuit(dag, noise), qubits);
  } else {
    list = ov_ir::fuse_gates(dag);
  }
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
    for (const auto& g : list.gates) ov_ir::apply_gate_inplace(a.data(), n, list, g, parallel);
  });
  // The plan's runs with every tile's amplitudes replaced by one cache-resident tile per
  // worker: the same kernels on the same positions, in cache, so that memory costs nothing.
  double compute_s = planned_s;
  if (n > tile_bits) {
    const ov_ir::SweepPlan plan = ov_ir::plan_sweeps(list, n, tile_bits, ov_ir::StartState::Zero);
    const u64 size = u64{1} << tile_bits, tiles = u64{1} << (n - tile_bits);
    const int workers = omp_get_max_threads();
    ov::AlignedBuffer<cdouble> local(size * static_cast<u64>(workers), "tiles");
    for (u64 i = 0; i < local.size(); ++i) local[i] = (i & (size - 1)) == 0 ? 1.0 : 0.0;
    compute_s = best_seconds(repeat, [&] {
      for (const ov_ir::SweepStep& step : plan.steps) {
        if (step.kind != ov_ir::SweepStep::Kind::Run) continue;
        std::vector<std::vector<u64>> positions;
        for (std::size_t e = step.begin; e < step.end; ++e) {
          positions.emplace_back();
          for (u64 q : list.qubits(list.gates[e])) positions.back().push_back(step.position[q]);
        }
        auto body = [&](std::int64_t) {
          cdouble* tile = local.data() + static_cast<u64>(omp_get_thread_num()) * size;
          for (std::size_t e = step.begin; e < step.end; ++e) {
            const auto& g = list.gates[e];
            ov_ir::apply_gate_on(tile, tile_bits, g.kind, positions[e - step.begin], list.matrix(g),
                                 false, list.qubits(g));
          }
          for (const auto& [p, r] : step.tile_swaps)
            ov_ir::kernels::swap_bits(tile, tile_bits, p, r, false);
        };
        if (parallel) {
          ov::parallel_for(0, static_cast<std::int64_t>(tiles), body);
        } else {
          ov::serial_for(0, static_cast<std::int64_t>(tiles), body);
        }
      }
    });
  }
  std::printf(
      "{\"qubits\": %u, \"entries\": %zu, \"tile_bits\": %u, \"sweeps_planned\": %zu, "
      "\"sweeps_done\": %zu, \"seconds\": %.6f, \"reset_seconds\": %.6f, "
      "\"per_entry_seconds\": %.6f, \"compute_seconds\": %.6f}\n",
      n, list.gates.size(), tile_bits, count.planned, count.done, planned_s, reset_s, per_entry_s,
      compute_s);
  return 0;
}
