// Applying a fused list to a statevector: the execution of a sweep plan (runs tile by tile,
// exchanges of bit positions, the closing reorder).
#include "ov/ir/sim/dense/sweep.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/common/parallel.h"
#include "ov/ir/sim/dense/kernels.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;

// Tiles per unit of parallel work, and per interrupt check between units.
constexpr u64 kTilesPerBatch = 64;

// Runs body(t) for t in [0, count) on the pool when asked, in batches with an interrupt point
// between them (on the calling thread: workers never check).
template <typename F>
void for_each_tile(u64 count, bool parallel, F&& body) {
  for (u64 first = 0; first < count; first += kTilesPerBatch) {
    ov::interrupt_point();
    const auto begin = static_cast<std::int64_t>(first);
    const auto end = static_cast<std::int64_t>(std::min(count, first + kTilesPerBatch));
    if (parallel) {
      ov::parallel_for(begin, end, body);
    } else {
      ov::serial_for(begin, end, body);
    }
  }
}

void swap_inside(cdouble* tile, unsigned tile_bits, const std::vector<BitSwap>& swaps) {
  for (const auto& [p, r] : swaps) kernels::swap_bits(tile, tile_bits, p, r, false);
}

// A run: every tile in turn gets each entry's kernel, on the entry's qubits at their current
// positions, then the run's in-tile relabelling.
// The qubits an entry's labels stand for, for the kernels' order of summation.
std::vector<u64> ranks_of(std::span<const u64> qubits, std::span<const u64> ranks) {
  std::vector<u64> out;
  for (u64 q : qubits) out.push_back(ranks.empty() ? q : ranks[q]);
  return out;
}

void apply_run(cdouble* a, unsigned nbits, const FusedList& list, const SweepStep& step,
               unsigned tile_bits, bool parallel, std::span<const u64> label_ranks) {
  std::vector<u64> positions;  // the entries' qubits at their positions, one after another
  std::vector<u64> ranks;      // and the qubits they stand for
  std::vector<std::size_t> first{0};
  for (std::size_t e = step.begin; e < step.end; ++e) {
    for (u64 q : list.qubits(list.gates[e])) positions.push_back(step.position[q]);
    for (u64 r : ranks_of(list.qubits(list.gates[e]), label_ranks)) ranks.push_back(r);
    first.push_back(positions.size());
  }
  const std::span<const u64> all(positions), all_ranks(ranks);
  for_each_tile(u64{1} << (nbits - tile_bits), parallel, [&](std::int64_t t) {
    cdouble* tile = a + (static_cast<u64>(t) << tile_bits);
    for (std::size_t e = step.begin; e < step.end; ++e) {
      const std::size_t i = e - step.begin;
      const FusedGate& g = list.gates[e];
      const std::size_t len = first[i + 1] - first[i];
      apply_gate_on(tile, tile_bits, g.kind, all.subspan(first[i], len), list.matrix(g), false,
                    all_ranks.subspan(first[i], len));
    }
    swap_inside(tile, tile_bits, step.tile_swaps);
  });
}

// Exchanges the top k positions of the tile, [tile_bits - k, tile_bits), with k positions above
// it. An amplitude whose high bits read c and top bits read d trades places with the one whose
// high bits read d and top bits c, together with the 2^(tile_bits - k) amplitudes below: whole
// contiguous blocks move. The pairs (c, c ^ m) are enumerated by the mask m and the c whose bit
// at m's highest bit is clear, so every unit of work swaps the same number of blocks.
void exchange(cdouble* a, unsigned nbits, const SweepStep& step, unsigned tile_bits,
              bool parallel) {
  const auto k = static_cast<unsigned>(step.swaps.size());
  const unsigned top = tile_bits - k;
  std::vector<u64> high;
  for (unsigned s = 0; s < k; ++s) {
    OV_REQUIRE(step.swaps[s].first == top + s, "An exchange must pair the top positions in order");
    high.push_back(step.swaps[s].second);
  }
  std::vector<u64> high_sorted = high;
  std::sort(high_sorted.begin(), high_sorted.end());
  auto spread = [&](u64 c, bool on_high) {
    u64 x = 0;
    for (unsigned s = 0; s < k; ++s)
      if ((c >> s) & 1) x |= u64{1} << (on_high ? high[s] : top + s);
    return x;
  };
  const u64 run = u64{1} << top, combos = u64{1} << k;
  const u64 units = u64{1} << (nbits - tile_bits - k);
  const u64 items = units * (combos - 1);
  auto body = [&](std::int64_t item) {
    const u64 unit = static_cast<u64>(item) / (combos - 1),
              m = static_cast<u64>(item) % (combos - 1) + 1;
    u64 base = unit << tile_bits;
    for (u64 h : high_sorted) base = ((base >> h) << (h + 1)) | (base & ((u64{1} << h) - 1));
    const unsigned lead = 63 - static_cast<unsigned>(__builtin_clzll(m));
    for (u64 half = 0; half < combos / 2; ++half) {
      const u64 c = ((half >> lead) << (lead + 1)) | (half & ((u64{1} << lead) - 1));
      const u64 d = c ^ m;
      kernels::swap_blocks(a + base + (spread(c, true) | spread(d, false)),
                           a + base + (spread(d, true) | spread(c, false)), run);
    }
  };
  ov::interrupt_point();
  if (parallel) {
    ov::parallel_for(0, static_cast<std::int64_t>(items), body);
  } else {
    ov::serial_for(0, static_cast<std::int64_t>(items), body);
  }
}

