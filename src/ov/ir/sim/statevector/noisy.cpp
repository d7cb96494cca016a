// Noisy sampling: the fused list with channel markers and the walk of the prefix tree that
// simulates every shared stretch of trajectory once.
#include "ov/ir/sim/statevector/noisy.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/memory.h"
#include "ov/common/parallel.h"
#include "ov/ir/sim/dense/sweep.h"
#include "ov/ir/sim/fusion.h"
#include "ov/ir/sim/sampling.h"
#include "ov/ir/sim/statevector/engine.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// A point of the fused list where a channel acts: before entry `position`, on `qubit`.
struct Marker {
  std::size_t position = 0;
  std::uint32_t channel = 0;
  u64 qubit = 0;
};

// The circuit fused as the statevector engine fuses it, except that a run of single-qubit gates
// ends where a channel follows one of them. A state-independent channel's likeliest operator is
// fused into the gates after it, so that the shots that take it need no stop there; a shot that
// takes branch k instead applies likeliest^dagger * op_k at the marker, just before it.
struct MarkedList {
  FusedList list;
  std::vector<Marker> markers;               // one per occurrence, in order
  std::vector<std::vector<Matrix2>> detour;  // per channel and branch
  std::vector<std::size_t> next_dependent;   // per marker: the next state-dependent one
};

MarkedList mark(const NoisyCircuit& circuit, const std::vector<ChannelBranches>& branches, u64 n) {
  MarkedList out;
  SingleQubitFuser fuser(n);
  for (const NoisyStep& step : circuit.steps) {
    const auto qs = step.qubits();
    if (qs.size() == 1) {
      fuser.add_single(step.op, qs[0], step.matrix.data());
    } else {
      fuser.add_multi(*step.op, step.matrix.data(), step.dim(), true);  // the circuit outlives it
    }
    for (std::uint32_t c : step.channels) {
      const u64 q = circuit.channels[c].qubit;
      fuser.flush(q);
      out.markers.push_back({fuser.size(), c, q});
      const ChannelBranches& b = branches[c];
      if (!b.state_dependent) fuser.add_single(nullptr, q, b.ops[b.likeliest].data());
    }
  }
  out.list = fuser.finish();
  for (const ChannelBranches& b : branches) {
    out.detour.emplace_back();
    if (b.state_dependent) continue;
    const Matrix2 back = adjoint(b.ops[b.likeliest]);
    for (const Matrix2& op : b.ops) out.detour.back().push_back(multiply(back, op));
  }
  out.next_dependent.assign(out.markers.size() + 1, kNone);
  for (std::size_t m = out.markers.size(); m-- > 0;) {
    out.next_dependent[m] =
        branches[out.markers[m].channel].state_dependent ? m : out.next_dependent[m + 1];
  }
  return out;
}

// Sums whose bits must not depend on the thread count: blocks of a fixed size.
constexpr std::int64_t kReduceBlock = std::int64_t{1} << 14;

// What one chunk's tables may hold per shot: its stream position, where its events begin, its
// place in the sorted order, and the lists of shots the walk splits (a shot sits in one list of a
// frame at a time, plus the one being filled by doubling and a copy handed to another thread).
constexpr u64 kBytesPerShot = 64;
// What a distinct outcome costs while counts are gathered: its entry in the map by index, then
// in the map by bit string (plus the string itself, one byte a qubit).
constexpr u64 kBytesPerOutcome = 128;

// A large state spreads each kernel over the pool; a small one spreads the subtrees.
int walk_workers(u64 n) {
  return n >= kParallelQubits || ov::in_forked_child() ? 1 : ov::max_threads();
}

// What one thread of the walk owns: its states by level, its sampling table, its counts.
struct Walker {
  std::vector<ov::AlignedBuffer<cdouble>> levels;
  ov::AlignedBuffer<double> table;
  std::unordered_map<u64, u64> by_index;
  TrajectoryStats stats;
};

// A subtree handed to another thread: its shots, their shared event depth, where they stand in
// the list, and a copy of their state.
struct Task {
  std::vector<u64> shots;
  u64 depth = 0;
  std::size_t pos = 0, mk = 0;
  ov::AlignedBuffer<cdouble> state;
};

