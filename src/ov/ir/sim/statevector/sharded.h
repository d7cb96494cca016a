// The statevector spread over P = 2^k processes: each holds 2^(n-k) amplitudes and the top k
// qubits name the process. A gate on such a global qubit is preceded by an index-bit swap with
// the partner process, which makes it local; the results have the bits of the one-process engine.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ov/common/memory.h"
#include "ov/ir/circuit/dag.h"
#include "ov/ir/sim/counts.h"
#include "ov/ir/sim/fusion.h"
#include "ov/ir/sim/pauli.h"

namespace ov_ir {

// The few collective operations a spread state needs, over bytes. The module implements them
// with the caller's communicator object (mpi4py's, or a test's stand-in), so the core links no
// message-passing library. Every method is collective: each rank calls it in the same order.
class Communicator {
 public:
  virtual ~Communicator() = default;
  virtual int rank() const = 0;
  virtual int size() const = 0;
  // Sends `bytes` bytes from `send` to the partner and receives as many from it into `recv`
  // (a different buffer), the partner doing the same in the same call.
  virtual void sendrecv(const void* send, void* recv, std::uint64_t bytes, int partner) = 0;
  // `out` receives every rank's `bytes` bytes, rank after rank (size() * bytes in all).
  virtual void allgather(const void* in, std::uint64_t bytes, void* out) = 0;
  // Ends every rank: the last resort when a rank fails inside an exchange, where its partner
  // would otherwise wait for ever.
  virtual void abort() noexcept = 0;
};

// Bytes moved per exchange call at most: a chunk, never a second copy of the slice.
inline constexpr std::uint64_t kExchangeChunkBytes = std::uint64_t{64} << 20;

// What a run cost in exchanges; the counts are the same on every rank.
struct ExchangeStats {
  std::uint64_t exchanges = 0;          // index-bit swaps with a partner, the closing ones included
  std::uint64_t restore_exchanges = 0;  // of which put the top qubits back at the end
  // The fewest swaps any schedule that applies the entries in list order needs: a stretch of the
  // list that touches d distinct qubits on m local places forces d - m swaps (from the start,
  // every qubit it touches that began global).
  std::uint64_t lower_bound = 0;
  std::uint64_t bytes_sent = 0;   // by this rank
  double exchange_seconds = 0.0;  // wall time of this rank inside exchanges
  double seconds = 0.0;           // wall time of the whole simulation on this rank
};

// One rank's share of the state after a simulation; the reads are collective.
class ShardedState {
 public:
  ShardedState(std::shared_ptr<Communicator> comm, std::uint64_t n,
               ov::AlignedBuffer<cdouble> local, ExchangeStats stats, std::uint64_t chunk_bytes);

  std::uint64_t n_qubits() const { return n_; }
  std::uint64_t local_qubits() const { return m_; }
  int rank() const { return rank_; }
  int ranks() const { return ranks_; }
  // Amplitudes [rank * 2^m, (rank + 1) * 2^m) of the state.
  std::span<const cdouble> local() const { return {local_.data(), local_.size()}; }
  const ExchangeStats& stats() const { return stats_; }

  // The one-process sampler's counts (the same cumulative table, cut into slices, and the same
  // seeded stream), on every rank.
  Counts sample(std::uint64_t shots, std::uint64_t seed) const;
  // Re sum_k c_k <psi|P_k|psi>, with the one-process engine's blocks added in its order.
  double expectation(const std::vector<PauliTerm>& terms) const;
  // The whole state on every rank; MemoryError naming its size when it would not fit.
  ov::AlignedBuffer<cdouble> gather() const;

 private:
  std::shared_ptr<Communicator> comm_;
  std::uint64_t n_, m_;
  int rank_, ranks_;
  ov::AlignedBuffer<cdouble> local_;
  ExchangeStats stats_;
  std::uint64_t chunk_bytes_;
};

// Simulates `dag` from |0...0> spread over the communicator's ranks (a power of two, each with at
// least as many local qubits as the widest gate). Collective; a failure on any rank (a refused
// circuit, memory, Ctrl-C) raises on every rank, never leaving one waiting.
ShardedState simulate_sharded(const QuantumDAG& dag, std::shared_ptr<Communicator> comm,
                              std::uint64_t chunk_bytes = kExchangeChunkBytes);

// Bytes each rank needs for n qubits on `ranks` ranks: its slice and two exchange chunks.
std::uint64_t sharded_bytes_per_rank(std::uint64_t n, std::uint64_t ranks,
                                     std::uint64_t chunk_bytes = kExchangeChunkBytes);

// The exchanges planned for a fused list (the lower bound included), without simulating.
ExchangeStats plan_exchanges(const FusedList& list, unsigned n, unsigned local_qubits);

}  // namespace ov_ir
