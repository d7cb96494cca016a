// The spread statevector: the exchange plan (which local qubit leaves for each global one), the
// chunked index-bit swaps, and the collective reads that keep the one-process engine's bits.
#include "ov/ir/sim/statevector/sharded.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"
#include "ov/ir/sim/dense/kernels.h"
#include "ov/ir/sim/dense/sweep.h"
#include "ov/ir/sim/rng.h"
#include "ov/ir/sim/sampling.h"
#include "ov/ir/sim/statevector/engine.h"
#include "ov/ir/sim/statevector/measure.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;
using Clock = std::chrono::steady_clock;

// How far ahead a victim's next use is looked for; beyond it a qubit counts as unused.
constexpr std::size_t kLookahead = 4096;
// Longest stretch of entries the lower bound considers at once (it stays a bound, only looser).
constexpr std::size_t kBoundWindow = 2048;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Inside an exchange a rank cannot stop alone: its partner is waiting in the same call.
template <typename F>
void exchanging(Communicator& comm, F&& work) {
  try {
    work();
  } catch (...) {
    comm.abort();
    throw;
  }
}

// Every rank learns whether every rank got here without an error: the one that failed raises its
// own error, the others a RuntimeError naming it. Called at each point where ranks would next
// wait for each other, so a failure never leaves a partner waiting.
void agree(Communicator& comm, const std::exception_ptr& error) {
  const auto ranks = static_cast<std::size_t>(comm.size());
  const std::uint8_t ok = error ? 0 : 1;
  std::vector<std::uint8_t> all(ranks);
  // A call that fails on this rank alone would leave the others in the collective.
  exchanging(comm, [&] { comm.allgather(&ok, 1, all.data()); });
  if (error) std::rethrow_exception(error);
  for (std::size_t r = 0; r < ranks; ++r) {
    if (all[r] == 0) {
      throw ov::RuntimeError(
          fmt::format("rank {} of {} failed, so rank {} stopped too", r, ranks, comm.rank()));
    }
  }
}

// Runs this rank's share of a step, then agrees on the outcome with every rank.
template <typename F>
void collectively(Communicator& comm, F&& work) {
  std::exception_ptr error;
  try {
    work();
  } catch (...) {
    error = std::current_exception();
  }
  agree(comm, error);
}

void check_ranks(int ranks) {
  if (ranks < 1 || !std::has_single_bit(static_cast<unsigned>(ranks))) {
    throw ov::ValueError(fmt::format(
        "A statevector spreads over a power-of-two number of ranks, got {} ranks", ranks));
  }
}

// Positions [m, n) of the layout name the rank.
using Layout = BitLayout;

struct Step {
  enum class Kind { Local, Swap, Reorder };
  Kind kind = Kind::Local;
  std::size_t begin = 0, end = 0;  // Local: entries [begin, end)
  unsigned low = 0, high = 0;      // Swap: local position and global position; Reorder: two local
  bool restore = false;
  std::vector<unsigned> at;  // Local: the qubit at each local position
};

// The fewest swaps any schedule in list order can make (ExchangeStats::lower_bound): the best
// cut of the list into stretches, each charged what it forces.
u64 swap_lower_bound(const FusedList& list, unsigned n, unsigned m) {
  const std::size_t count = list.gates.size();
  std::vector<u64> best(count + 1, 0);
  std::vector<char> seen(n, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if ((i & 1023) == 0) ov::interrupt_point();
    std::fill(seen.begin(), seen.end(), 0);
    u64 distinct = 0, began_global = 0;
    const std::size_t last = std::min(count, i + kBoundWindow);
    for (std::size_t j = i; j < last; ++j) {
      for (u64 q : list.qubits(list.gates[j])) {
        if (seen[q]) continue;
        seen[q] = 1;
        ++distinct;
        began_global += q >= m ? 1 : 0;
      }
      const u64 forced = i == 0 ? began_global : (distinct > m ? distinct - m : 0);
      best[j + 1] = std::max(best[j + 1], best[i] + forced);
    }
    best[i + 1] = std::max(best[i + 1], best[i]);
  }
  return best[count];
}

class Planner {
 public:
  Planner(const FusedList& list, unsigned n, unsigned m) : list_(list), n_(n), m_(m), layout_(n) {}

