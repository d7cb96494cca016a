// The greedy sweep planner: runs of entries that fit a tile, the qubits each run brings below the
// tile boundary, the evictions that make room for them, and the closing restore of bit order.
#include "ov/ir/sim/dense/plan.h"

#include <algorithm>
#include <limits>
#include <span>

namespace ov_ir {
namespace {

// How far ahead an eviction looks for a qubit's next use; beyond it, a qubit counts as unused.
constexpr std::size_t kLookahead = 4096;

using Layout = BitLayout;

class Planner {
 public:
  Planner(const FusedList& list, std::size_t begin, std::size_t end, unsigned nbits,
          unsigned tile_bits)
      : list_(list),
        begin_(begin),
        end_(end),
        nbits_(nbits),
        tile_(tile_bits),
        layout_(nbits),
        marked_(nbits, 0) {
    plan_.tile_bits = tile_bits;
  }

  SweepPlan run(StartState start) {
    for (std::size_t i = begin_; i < end_;) {
      if (qubits(i).size() > tile_) {
        push(SweepStep::Kind::Wide, i, i + 1);
        ++i;
        continue;
      }
      const std::size_t j = window_end(i);
      std::vector<unsigned> incoming;
      for (unsigned q : window_) {
        if (layout_.pos[q] >= tile_) incoming.push_back(q);
      }
      if (!incoming.empty()) {
        const std::vector<unsigned> victims = choose_victims(incoming.size(), j);
        if (plan_.steps.empty() && start == StartState::Zero) {
          // |0...0> looks the same under any labelling of its bits: relabel without moving.
          for (std::size_t s = 0; s < incoming.size(); ++s)
            layout_.swap_positions(victims[s], layout_.pos[incoming[s]]);
        } else {
          exchange(victims, incoming);
        }
      }
      push(SweepStep::Kind::Run, i, j);
      i = j;
    }
    restore();
    return std::move(plan_);
  }

 private:
  std::span<const std::uint64_t> qubits(std::size_t e) const {
    return list_.qubits(list_.gates[e]);
  }

  void push(SweepStep::Kind kind, std::size_t begin, std::size_t end) {
    SweepStep step;
    step.kind = kind;
    step.begin = begin;
    step.end = end;
    step.position = layout_.pos;
    plan_.steps.push_back(std::move(step));
  }

  // The end of the longest stretch from entry i touching at most tile_ qubits; its qubits are
  // left in window_ (and marked).
  std::size_t window_end(std::size_t i) {
    for (unsigned q : window_) marked_[q] = 0;
    window_.clear();
    std::size_t j = i;
    for (; j < end_; ++j) {
      const auto qs = qubits(j);
      if (qs.size() > tile_) break;
      std::size_t fresh = 0;
      for (std::uint64_t q : qs) fresh += marked_[q] ? 0 : 1;
      if (window_.size() + fresh > tile_) break;
      for (std::uint64_t q : qs) {
        if (!marked_[q]) {
          marked_[q] = 1;
          window_.push_back(static_cast<unsigned>(q));
        }
      }
    }
    return j;
  }

  // k low positions whose qubits the window does not use: the qubits used furthest ahead (from
  // entry `from` on) first, then the higher positions, which need fewer moves to the top.
  std::vector<unsigned> choose_victims(std::size_t k, std::size_t from) const {
    constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> next(nbits_, kNever);
    std::size_t unseen = 0;
    for (unsigned p = 0; p < tile_; ++p) unseen += marked_[layout_.at[p]] ? 0 : 1;
    const std::size_t last = std::min(end_, from + kLookahead);
    for (std::size_t e = from; e < last && unseen > 0; ++e) {
      for (std::uint64_t q : qubits(e)) {
        if (next[q] == kNever && !marked_[q] && layout_.pos[q] < tile_) {
          next[q] = e;
          --unseen;
        }
      }
    }
    std::vector<unsigned> candidates;
    for (unsigned p = 0; p < tile_; ++p) {
      if (!marked_[layout_.at[p]]) candidates.push_back(p);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](unsigned a, unsigned b) {
      const std::size_t na = next[layout_.at[a]], nb = next[layout_.at[b]];
      return na != nb ? na > nb : a > b;
    });
    candidates.resize(k);  // the window holds at most tile_ qubits, so there are enough
    return candidates;
  }

