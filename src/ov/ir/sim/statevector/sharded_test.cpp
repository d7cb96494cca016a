// The spread statevector with exchange chunks far smaller than a slice (many calls per swap, runs
// cut across chunks), against the one-process engine bit for bit; threads play the ranks.
#include "ov/ir/sim/statevector/sharded.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "ov/common/errors.h"
#include "ov/ir/sim/statevector/engine.h"
#include "ov/ir/sim/statevector/measure.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;
using Bytes = std::vector<unsigned char>;

// Mailboxes for the pairwise swaps and one generation counter for the gathers.
struct World {
  // Sizes slots with one entry per rank; size stays fixed for the World's life.
  explicit World(int n) : size(n), slots(static_cast<std::size_t>(n)) {}
  int size;
  std::mutex mutex;
  std::condition_variable changed;
  // Keyed by (sender, receiver), each deque is a FIFO of messages, so the many sendrecv calls
  // between one pair during a swap are matched in the order they were sent.
  std::map<std::pair<int, int>, std::deque<Bytes>> mail;
  std::vector<Bytes> slots;
  Bytes gathered;
  int arrived = 0;
  // Changes once per completed allgather, so waiters can tell that their gather finished even
  // after arrived has been reset to 0.
  u64 generation = 0;
};

class ThreadComm final : public Communicator {
 public:
  ThreadComm(World& world, int rank) : w_(world), rank_(rank) {}
  int rank() const override { return rank_; }
  int size() const override { return w_.size; }
  // Posts its own message before waiting. Two partners calling each other at once both find their
  // inbox filled, and neither deadlocks. The wait releases the mutex while blocked.
  void sendrecv(const void* send, void* recv, u64 bytes, int partner) override {
    std::unique_lock lock(w_.mutex);
    const auto* p = static_cast<const unsigned char*>(send);
    w_.mail[{rank_, partner}].emplace_back(p, p + bytes);
    w_.changed.notify_all();
    // A reference into std::map stays valid while other threads insert new keys, so the wait
    // predicate can keep reading this inbox.
    auto& inbox = w_.mail[{partner, rank_}];
    w_.changed.wait(lock, [&] { return !inbox.empty(); });
    ASSERT_EQ(inbox.front().size(), bytes);
    std::memcpy(recv, inbox.front().data(), bytes);
    inbox.pop_front();
  }
  void allgather(const void* in, u64 bytes, void* out) override {
    std::unique_lock lock(w_.mutex);
    const auto* p = static_cast<const unsigned char*>(in);
    w_.slots[static_cast<std::size_t>(rank_)].assign(p, p + bytes);
    // The generation is read before arriving. The last rank concatenates the slots in rank order,
    // resets arrived and bumps generation, and every earlier rank waits only for that bump.
    const u64 generation = w_.generation;
    if (++w_.arrived == w_.size) {
      w_.gathered.clear();
      for (const Bytes& s : w_.slots) w_.gathered.insert(w_.gathered.end(), s.begin(), s.end());
      w_.arrived = 0;
      ++w_.generation;
      w_.changed.notify_all();
    } else {
      w_.changed.wait(lock, [&] { return w_.generation != generation; });
    }
    // The copy happens under the lock. gathered cannot be rebuilt before this rank copies it,
    // because the next rebuild needs every rank, this one included, to arrive again.
    std::memcpy(out, w_.gathered.data(), w_.gathered.size());
  }
  void abort() noexcept override {}

 private:
  World& w_;
  int rank_;
};

// The circuit is deterministic for a given seed. Gate width follows the kind, and distinct qubits
// are drawn by rejection, so n must be at least 3 or a CCX draw never ends. Three angles are
// passed to every kind.
QuantumDAG random_circuit(unsigned n, unsigned gates, u64 seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  QuantumDAG dag(n, 0);
  const OpKind kinds[] = {OpKind::U,   OpKind::CNOT, OpKind::Rzz, OpKind::ISWAP,
                          OpKind::CCX, OpKind::Ry,   OpKind::CZ};
  for (unsigned g = 0; g < gates; ++g) {
    const OpKind kind = kinds[rng() % std::size(kinds)];
    const unsigned width = kind == OpKind::CCX                         ? 3
                           : (kind == OpKind::U || kind == OpKind::Ry) ? 1
                                                                       : 2;
    std::vector<u64> qs;
    while (qs.size() < width) {
      const u64 q = rng() % n;
      if (std::find(qs.begin(), qs.end(), q) == qs.end()) qs.push_back(q);
    }
    const std::vector<Parameter> p = {Parameter::constant(angle(rng)),
                                      Parameter::constant(angle(rng)),
                                      Parameter::constant(angle(rng))};
    dag.add_op(OpType(kind, p), qs);
  }
  return dag;
}