  std::vector<Step> run() {
    const std::size_t count = list_.gates.size();
    for (std::size_t i = 0; i < count;) {
      ov::interrupt_point();
      std::size_t j = i;
      while (j < count && all_local(j)) ++j;
      if (j > i) push_local(i, j);
      if (j == count) break;
      for (u64 q : qubits(j)) {
        if (layout_.pos[q] >= m_) swap(victim(j, layout_.pos[q]), layout_.pos[q], false);
      }
      i = j;
    }
    restore();
    return std::move(steps_);
  }

 private:
  std::span<const u64> qubits(std::size_t e) const { return list_.qubits(list_.gates[e]); }

  bool all_local(std::size_t e) const {
    for (u64 q : qubits(e)) {
      if (layout_.pos[q] >= m_) return false;
    }
    return true;
  }

  void push_local(std::size_t begin, std::size_t end) {
    Step s;
    s.begin = begin;
    s.end = end;
    s.at.assign(layout_.at.begin(), layout_.at.begin() + m_);
    steps_.push_back(std::move(s));
  }

  void swap(unsigned low, unsigned high, bool restore) {
    Step s;
    s.kind = Step::Kind::Swap;
    s.low = low;
    s.high = high;
    s.restore = restore;
    steps_.push_back(std::move(s));
    layout_.swap_positions(low, high);
  }

  // The local position to give up for entry e, to global position `to`: one whose qubit e does
  // not use, used furthest ahead; among equals the qubit whose home `to` is (it then needs no
  // swap back at the end), else the highest, whose runs are the longest to copy.
  unsigned victim(std::size_t e, unsigned to) const {
    constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> next(n_, kNever);
    std::vector<char> in_entry(n_, 0);
    for (u64 q : qubits(e)) in_entry[q] = 1;
    const std::size_t last = std::min(list_.gates.size(), e + kLookahead);
    for (std::size_t f = e + 1; f < last; ++f) {
      for (u64 q : qubits(f)) next[q] = std::min(next[q], f);
    }
    unsigned best = m_;
    for (unsigned p = m_; p-- > 0;) {
      const unsigned q = layout_.at[p];
      if (in_entry[q]) continue;
      if (best == m_ || next[q] > next[layout_.at[best]] ||
          (next[q] == next[layout_.at[best]] && q == to)) {
        best = p;
      }
    }
    OV_REQUIRE(best < m_, "No local qubit is free for an exchange");
    return best;
  }

  // Back to qubit q at position q: first the top qubits to the top positions, by swaps, then the
  // local positions among themselves, by passes that move amplitudes inside each rank.
  void restore() {
    for (unsigned g = m_; g < n_; ++g) {
      if (layout_.at[g] == g) continue;
      if (layout_.pos[g] >= m_) swap(m_ - 1, layout_.pos[g], true);  // from another global place
      swap(layout_.pos[g], g, true);
    }
    for (unsigned p = 0; p < m_; ++p) {
      if (layout_.at[p] == p) continue;
      Step s;
      s.kind = Step::Kind::Reorder;
      s.low = p;
      s.high = layout_.pos[p];
      steps_.push_back(std::move(s));
      layout_.swap_positions(p, s.high);
    }
  }

  const FusedList& list_;
  unsigned n_, m_;
  Layout layout_;
  std::vector<Step> steps_;
};

// Exchanges local bit `low` with global bit `high`: this rank keeps the half whose bit `low`
// equals its own bit of `high` and trades the other half, in index order, for the partner's
// matching half, a chunk at a time. A chunk inside one run of 2^low amplitudes is sent straight
// from the slice; shorter runs are packed into `out` first. What arrives in `in` is unpacked.
void swap_with_partner(Communicator& comm, cdouble* local, unsigned m, unsigned low,
                       unsigned global_bit, std::span<cdouble> out, std::span<cdouble> in,
                       ExchangeStats& stats) {
  const int rank = comm.rank(), partner = rank ^ (1 << global_bit);
  const u64 mine = static_cast<u64>((rank >> global_bit) & 1);
  const u64 run = u64{1} << low;
  const u64 traded_offset = (1 - mine) << low;  // runs whose bit `low` differs from ours
  const u64 half = u64{1} << (m - 1), chunk = std::min<u64>(in.size(), half);
  auto element = [&](u64 i) {  // the i-th traded amplitude, in index order
    const u64 r = i >> low, o = i & (run - 1);
    return local + ((r << (low + 1)) | traded_offset | o);
  };
  // Whole runs (or the part of one the chunk covers) at a time.
  auto each_piece = [&](u64 first, u64 len, auto&& body) {
    for (u64 i = first; i < first + len;) {
      const u64 take = std::min(run - (i & (run - 1)), first + len - i);
      body(element(i), i - first, take);
      i += take;
    }
  };
  for (u64 first = 0; first < half; first += chunk) {
    const u64 len = std::min(chunk, half - first);
    const bool direct = (first & (run - 1)) + len <= run;
    const cdouble* send = element(first);
    if (!direct) {
      each_piece(first, len, [&](const cdouble* from, u64 at, u64 take) {
        std::memcpy(static_cast<void*>(out.data() + at), from, take * sizeof(cdouble));
      });
      send = out.data();
    }
    comm.sendrecv(send, in.data(), len * sizeof(cdouble), partner);
    each_piece(first, len, [&](cdouble* to, u64 at, u64 take) {
      std::memcpy(static_cast<void*>(to), in.data() + at, take * sizeof(cdouble));
    });
    stats.bytes_sent += len * sizeof(cdouble);
  }
}