  // In-tile swaps, done by the latest run while its tiles are in cache (by a run of no entries
  // when there is none), that move the qubits at `positions` to the top positions of the tile.
  void move_to_top(const std::vector<unsigned>& positions) {
    const auto k = static_cast<unsigned>(positions.size());
    const unsigned top = tile_ - k;
    std::vector<unsigned> qubits_to_move;
    for (unsigned p : positions) qubits_to_move.push_back(layout_.at[p]);
    std::vector<unsigned> free_slots;  // top positions holding a qubit that stays
    for (unsigned p = top; p < tile_; ++p) {
      if (std::find(positions.begin(), positions.end(), p) == positions.end())
        free_slots.push_back(p);
    }
    std::size_t next_slot = 0;
    for (unsigned q : qubits_to_move) {
      const unsigned p = layout_.pos[q];
      if (p >= top) continue;
      const unsigned slot = free_slots[next_slot++];
      if (plan_.steps.empty() || plan_.steps.back().kind != SweepStep::Kind::Run) {
        const std::size_t at = plan_.steps.empty() ? begin_ : plan_.steps.back().end;
        push(SweepStep::Kind::Run, at, at);
      }
      plan_.steps.back().tile_swaps.emplace_back(p, slot);
      layout_.swap_positions(p, slot);
    }
  }

  // Evicts the qubits at `victims` above the tile and brings `incoming` to their places.
  void exchange(const std::vector<unsigned>& victims, const std::vector<unsigned>& incoming) {
    move_to_top(victims);
    SweepStep step;
    step.kind = SweepStep::Kind::Exchange;
    step.position = layout_.pos;
    const auto k = static_cast<unsigned>(incoming.size());
    for (unsigned s = 0; s < k; ++s) {
      const unsigned low = tile_ - k + s, high = layout_.pos[incoming[s]];
      step.swaps.emplace_back(low, high);
      layout_.swap_positions(low, high);
    }
    step.begin = step.end = plan_.steps.empty() ? begin_ : plan_.steps.back().end;
    plan_.steps.push_back(std::move(step));
  }

  // Back to qubit q at position q: the qubits that belong above the tile leave it by one
  // exchange, then one pass orders the positions inside each tile and moves whole tiles.
  void restore() {
    std::vector<unsigned> leaving, returning;
    for (unsigned p = 0; p < tile_; ++p) {
      if (layout_.at[p] >= tile_) leaving.push_back(p);
    }
    for (unsigned p = tile_; p < nbits_; ++p) {
      if (layout_.at[p] < tile_) returning.push_back(layout_.at[p]);
    }
    if (!leaving.empty()) exchange(leaving, returning);
    std::vector<BitSwap> inside;
    for (unsigned p = 0; p < tile_; ++p) {
      if (layout_.at[p] != p) {
        const unsigned r = layout_.pos[p];
        inside.emplace_back(p, r);
        layout_.swap_positions(p, r);
      }
    }
    std::vector<std::uint64_t> dest;  // by position above the tile: where its bit goes
    bool moved = false;
    for (unsigned p = tile_; p < nbits_; ++p) {
      dest.push_back(layout_.at[p] - tile_);
      moved = moved || layout_.at[p] != p;
    }
    if (!moved && inside.empty()) return;
    if (!moved && !plan_.steps.empty() && plan_.steps.back().kind == SweepStep::Kind::Run) {
      auto& swaps = plan_.steps.back().tile_swaps;
      swaps.insert(swaps.end(), inside.begin(), inside.end());
      return;
    }
    const std::size_t at = plan_.steps.empty() ? begin_ : plan_.steps.back().end;
    push(SweepStep::Kind::Reorder, at, at);
    plan_.steps.back().tile_swaps = std::move(inside);
    if (moved) plan_.steps.back().tile_dest = std::move(dest);
  }

  const FusedList& list_;
  std::size_t begin_, end_;
  unsigned nbits_, tile_;
  Layout layout_;
  std::vector<char> marked_;
  std::vector<unsigned> window_;
  SweepPlan plan_;
};

}  // namespace

SweepPlan plan_sweeps(const FusedList& list, unsigned nbits, unsigned tile_bits, StartState start) {
  return plan_sweeps(list, 0, list.gates.size(), nbits, tile_bits, start);
}

SweepPlan plan_sweeps(const FusedList& list, std::size_t begin, std::size_t end, unsigned nbits,
                      unsigned tile_bits, StartState start) {
  return Planner(list, begin, end, nbits, tile_bits).run(start);
}

}  // namespace ov_ir