// Every rank's result of `work`, run on a thread per rank.
template <typename F>
auto on_ranks(int ranks, F work) {
  // The World lives on this frame and the threads capture it by reference. They are all joined
  // before returning, so no thread outlives it.
  World world(ranks);
  std::vector<decltype(work(std::declval<std::shared_ptr<Communicator>>()))> out(
      static_cast<std::size_t>(ranks));
  std::vector<std::thread> threads;
  for (int r = 0; r < ranks; ++r) {
    threads.emplace_back([&, r] {
      out[static_cast<std::size_t>(r)] = work(std::make_shared<ThreadComm>(world, r));
    });
  }
  for (auto& t : threads) t.join();
  return out;
}

// Compares raw bytes, which is stricter than ==: 0.0 and -0.0 differ here.
bool same_bits(const cdouble* a, const cdouble* b, u64 n) {
  return std::memcmp(a, b, n * sizeof(cdouble)) == 0;
}

TEST(Sharded, SmallChunksGiveTheOneProcessBits) {
  // Each case is (qubits, ranks, chunk), and the circuit seed is the qubit count. With 10 qubits
  // on 4 ranks, each rank holds 1024 / 4 = 256 amplitudes, and rank r must match ref from index
  // 256·r.
  for (const auto& [n, ranks, chunk] : {std::tuple{10u, 4, 64}, {11u, 8, 48}, {9u, 2, 16}}) {
    const QuantumDAG dag = random_circuit(n, 120, n);
    const auto ref = simulate(dag);
    const u64 size = ref.size() / static_cast<u64>(ranks);
    const auto slices = on_ranks(ranks, [&](std::shared_ptr<Communicator> c) {
      const ShardedState s = simulate_sharded(dag, std::move(c), static_cast<u64>(chunk));
      EXPECT_GT(s.stats().exchanges, 0u);
      EXPECT_GE(s.stats().exchanges - s.stats().restore_exchanges, s.stats().lower_bound);
      return std::vector<cdouble>(s.local().begin(), s.local().end());
    });
    for (int r = 0; r < ranks; ++r) {
      EXPECT_TRUE(same_bits(slices[static_cast<std::size_t>(r)].data(),
                            ref.data() + static_cast<u64>(r) * size, size))
          << n << " qubits, rank " << r;
    }
  }
}

// Two blocks per rank, one chunk each: X on a global qubit pulls the partner's blocks over.
TEST(Sharded, ExpectationAndCountsAcrossChunks) {
  // Sixteen qubits are split over two ranks, and the chunk is 16 << 14 = 262144.
  const QuantumDAG dag = random_circuit(16, 60, 3);
  const auto ref = simulate(dag);
  std::vector<PauliTerm> terms = {{{1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1}, {0.5, 0.25}},
                                  {{3, 3}, {1.0, 0.0}},
                                  {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {2.0, 0.0}}};
  const double expected = hamiltonian_expval({ref.data(), ref.size()}, terms);
  const Counts counts = sample_counts({ref.data(), ref.size()}, 16, 4000, 11);
  const auto got = on_ranks(2, [&](std::shared_ptr<Communicator> c) {
    const ShardedState s = simulate_sharded(dag, std::move(c), u64{16} << 14);
    return std::pair{s.expectation(terms), s.sample(4000, 11)};
  });
  for (const auto& [value, sampled] : got) {
    // Both checks are exact. Every rank must reproduce the single-process expectation value, and
    // its counts for the same 4000 shots and seed 11.
    EXPECT_EQ(value, expected);
    EXPECT_EQ(sampled, counts);
  }
}

// Slices that fit and a whole state that does not: gather refuses on every rank, naming the bytes.
TEST(Sharded, GatherRefusedOnEveryRankWhenTheWholeStateWouldNotFit) {
  const QuantumDAG dag = random_circuit(16, 30, 5);
  // Each of the four slices is a quarter of the state. The limit is 1 MiB.
  ov::limit_available_memory(u64{1} << 20);
  const auto messages = on_ranks(4, [&](std::shared_ptr<Communicator> c) {
    const ShardedState s = simulate_sharded(dag, std::move(c));
    // Only MemoryError is caught. A rank whose gather succeeds returns "gathered", which fails the
    // message check below.
    try {
      (void)s.gather();
    } catch (const ov::MemoryError& e) {
      return std::string(e.what());
    }
    return std::string("gathered");
  });
  // The limit is set back to 0 as soon as every rank has been joined, before the checks run.
  ov::limit_available_memory(0);
  for (const std::string& m : messages)
    EXPECT_NE(m.find("needs 2097152 bytes"), std::string::npos) << m;
}

}  // namespace
}  // namespace ov_ir