// Applies entries [begin, end) of the list with qubit at[p] at local position p: the entries are
// relabelled onto positions and run by the one-process sweep, which keeps each kernel's order of
// summation that of the original qubits.
void apply_local(cdouble* local, unsigned m, const FusedList& list, const Step& step, bool first) {
  std::vector<u64> ranks(m);
  std::vector<unsigned> pos_of(kMaxStatevectorQubits, 0);
  for (unsigned p = 0; p < m; ++p) {
    pos_of[step.at[p]] = p;
    ranks[p] = step.at[p];
  }
  FusedList relabelled;
  std::vector<u64> qs;
  for (std::size_t e = step.begin; e < step.end; ++e) {
    const FusedGate& g = list.gates[e];
    qs.clear();
    for (u64 q : list.qubits(g)) qs.push_back(pos_of[q]);
    relabelled.push(g.op, g.kind, qs, list.matrix(g), g.dim, true);
  }
  apply_fused_range(local, m, relabelled, 0, relabelled.gates.size(), m >= kParallelQubits,
                    first ? StartState::Zero : StartState::Any, kTileBits, nullptr, ranks);
}

u64 chunk_amplitudes(u64 chunk_bytes) { return std::max<u64>(1, chunk_bytes / sizeof(cdouble)); }

}  // namespace

std::uint64_t sharded_bytes_per_rank(u64 n, u64 ranks, u64 chunk_bytes) {
  const u64 k = static_cast<u64>(std::countr_zero(ranks));
  const u64 local = n >= k ? u64{1} << (n - k) : 1;
  return (local + 2 * std::min(std::max<u64>(local / 2, 1), chunk_amplitudes(chunk_bytes))) *
         sizeof(cdouble);
}

ExchangeStats plan_exchanges(const FusedList& list, unsigned n, unsigned m) {
  ExchangeStats stats;
  for (const Step& s : Planner(list, n, m).run()) {
    if (s.kind != Step::Kind::Swap) continue;
    ++stats.exchanges;
    stats.restore_exchanges += s.restore ? 1 : 0;
  }
  stats.lower_bound = swap_lower_bound(list, n, m);
  return stats;
}

