// The sweep plan of a fused list on a large state: which index bits hold which qubits while each
// run of entries is applied tile by tile, and the memory permutations between runs.
//
// The state is cut into tiles of 2^tile_bits consecutive amplitudes, small enough to stay in a
// core's cache. An entry whose qubits all sit at bit positions below tile_bits touches each tile
// on its own, so a run of such entries is applied by one sweep: each tile is loaded once and
// every entry's kernel runs on it in list order. When the next entries need qubits that sit
// higher, an exchange pass swaps those high bit positions with the top positions of the tile
// (moving contiguous blocks, no arithmetic); the run before it has already moved the qubits to
// be evicted to those top positions while its tiles were in cache. At the end the original bit
// order is restored. Every entry is still applied by its own kernel to the same amplitude groups
// in list order, so the result is bit-identical to one pass per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ov/ir/sim/fusion.h"

namespace ov_ir {

// Two bit positions whose index bits trade places.
using BitSwap = std::pair<unsigned, unsigned>;

// Which qubit sits at which bit position, both ways (the identity to start with).
struct BitLayout {
  std::vector<unsigned> pos;  // qubit -> position
  std::vector<unsigned> at;   // position -> qubit

  explicit BitLayout(unsigned nbits) : pos(nbits), at(nbits) {
    for (unsigned q = 0; q < nbits; ++q) pos[q] = at[q] = q;
  }
  void swap_positions(unsigned p, unsigned r) {
    std::swap(at[p], at[r]);
    pos[at[p]] = p;
    pos[at[r]] = r;
  }
};

struct SweepStep {
  enum class Kind {
    Run,       // entries [begin, end) tile by tile, then `tile_swaps` inside each tile
    Exchange,  // `swaps`: each pairs a top position of the tile with a position above it
    Wide,      // entry `begin` alone, on the whole state: it has more qubits than a tile
    Reorder,   // `tile_swaps` inside each tile, and tile t moved to `tile_dest[t]`
  };
  Kind kind = Kind::Run;
  std::size_t begin = 0, end = 0;
  std::vector<BitSwap> tile_swaps;
  std::vector<BitSwap> swaps;
  std::vector<std::uint64_t> tile_dest;  // empty: every tile stays where it is
  // Qubit q of the circuit sits at bit position position[q] while this step runs.
  std::vector<unsigned> position;
};

struct SweepPlan {
  unsigned tile_bits = 0;
  std::vector<SweepStep> steps;
  // Passes over the whole state the plan makes: one per step.
  std::size_t sweeps() const { return steps.size(); }
};

// How the state starts: any state, or |0...0>, which every relabelling of bits leaves as it is,
// so that the first run's qubits can be placed below the tile boundary for free.
enum class StartState { Any, Zero };

// Plans the list on a state of nbits > tile_bits qubits. Greedy: each run takes the longest
// stretch of consecutive entries that together touch at most tile_bits qubits; the qubits it
// needs from above the tile replace the low ones used furthest in the future (none of which the
// run touches).
SweepPlan plan_sweeps(const FusedList& list, unsigned nbits, unsigned tile_bits, StartState start);
// The same for the entries [begin, end) of the list alone.
SweepPlan plan_sweeps(const FusedList& list, std::size_t begin, std::size_t end, unsigned nbits,
                      unsigned tile_bits, StartState start);

}  // namespace ov_ir