// Shots are walked a chunk at a time; inside a chunk they are numbered from 0 and shot s of the
// chunk reads stream first_ + s.
class TreeWalk {
 public:
  TreeWalk(const MarkedList& marked, const std::vector<ChannelBranches>& branches, u64 n, u64 seed,
           u64 chunk_shots)
      : m_(marked),
        branches_(branches),
        n_(static_cast<unsigned>(n)),
        parallel_(n >= kParallelQubits),
        key_(pcg32_key(seed)),
        position_(chunk_shots, "The shots' stream positions"),
        event_begin_(chunk_shots + 1, "The shots' branch events"),
        threads_(walk_workers(n)),
        walkers_(static_cast<std::size_t>(threads_)),
        queue_(threads_) {}

  // Draws, sorts and walks the shots from `first` on until the chunk is full (at least one shot);
  // returns the first shot it left.
  u64 run_chunk(const Occurrences& occ, u64 first, u64 shots, const NoisyChunks& chunks) {
    first_ = first;
    events_.clear();
    event_begin_[0] = 0;
    const u64 limit = std::min(shots - first, position_.size());
    u64 count = 0;
    while (count < limit && (count == 0 || events_.size() < chunks.events)) {
      if ((count & 0x3FF) == 0) ov::interrupt_point();
      StreamRng rng(key_, first + count);
      draw_events(occ, branches_, rng, events_);
      position_[count] = rng.position();
      event_begin_[count + 1] = events_.size();
      ++count;
    }
    walk_chunk(count);
    return first + count;
  }

  // The counts of every chunk walked so far.
  Counts finish(TrajectoryStats* stats) {
    if (stats != nullptr) *stats = stats_;
    return counts_from_indices(by_index_, n_);
  }

 private:
  void walk_chunk(u64 shots) {
    // Shots in the order of their event lists, a list that ends counting as larger than any:
    // shots that agree on their first d events are then contiguous, and sorted by the next.
    std::vector<u64> order(shots);
    for (u64 s = 0; s < shots; ++s) order[s] = s;
    const auto split = std::stable_partition(
        order.begin(), order.end(), [&](u64 s) { return event_begin_[s + 1] > event_begin_[s]; });
    std::sort(order.begin(), split, [&](u64 a, u64 b) {
      const BranchEvent* x = events_.data() + event_begin_[a];
      const BranchEvent* y = events_.data() + event_begin_[b];
      const u64 lx = event_begin_[a + 1] - event_begin_[a],
                ly = event_begin_[b + 1] - event_begin_[b];
      for (u64 i = 0; i < std::min(lx, ly); ++i) {
        if (x[i].occurrence != y[i].occurrence) return x[i].occurrence < y[i].occurrence;
        if (x[i].branch != y[i].branch) return x[i].branch < y[i].branch;
      }
      return lx > ly;  // a list that ends first is larger
    });
    Task root{std::move(order), 0, 0, 0,
              ov::AlignedBuffer<cdouble>(
                  u64{1} << n_, fmt::format("A trajectory's statevector of {} qubits", n_))};
    ov::zero_fill(root.state.data(), root.state.size(), false);
    root.state[0] = 1.0;
    queue_.push(std::move(root));
    queue_.run(
        [&](int w, Task task) { work(walkers_[static_cast<std::size_t>(w)], std::move(task)); });
    // Counts and totals are sums of integers: the same whichever thread took which subtree, and
    // whichever chunk took which shot.
    for (Walker& w : walkers_) {
      for (const auto& [index, count] : w.by_index) by_index_[index] += count;
      w.by_index.clear();
      stats_.trajectories += w.stats.trajectories;
      stats_.entries += w.stats.entries;
      w.stats = {};
    }
    if (by_index_.size() >= next_check_) {
      next_check_ = 2 * by_index_.size();
      ov::checked_size(next_check_, kBytesPerOutcome + n_,
                       fmt::format("Counting {} distinct outcomes", next_check_));
    }
  }