ShardedState simulate_sharded(const QuantumDAG& dag, std::shared_ptr<Communicator> comm,
                              u64 chunk_bytes) {
  const auto start = Clock::now();
  Communicator& c = *comm;
  const u64 n = dag.n_qubits();
  FusedList list;
  u64 m = 0;
  ov::AlignedBuffer<cdouble> local, out, in;
  std::vector<Step> steps;
  ExchangeStats stats;
  // Everything that can refuse the run happens here, before any rank waits for another.
  collectively(c, [&] {
    check_ranks(c.size());
    const u64 k = static_cast<u64>(std::countr_zero(static_cast<unsigned>(c.size())));
    OV_REQUIRE(n < kMaxStatevectorQubits,
               "Statevector simulation supports fewer than {} qubits, got {}",
               kMaxStatevectorQubits, n);
    list = fuse_gates(dag);
    u64 widest = k > 0 ? 1 : 0;  // a swap needs a local qubit to trade
    for (const FusedGate& g : list.gates) widest = std::max<u64>(widest, g.n_qubits);
    if (n < k || n - k < widest) {
      throw ov::ValueError(fmt::format(
          "{} ranks leave {} local qubit(s) of {}, but a gate of the circuit needs {}: use at "
          "most {} ranks",
          c.size(), n >= k ? n - k : 0, n, widest, n >= widest ? u64{1} << (n - widest) : 0));
    }
    m = n - k;
    const u64 need = sharded_bytes_per_rank(n, static_cast<u64>(c.size()), chunk_bytes);
    if (need > ov::available_memory_bytes()) {
      throw ov::MemoryError(fmt::format(
          "A {}-qubit statevector on {} ranks needs {} bytes ({}) on each rank, but only {} "
          "are available on rank {}",
          n, c.size(), need, ov::human_bytes(need), ov::human_bytes(ov::available_memory_bytes()),
          c.rank()));
    }
    steps = Planner(list, static_cast<unsigned>(n), static_cast<unsigned>(m)).run();
    stats.lower_bound = swap_lower_bound(list, static_cast<unsigned>(n), static_cast<unsigned>(m));
    local = ov::AlignedBuffer<cdouble>(u64{1} << m, "A rank's slice of the statevector");
    const u64 chunk = k > 0 ? std::min(u64{1} << (m - 1), chunk_amplitudes(chunk_bytes)) : 0;
    out = ov::AlignedBuffer<cdouble>(chunk, "The exchange buffer");
    in = ov::AlignedBuffer<cdouble>(chunk, "The exchange buffer");
    ov::zero_fill(local.data(), local.size(), m >= kParallelQubits);
    if (c.rank() == 0) local[0] = 1.0;
  });
  const auto mb = static_cast<unsigned>(m);
  std::exception_ptr error;
  bool before_exchange = true;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.kind == Step::Kind::Swap) {
      if (i == 0 || steps[i - 1].kind != Step::Kind::Swap) agree(c, error);
      const auto t = Clock::now();
      exchanging(c, [&] {
        swap_with_partner(c, local.data(), mb, s.low, s.high - mb, {out.data(), out.size()},
                          {in.data(), in.size()}, stats);
      });
      stats.exchange_seconds += seconds_since(t);
      ++stats.exchanges;
      stats.restore_exchanges += s.restore ? 1 : 0;
      before_exchange = false;
      continue;
    }
    if (error) continue;  // this rank has failed: it only keeps the others company
    try {
      ov::interrupt_point();
      if (s.kind == Step::Kind::Local) {
        apply_local(local.data(), mb, list, s, before_exchange && i == 0);
      } else {
        kernels::swap_bits(local.data(), mb, s.low, s.high, mb >= kParallelQubits);
      }
    } catch (...) {
      error = std::current_exception();
    }
  }
  agree(c, error);
  stats.seconds = seconds_since(start);
  return ShardedState(std::move(comm), n, std::move(local), stats, chunk_bytes);
}

ShardedState::ShardedState(std::shared_ptr<Communicator> comm, u64 n,
                           ov::AlignedBuffer<cdouble> local, ExchangeStats stats, u64 chunk_bytes)
    : comm_(std::move(comm)),
      n_(n),
      m_(static_cast<u64>(std::countr_zero(local.size()))),
      rank_(comm_->rank()),
      ranks_(comm_->size()),
      local_(std::move(local)),
      stats_(stats),
      chunk_bytes_(chunk_bytes) {}

ov::AlignedBuffer<cdouble> ShardedState::gather() const {
  Communicator& c = *comm_;
  ov::AlignedBuffer<cdouble> all, received;
  const u64 size = local_.size(), ranks = static_cast<u64>(ranks_);
  const u64 per_round = std::max<u64>(1, std::min(size, chunk_amplitudes(chunk_bytes_) / ranks));
  collectively(c, [&] {
    const u64 need = (size * ranks + per_round * ranks) * sizeof(cdouble);
    if (need > ov::available_memory_bytes()) {
      throw ov::MemoryError(fmt::format(
          "Gathering the {}-qubit statevector needs {} bytes ({}) on every rank, but only {} are "
          "available on rank {}",
          n_, need, ov::human_bytes(need), ov::human_bytes(ov::available_memory_bytes()), rank_));
    }
    all = ov::AlignedBuffer<cdouble>(size * ranks, "The gathered statevector");
    received = ov::AlignedBuffer<cdouble>(per_round * ranks, "A gathering buffer");
  });
  exchanging(c, [&] {
    for (u64 first = 0; first < size; first += per_round) {
      const u64 len = std::min(per_round, size - first);
      c.allgather(local_.data() + first, len * sizeof(cdouble), received.data());
      for (u64 r = 0; r < ranks; ++r) {
        std::memcpy(static_cast<void*>(all.data() + r * size + first), received.data() + r * len,
                    len * sizeof(cdouble));
      }
    }
  });
  return all;
}