// The closing pass: each tile's in-tile relabelling, and whole tiles moved along the cycles of
// the permutation of the bits above the tile (tile_dest[i]: where bit tile_bits + i goes).
void reorder(cdouble* a, unsigned nbits, const SweepStep& step, unsigned tile_bits, bool parallel) {
  const u64 tiles = u64{1} << (nbits - tile_bits), size = u64{1} << tile_bits;
  auto tile = [&](u64 t) { return a + (t << tile_bits); };
  if (step.tile_dest.empty()) {
    for_each_tile(tiles, parallel, [&](std::int64_t t) {
      swap_inside(tile(static_cast<u64>(t)), tile_bits, step.tile_swaps);
    });
    return;
  }
  const std::vector<u64>& dest = step.tile_dest;
  auto source_of = [&](u64 t) {  // the tile whose data belongs at t
    u64 s = 0;
    for (std::size_t i = 0; i < dest.size(); ++i) s |= ((t >> dest[i]) & 1) << i;
    return s;
  };
  // One leader per cycle, its smallest tile; cycles are independent units of work.
  std::vector<u64> leaders;
  for (u64 t = 0; t < tiles; ++t) {
    u64 s = source_of(t);
    while (s > t) s = source_of(s);
    if (s == t) leaders.push_back(t);
  }
  ov::interrupt_point();
  // A fixed number of workers, each with one tile buffer, take every kWorkers-th cycle.
  constexpr std::int64_t kWorkers = 8;
  auto body = [&](std::int64_t w) {
    ov::AlignedBuffer<cdouble> buf;
    for (std::size_t i = static_cast<std::size_t>(w); i < leaders.size(); i += kWorkers) {
      const u64 t = leaders[i];
      swap_inside(tile(t), tile_bits, step.tile_swaps);
      u64 s = source_of(t);
      if (s == t) continue;
      if (buf.size() == 0) buf = ov::AlignedBuffer<cdouble>(size, "A tile buffer");
      std::memcpy(static_cast<void*>(buf.data()), tile(t), size * sizeof(cdouble));
      for (u64 at = t;; at = s, s = source_of(s)) {
        if (s == t) {
          std::memcpy(static_cast<void*>(tile(at)), buf.data(), size * sizeof(cdouble));
          break;
        }
        swap_inside(tile(s), tile_bits, step.tile_swaps);
        std::memcpy(static_cast<void*>(tile(at)), tile(s), size * sizeof(cdouble));
      }
    }
  };
  if (parallel) {
    ov::parallel_for(0, kWorkers, body);
  } else {
    ov::serial_for(0, kWorkers, body);
  }
}

}  // namespace

void apply_fused_list(cdouble* a, unsigned nbits, const FusedList& list, bool parallel,
                      StartState start, unsigned tile_bits, SweepCount* count) {
  apply_fused_range(a, nbits, list, 0, list.gates.size(), parallel, start, tile_bits, count);
}

void apply_fused_range(cdouble* a, unsigned nbits, const FusedList& list, std::size_t begin,
                       std::size_t end, bool parallel, StartState start, unsigned tile_bits,
                       SweepCount* count, std::span<const u64> ranks) {
  SweepCount local;
  SweepCount& c = count != nullptr ? *count : local;
  if (nbits <= tile_bits) {
    // The whole state is one tile: one pass per entry, in cache.
    c.planned = end - begin;
    for (std::size_t e = begin; e < end; ++e) {
      if (((e - begin) & 0xFF) == 0) ov::interrupt_point();
      const FusedGate& g = list.gates[e];
      if (ranks.empty()) {
        apply_gate_inplace(a, nbits, list, g, parallel);
      } else {
        apply_gate_on(a, nbits, g.kind, list.qubits(g), list.matrix(g), parallel,
                      ranks_of(list.qubits(g), ranks));
      }
      ++c.done;
    }
    return;
  }
  const SweepPlan plan = plan_sweeps(list, begin, end, nbits, tile_bits, start);
  c.planned = plan.sweeps();
  for (const SweepStep& step : plan.steps) {
    ov::interrupt_point();
    switch (step.kind) {
      case SweepStep::Kind::Run:
        apply_run(a, nbits, list, step, tile_bits, parallel, ranks);
        break;
      case SweepStep::Kind::Exchange:
        exchange(a, nbits, step, tile_bits, parallel);
        break;
      case SweepStep::Kind::Wide: {
        const FusedGate& g = list.gates[step.begin];
        std::vector<u64> positions;
        for (u64 q : list.qubits(g)) positions.push_back(step.position[q]);
        apply_gate_on(a, nbits, g.kind, positions, list.matrix(g), parallel,
                      ranks_of(list.qubits(g), ranks));
        break;
      }
      case SweepStep::Kind::Reorder:
        reorder(a, nbits, step, tile_bits, parallel);
        break;
    }
    ++c.done;
  }
}

}  // namespace ov_ir