  // Starts a subtree taken from the queue, its state as the walker's level 0.
  void work(Walker& w, Task task) {
    if (w.levels.empty()) {
      w.levels.push_back(std::move(task.state));
    } else {
      w.levels[0] = std::move(task.state);
    }
    walk(w, std::move(task.shots), task.depth, task.pos, task.mk, 0);
  }

  cdouble* level(Walker& w, std::size_t l) {
    while (w.levels.size() <= l) {
      w.levels.emplace_back(u64{1} << n_,
                            fmt::format("A trajectory's statevector of {} qubits", n_));
    }
    return w.levels[l].data();
  }

  // The d-th event of shot s, if it has one.
  const BranchEvent* event(u64 s, u64 d) const {
    return event_begin_[s] + d < event_begin_[s + 1] ? &events_[event_begin_[s] + d] : nullptr;
  }

  void apply(cdouble* psi, u64 qubit, const Matrix2& m) {
    const u64 q[1] = {qubit};
    apply_gate_on(psi, n_, OpKind::Unitary, q, m.data(), parallel_);
  }

  struct Branch {
    std::vector<u64> shots;
    u64 depth = 0;
    Matrix2 op{};
    bool identity = true;
  };

  // Hands a child to an idle thread when there may be one, with a copy of its state.
  bool hand_out(const Branch& b, const cdouble* psi, std::size_t pos, std::size_t mk) {
    if (!queue_.wants_task()) return false;
    Task t{b.shots, b.depth, pos, mk,
           ov::AlignedBuffer<cdouble>(u64{1} << n_,
                                      fmt::format("A trajectory's statevector of {} qubits", n_))};
    std::memcpy(static_cast<void*>(t.state.data()), psi, t.state.size() * sizeof(cdouble));
    if (!b.identity) apply(t.state.data(), m_.markers[mk - 1].qubit, b.op);
    queue_.push(std::move(t));
    return true;
  }