Counts ShardedState::sample(u64 shots, u64 seed) const {
  Communicator& c = *comm_;
  if (shots == 0) return {};
  const u64 size = local_.size(), ranks = static_cast<u64>(ranks_);
  ov::AlignedBuffer<double> table;
  collectively(c, [&] { table = ov::AlignedBuffer<double>(size + 1, "The sampling table"); });
  // The one-process table is one running sum in index order: each rank continues from the end
  // of the rank before, in turn.
  std::vector<double> starts(ranks + 1, 0.0), gathered(ranks);
  exchanging(c, [&] {
    for (u64 r = 0; r < ranks; ++r) {
      double end = 0.0;
      if (r == static_cast<u64>(rank_)) {
        end = accumulate_weights(table.data(), size, starts[r], [&](u64 i) {
          return local_[i].real() * local_[i].real() + local_[i].imag() * local_[i].imag();
        });
      }
      c.allgather(&end, sizeof end, gathered.data());
      starts[r + 1] = gathered[r];
    }
  });
  const double total = starts[ranks];
  require_total_probability(total);
  // Every rank draws every shot from the one stream; the rank whose slice holds it counts it.
  struct Hit {
    u64 index, count, first;
  };
  std::vector<Hit> hits;
  collectively(c, [&] {
    std::unordered_map<u64, std::size_t> at;
    ChaChaRng rng(seed);
    const u64 base = static_cast<u64>(rank_) << m_;
    for (u64 s = 0; s < shots; ++s) {
      if ((s & 0x3FF) == 0) ov::interrupt_point();
      const double r = rng.next_f64() * total;
      const auto owner = static_cast<u64>(
          std::upper_bound(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(ranks), r) -
          starts.begin() - 1);
      if (owner != static_cast<u64>(rank_)) continue;
      const u64 index = base + index_at(table.data(), size, r);
      const auto [it, fresh] = at.try_emplace(index, hits.size());
      if (fresh) hits.push_back({index, 0, s});
      ++hits[it->second].count;
    }
  });
  // Every rank's hits to every rank, padded to the longest list, in rounds of at most one chunk
  // per rank (a count MPI can take).
  std::vector<u64> lengths(ranks);
  const u64 mine = hits.size();
  exchanging(c, [&] { c.allgather(&mine, sizeof mine, lengths.data()); });
  const u64 longest = *std::max_element(lengths.begin(), lengths.end()),
            per_round = std::max<u64>(1, std::min(longest, chunk_bytes_ / sizeof(Hit) / ranks));
  std::vector<Hit> everything, round;
  collectively(c, [&] {
    ov::checked_size(longest * (ranks + 1) + per_round * ranks, sizeof(Hit),
                     "Gathering the samples");
    hits.resize(longest, Hit{0, 0, 0});
    everything.resize(longest * ranks);
    round.resize(per_round * ranks);
  });
  exchanging(c, [&] {
    for (u64 first = 0; first < longest; first += per_round) {
      const u64 len = std::min(per_round, longest - first);
      c.allgather(hits.data() + first, len * sizeof(Hit), round.data());
      for (u64 r = 0; r < ranks; ++r) {
        std::copy_n(round.begin() + static_cast<std::ptrdiff_t>(r * len), len,
                    everything.begin() + static_cast<std::ptrdiff_t>(r * longest + first));
      }
    }
  });
  std::vector<Hit> kept;
  for (u64 r = 0; r < ranks; ++r) {
    for (u64 i = 0; i < lengths[r]; ++i) kept.push_back(everything[r * longest + i]);
  }
  everything = std::move(kept);
  // Inserted in the order of their first draw, as the one-process sampler inserts them.
  std::sort(everything.begin(), everything.end(),
            [](const Hit& a, const Hit& b) { return a.first < b.first; });
  std::unordered_map<u64, u64> by_index;
  for (const Hit& h : everything) by_index[h.index] = h.count;
  return counts_from_indices(by_index, static_cast<unsigned>(n_));
}

