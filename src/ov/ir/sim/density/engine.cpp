// Density-matrix engine: the superoperator entry list and the entry points.
#include "ov/ir/sim/density/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "ov/common/errors.h"
#include "ov/common/parallel.h"
#include "ov/ir/sim/dense/sweep.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;
using Super = Matrix2Super;  // row-major, local index 2*b(q) + b(q + n)

// Row-major 4x4 product a*b, so as maps on the bit pair b acts first and a second; callers pass
// the later operation as a.
Super product(const Super& a, const Super& b) {
  Super out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      cdouble s = 0.0;
      for (int k = 0; k < 4; ++k) s += a[r * 4 + k] * b[k * 4 + c];
      out[r * 4 + c] = s;
    }
  return out;
}

// Sums the superoperator of each Kraus operator into one 4x4 matrix on the pair (q, q + n); an
// empty channel gives the zero matrix.
Super channel_superoperator(const KrausChannel& channel) {
  Super s{};
  for (const Matrix2& k : channel.ops) {
    const Super t = superoperator(k);
    for (int i = 0; i < 16; ++i) s[i] += t[i];
  }
  return s;
}

// What has accumulated on one qubit since the last operation on several qubits touched it.
struct Pending {
  // Empty pushes nothing on flush; Unitary holds u, later turned into a row and a column entry;
  // Super holds s, one entry on the pair.
  enum class State { Empty, Unitary, Super } state = State::Empty;
  Matrix2 u{};
  Super s{};
};

class DensityFuser {
 public:
  DensityFuser(const NoisyCircuit& c, unsigned n) : circuit_(c), n_(n), pending_(n) {
    for (const KrausChannel& ch : c.channels) channel_s_.push_back(channel_superoperator(ch));
  }

  // Steps are taken in circuit order, and each step's channels are folded in after its operation,
  // so a channel always follows the gate it is attached to.
  FusedList run() {
    for (const NoisyStep& step : circuit_.steps) {
      const auto qs = step.qubits();
      if (qs.size() == 1) {
        add_unitary(qs[0], step.matrix.data());
      } else {
        // Whatever has piled up on these qubits must enter the list before the multi-qubit
        // entries, or it would be applied after them.
        for (u64 q : qs) flush(q);
        add_split(step);
      }
      for (std::uint32_t c : step.channels) add_channel(circuit_.channels[c].qubit, channel_s_[c]);
    }
    // Qubits still holding pending work at the end get their entries here; the list is moved out,
    // so run is meant to be called once.
    for (u64 q = 0; q < n_; ++q) flush(q);
    return std::move(list_);
  }

 private:
  void add_unitary(u64 q, const cdouble* m) {
    const Matrix2 u = {m[0], m[1], m[2], m[3]};
    Pending& p = pending_[q];
    switch (p.state) {
      case Pending::State::Empty:
        p.state = Pending::State::Unitary;
        p.u = u;
        break;
      case Pending::State::Unitary:
        // The new gate is applied after the ones already held, so it multiplies from the left: for
        // H then X, p.u becomes X*H.
        p.u = multiply(u, p.u);
        break;
      case Pending::State::Super:
        // Once a channel has been seen, later gates join the superoperator as U (x) conj(U) and
        // the state stays Super.
        p.s = product(superoperator(u), p.s);
    }
  }

  void add_channel(u64 q, const Super& s) {
    Pending& p = pending_[q];
    switch (p.state) {
      case Pending::State::Empty:
        // A channel on an otherwise untouched qubit is stored as it is.
        p.s = s;
        break;
      case Pending::State::Unitary:
        p.s = product(s, superoperator(p.u));
        break;
      case Pending::State::Super:
        p.s = product(s, p.s);
    }
    p.state = Pending::State::Super;
  }

  // U on the row bits, conj(U) on the column bits, both with the operation's kind.
  void add_split(const NoisyStep& step) {
    const auto qs = step.qubits();
    const bool no_matrix = kind_ignores_matrix(step.kind);
    list_.push(step.op, step.kind, qs, no_matrix ? nullptr : step.matrix.data(), step.dim());
    std::array<u64, 64> column{};
    // Column copy of circuit qubit q is bit q + n, so qubits {0, 2} on n = 3 become bits {3, 5}.
    for (std::size_t i = 0; i < qs.size(); ++i) column[i] = qs[i] + n_;
    // conj_ is a member reused across steps; push is given its pointer and size for the column
    // entry.
    conj_.resize(step.matrix.size());
    for (std::size_t i = 0; i < step.matrix.size(); ++i) conj_[i] = std::conj(step.matrix[i]);
    list_.push(step.op, step.kind, {column.data(), qs.size()}, no_matrix ? nullptr : conj_.data(),
               step.dim());
  }

  void flush(u64 q) {
    Pending& p = pending_[q];
    const u64 row[1] = {q}, col[1] = {q + n_}, pair[2] = {q, q + n_};
    // An identity product, for example H twice, adds no entries at all.
    if (p.state == Pending::State::Unitary && !is_identity_2x2(p.u.data())) {
      const Matrix2 c = {std::conj(p.u[0]), std::conj(p.u[1]), std::conj(p.u[2]),
                         std::conj(p.u[3])};
      list_.push(nullptr, OpKind::Unitary, row, p.u.data(), 2);
      list_.push(nullptr, OpKind::Unitary, col, c.data(), 2);
    } else if (p.state == Pending::State::Super) {
      list_.push(nullptr, OpKind::Unitary, pair, p.s.data(), 4);
    }
    p.state = Pending::State::Empty;
  }

  const NoisyCircuit& circuit_;
  u64 n_;
  std::vector<Pending> pending_;
  std::vector<Super> channel_s_;
  std::vector<cdouble> conj_;
  FusedList list_;
};

}  // namespace

FusedList density_list(const NoisyCircuit& circuit, unsigned n) {
  return DensityFuser(circuit, n).run();
}

ov::AlignedBuffer<cdouble> simulate_dm_noisy(const QuantumDAG& dag,
                                             std::span<const NoiseEntry> noise) {
  const u64 n = dag.n_qubits();
  // 2n index bits must be addressed by a u64 and the buffer sized, so n is capped before any
  // allocation.
  OV_REQUIRE(n < kMaxDensityQubits,
             "Density-matrix simulation supports fewer than {} qubits, got {}", kMaxDensityQubits,
             n);
  const FusedList list = density_list(noisy_circuit(dag, noise), static_cast<unsigned>(n));
  // 4^n entries: n = 3 gives 64 amplitudes over 6 index bits.
  ov::AlignedBuffer<cdouble> rho(u64{1} << (2 * n),
                                 fmt::format("The density matrix of a {}-qubit circuit", n));
  const bool parallel = n >= kDensityParallelQubits;
  ov::zero_fill(rho.data(), rho.size(), parallel);
  // Starts as |0...0><0...0|, the state StartState::Zero relies on.
  rho[0] = 1.0;
  // |0><0| is entry 0 alone, which no relabelling of index bits moves.
  apply_fused_list(rho.data(), static_cast<unsigned>(2 * n), list, parallel, StartState::Zero);
  return rho;
}

ov::AlignedBuffer<cdouble> simulate_dm(const QuantumDAG& dag) { return simulate_dm_noisy(dag, {}); }

}  // namespace ov_ir