  // The group shares its first `depth` events and its state at level `lvl`, which has had the
  // entries before `pos` and the markers before `mk` applied.
  void walk(Walker& w, std::vector<u64> group, u64 depth, std::size_t pos, std::size_t mk,
            std::size_t lvl) {
    while (true) {
      ov::interrupt_point();
      if (queue_.stopped()) return;  // another thread failed: its error ends the call
      cdouble* psi = level(w, lvl);
      const BranchEvent* next = event(group.front(), depth);
      const std::size_t at_event = next != nullptr ? next->occurrence : kNone;
      const std::size_t m = std::min(at_event, m_.next_dependent[mk]);
      const std::size_t target = m == kNone ? m_.list.gates.size() : m_.markers[m].position;
      apply_fused_range(psi, n_, m_.list, pos, target, parallel_);
      w.stats.entries += target - pos;
      pos = target;
      if (m == kNone) {
        sample(w, group, psi);
        return;
      }
      std::vector<Branch> parts =
          m == at_event ? split_by_events(group, depth, m) : split_by_state(group, depth, psi, m);
      group.clear();
      group.shrink_to_fit();
      std::size_t keep = 0;
      for (std::size_t i = 1; i < parts.size(); ++i)
        if (parts[i].shots.size() > parts[keep].shots.size()) keep = i;
      const u64 qubit = m_.markers[m].qubit;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i == keep || parts[i].shots.empty()) continue;
        if (hand_out(parts[i], psi, pos, m + 1)) continue;
        cdouble* copy = level(w, lvl + 1);
        std::memcpy(static_cast<void*>(copy), psi, (u64{1} << n_) * sizeof(cdouble));
        if (!parts[i].identity) apply(copy, qubit, parts[i].op);
        walk(w, std::move(parts[i].shots), parts[i].depth, pos, m + 1, lvl + 1);
      }
      if (!parts[keep].identity) apply(psi, qubit, parts[keep].op);
      group = std::move(parts[keep].shots);
      depth = parts[keep].depth;
      mk = m + 1;
    }
  }
  // At a state-independent marker: the shots whose next event is there, by branch, then the
  // rest, which take the likeliest branch (already in the fused list).
  std::vector<Branch> split_by_events(const std::vector<u64>& group, u64 depth, std::size_t m) {
    const std::vector<Matrix2>& detour = m_.detour[m_.markers[m].channel];
    std::vector<Branch> parts;
    std::size_t i = 0;
    while (i < group.size()) {
      const BranchEvent* e = event(group[i], depth);
      if (e == nullptr || e->occurrence != m) break;
      Branch b;
      b.depth = depth + 1;
      b.op = detour[e->branch];
      b.identity = false;
      for (; i < group.size(); ++i) {
        const BranchEvent* f = event(group[i], depth);
        if (f == nullptr || !(*f == *e)) break;
        b.shots.push_back(group[i]);
      }
      parts.push_back(std::move(b));
    }
    Branch rest;
    rest.depth = depth;
    rest.shots.assign(group.begin() + static_cast<std::ptrdiff_t>(i), group.end());
    parts.push_back(std::move(rest));
    return parts;
  }

  // At a state-dependent marker: each shot draws its branch from the branches' norms.
  std::vector<Branch> split_by_state(const std::vector<u64>& group, u64 depth, const cdouble* psi,
                                     std::size_t m) {
    const Marker& mark = m_.markers[m];
    const auto& ops = branches_[mark.channel].ops;
    // The qubit's reduced 2x2 matrix: r00, r11 and r01 = sum a0 conj(a1).
    struct Reduced {
      double r00 = 0.0, r11 = 0.0, re = 0.0, im = 0.0;
      Reduced operator+(const Reduced& o) const {
        return {r00 + o.r00, r11 + o.r11, re + o.re, im + o.im};
      }
    };
    const u64 bit = u64{1} << mark.qubit, half = u64{1} << (n_ - 1);
    auto block = [&](std::int64_t begin, std::int64_t end) {
      Reduced r;
      for (auto t = static_cast<u64>(begin); t < static_cast<u64>(end); ++t) {
        const u64 i0 = ((t >> mark.qubit) << (mark.qubit + 1)) | (t & (bit - 1));
        const cdouble a0 = psi[i0], a1 = psi[i0 | bit];
        r.r00 += std::norm(a0);
        r.r11 += std::norm(a1);
        r.re += a0.real() * a1.real() + a0.imag() * a1.imag();
        r.im += a0.imag() * a1.real() - a0.real() * a1.imag();
      }
      return r;
    };
    const auto count = static_cast<std::int64_t>(half);
    const Reduced r = parallel_ ? ov::parallel_reduce(count, kReduceBlock, Reduced{}, block)
                                : ov::serial_reduce(count, kReduceBlock, Reduced{}, block);
    const cdouble r01(r.re, r.im);
    std::vector<double> weight;
    for (const Matrix2& k : ops) {
      // Tr(K rho K^dagger): the squared norm of K applied to the state.
      double w = 0.0;
      for (int i = 0; i < 2; ++i) {
        const cdouble x = k[i * 2], y = k[i * 2 + 1];
        w += std::norm(x) * r.r00 + std::norm(y) * r.r11 + 2.0 * (x * r01 * std::conj(y)).real();
      }
      weight.push_back(std::max(w, 0.0));
    }
    std::vector<double> cumulative(ops.size() + 1);
    const double total =
        fill_cumulative(cumulative.data(), ops.size(), [&](u64 k) { return weight[k]; });
    std::vector<Branch> parts(ops.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
      if ((i & 0xFFF) == 0) ov::interrupt_point();
      const u64 s = group[i];
      StreamRng rng(key_, first_ + s, position_[s]);
      const double t = rng.next_f64() * total;
      position_[s] = rng.position();
      std::size_t k = 0;
      while (k + 1 < ops.size() && !(t < cumulative[k + 1])) ++k;
      while (weight[k] == 0.0) --k;  // rounding past the end: the last possible branch
      parts[k].shots.push_back(s);
    }
    const double norm = r.r00 + r.r11;
    for (std::size_t k = 0; k < ops.size(); ++k) {
      parts[k].depth = depth;
      parts[k].identity = false;
      if (weight[k] > 0.0) parts[k].op = scaled(ops[k], std::sqrt(norm / weight[k]));
    }
    return parts;
  }

  void sample(Walker& w, const std::vector<u64>& group, const cdouble* psi) {
    ++w.stats.trajectories;
    const u64 size = u64{1} << n_;
    if (w.table.size() == 0) w.table = ov::AlignedBuffer<double>(size + 1, "The sampling table");
    fill_cumulative(w.table.data(), size, [psi](u64 i) {
      return psi[i].real() * psi[i].real() + psi[i].imag() * psi[i].imag();
    });
    for (std::size_t i = 0; i < group.size(); ++i) {
      if ((i & 0xFFF) == 0) ov::interrupt_point();
      StreamRng rng(key_, first_ + group[i], position_[group[i]]);
      ++w.by_index[draw_index(w.table.data(), size, rng.next_f64())];
    }
  }

  const MarkedList& m_;
  const std::vector<ChannelBranches>& branches_;
  unsigned n_;
  bool parallel_;
  std::array<std::uint32_t, 8> key_;
  ov::AlignedBuffer<u64> position_;
  ov::AlignedBuffer<u64> event_begin_;
  std::vector<BranchEvent> events_;
  u64 first_ = 0;
  int threads_;
  std::vector<Walker> walkers_;
  std::unordered_map<u64, u64> by_index_;
  TrajectoryStats stats_;
  u64 next_check_ = 1024;
  ov::TaskQueue<Task> queue_;  // the subtrees waiting for a thread
};

}  // namespace