double ShardedState::expectation(const std::vector<PauliTerm>& terms) const {
  Communicator& c = *comm_;
  require_paulis_within(terms, n_);
  const u64 size = local_.size(), block = static_cast<u64>(kReduceBlock);
  if (size < block) {
    // A block spans several ranks: its sum runs through them in turn; cheaper to gather.
    const auto all = gather();
    return hamiltonian_expval({all.data(), all.size()}, terms);
  }
  std::vector<PauliMasks> masks;
  for (const PauliTerm& t : terms) masks.push_back(pauli_masks(t.pauli, u64{1} << n_));
  const u64 blocks = size / block, base = static_cast<u64>(rank_) << m_;
  // Sized by the caller's terms, so allocated where a refusal on one rank reaches every rank.
  std::vector<ov::ComplexSum> partial, totals, gathered;
  ov::AlignedBuffer<cdouble> buffer;
  const u64 chunk = std::min(size, std::max(block, chunk_amplitudes(chunk_bytes_) / block * block));
  collectively(c, [&] {
    ov::checked_size(terms.size(), (blocks + static_cast<u64>(ranks_) + 1) * sizeof(ov::ComplexSum),
                     "The expectation value's partial sums");
    partial.resize(terms.size() * blocks);
    totals.resize(terms.size());
    gathered.resize(terms.size() * static_cast<u64>(ranks_));
    for (const PauliMasks& p : masks) {
      if ((p.flip >> m_) != 0) {
        buffer = ov::AlignedBuffer<cdouble>(chunk, "The exchange buffer");
        break;
      }
    }
  });
  exchanging(c, [&] {
    for (std::size_t t = 0; t < masks.size(); ++t) {
      const PauliMasks& p = masks[t];
      const u64 flip_high = p.flip >> m_, flip_low = p.flip & (size - 1);
      ov::ComplexSum* out = partial.data() + t * blocks;
      if (flip_high == 0) {
        auto one = [&](std::int64_t b) {
          const u64 begin = base + static_cast<u64>(b) * block;
          out[b] =
              pauli_block_sum(local_.data(), base, local_.data(), base, begin, begin + block, p);
        };
        if (m_ >= kParallelQubits) {
          ov::parallel_for(0, static_cast<std::int64_t>(blocks), one);
        } else {
          ov::serial_for(0, static_cast<std::int64_t>(blocks), one);
        }
        continue;
      }
      // psi[l ^ flip] lives on the partner rank: its chunk matching ours comes over first.
      const int partner = rank_ ^ static_cast<int>(flip_high);
      const u64 partner_base = static_cast<u64>(partner) << m_;
      for (u64 first = 0; first < size; first += chunk) {
        const u64 theirs = first ^ (flip_low & ~(chunk - 1));
        c.sendrecv(local_.data() + theirs, buffer.data(), chunk * sizeof(cdouble), partner);
        auto one = [&](std::int64_t j) {
          const u64 begin = base + first + static_cast<u64>(j) * block;
          out[(first / block) + static_cast<u64>(j)] = pauli_block_sum(
              local_.data(), base, buffer.data(), partner_base + theirs, begin, begin + block, p);
        };
        if (m_ >= kParallelQubits) {
          ov::parallel_for(0, static_cast<std::int64_t>(chunk / block), one);
        } else {
          ov::serial_for(0, static_cast<std::int64_t>(chunk / block), one);
        }
      }
    }
  });
  // The blocks' partials added in block order, i.e. rank after rank: each rank adds its own to
  // the running totals and hands them on.
  exchanging(c, [&] {
    for (int r = 0; r < ranks_; ++r) {
      if (r == rank_) {
        for (std::size_t t = 0; t < terms.size(); ++t) {
          for (u64 b = 0; b < blocks; ++b) totals[t] = totals[t] + partial[t * blocks + b];
        }
      }
      c.allgather(totals.data(), totals.size() * sizeof(ov::ComplexSum), gathered.data());
      std::copy_n(gathered.begin() + static_cast<std::ptrdiff_t>(r * terms.size()), terms.size(),
                  totals.begin());
    }
  });
  double value = 0.0;
  for (std::size_t t = 0; t < terms.size(); ++t)
    value += (terms[t].coefficient * pauli_value(totals[t], masks[t])).real();
  return value;
}

}  // namespace ov_ir