u64 noisy_walk_states(u64 chunk_shots, u64 markers, u64 workers) {
  u64 halvings = 0;
  while ((chunk_shots >> (halvings + 1)) != 0) ++halvings;  // floor(log2(chunk_shots))
  const u64 per_worker = 2 + std::min(halvings, markers);
  return workers * per_worker + (workers > 1 ? workers : 0);
}

u64 noisy_chunk_bytes(u64 shots, u64 occurrences, const NoisyChunks& chunks) {
  // Events fill a vector that may double once past what the chunk holds: before its last shot
  // fewer than chunks.events, which adds at most one event per occurrence.
  const u64 events = 2 * (std::max<u64>(chunks.events, 1) + occurrences);
  return std::min(shots, std::max<u64>(chunks.shots, 1)) * kBytesPerShot +
         events * sizeof(BranchEvent);
}

Counts simulate_and_sample_noisy(const QuantumDAG& dag, u64 shots, u64 seed,
                                 std::span<const NoiseEntry> noise, TrajectoryStats* stats,
                                 NoisyChunks chunks) {
  const u64 n = dag.n_qubits();
  OV_REQUIRE(n < kMaxStatevectorQubits,
             "Statevector simulation supports fewer than {} qubits, got {}", kMaxStatevectorQubits,
             n);
  const NoisyCircuit circuit = noisy_circuit(dag, noise);
  const std::vector<ChannelBranches> branches = channel_branches(circuit);
  if (shots == 0) {
    if (stats != nullptr) *stats = {};
    return {};
  }
  const Occurrences occ = channel_occurrences(circuit, branches);
  const MarkedList marked = mark(circuit, branches, n);
  // Every state and table the walk may hold, before the first is allocated.
  const u64 state = ov::checked_size(u64{1} << n, sizeof(cdouble),
                                     fmt::format("A trajectory's statevector of {} qubits", n));
  chunks.shots = std::max<u64>(chunks.shots, 1);
  const u64 workers = static_cast<u64>(walk_workers(n));
  const u64 copies =
      noisy_walk_states(std::min(shots, chunks.shots), marked.markers.size(), workers);
  const u64 states = ov::checked_size(
      copies, state, fmt::format("{} trajectory statevectors of {} qubits", copies, n));
  const u64 sampling = ov::checked_size(workers * ((u64{1} << n) + 1), sizeof(double),
                                        "The trajectories' sampling tables");
  const u64 tables = noisy_chunk_bytes(shots, occ.channel.size(), chunks);
  ov::checked_size(states + sampling + tables, 1,
                   fmt::format("Noisy sampling of {} qubits ({} shots, {} channel applications)", n,
                               shots, occ.channel.size()));
  TreeWalk walk(marked, branches, n, seed, std::min(shots, chunks.shots));
  for (u64 first = 0; first < shots;) first = walk.run_chunk(occ, first, shots, chunks);
  return walk.finish(stats);
}

}  // namespace ov_ir
