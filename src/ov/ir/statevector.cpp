// Statevector engine: fusion of single-qubit runs, the dispatch table, and the entry points.
#include "ov/ir/statevector.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "ov/common/errors.h"
#include "ov/common/parallel.h"
#include "ov/ir/kernels.h"
#include "ov/ir/unitary.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;

// Thresholds of the dispatch table: below these a matrix entry counts as zero or one.
constexpr double kZeroTol = 1e-14;
constexpr double kIdentityTol = 1e-10;

bool kind_ignores_matrix(OpKind kind) {
  return kind == OpKind::CNOT || kind == OpKind::CCX || kind == OpKind::CSWAP;
}

bool is_identity_2x2(const cdouble* m) {
  return std::abs(m[0] - 1.0) + std::abs(m[1]) + std::abs(m[2]) + std::abs(m[3] - 1.0) <
         kIdentityTol;
}

// A run of single-qubit matrices on one qubit that has not been emitted yet.
struct Pending {
  const QuantumOp* op = nullptr;
  std::array<cdouble, 4> m{};
};

class Fuser {
 public:
  explicit Fuser(u64 n_qubits) : pending_(n_qubits) {}

  void add_single(const QuantumOp& op, const cdouble* m) {
    Pending& p = pending_[op.qubits[0]];
    if (p.op == nullptr) {
      p.op = &op;
      std::copy(m, m + 4, p.m.begin());
      return;
    }
    // The new matrix multiplies from the left: the earlier gate acts first.
    const std::array<cdouble, 4> old = p.m;
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c) p.m[r * 2 + c] = m[r * 2] * old[c] + m[r * 2 + 1] * old[2 + c];
  }

  void add_multi(const QuantumOp& op, const cdouble* m, u64 dim, bool external) {
    for (u64 q : op.qubits) flush(q);
    FusedGate g{&op, dim, list_.pool.size(), nullptr};
    if (external) {
      g.external = m;
    } else if (!kind_ignores_matrix(op.op_type.kind())) {
      list_.pool.insert(list_.pool.end(), m, m + dim * dim);
    }
    list_.gates.push_back(g);
  }

  FusedList finish() {
    for (u64 q = 0; q < pending_.size(); ++q) flush(q);
    return std::move(list_);
  }

 private:
  void flush(u64 q) {
    Pending& p = pending_[q];
    if (p.op == nullptr) return;
    if (!is_identity_2x2(p.m.data())) {
      list_.gates.push_back(FusedGate{p.op, 2, list_.pool.size(), nullptr});
      list_.pool.insert(list_.pool.end(), p.m.begin(), p.m.end());
    }
    p.op = nullptr;
  }

  std::vector<Pending> pending_;
  FusedList list_;
};

void zero_fill(cdouble* a, u64 count, bool parallel) {
  const u64 chunk = u64{1} << 16;
  if (!parallel || count <= chunk) {
    std::memset(static_cast<void*>(a), 0, count * sizeof(cdouble));
    return;
  }
  // Parallel first touch also spreads the pages over the workers that will use them.
  ov::parallel_for(0, static_cast<std::int64_t>(count / chunk), [&](std::int64_t c) {
    std::memset(static_cast<void*>(a + static_cast<u64>(c) * chunk), 0, chunk * sizeof(cdouble));
  });
}

u64 reverse_bits(u64 i, unsigned nbits) {
  u64 r = 0;
  for (unsigned b = 0; b < nbits; ++b) r |= ((i >> b) & 1) << (nbits - 1 - b);
  return r;
}

}  // namespace

FusedList fuse_gates(const QuantumDAG& dag) {
  Fuser fuser(dag.n_qubits());
  cdouble scratch[64];
  for (auto node : dag.topological_order()) {
    const QuantumOp& op = dag.graph()[node];
    if (op.op_type.kind() == OpKind::MeasureAll) continue;  // not unitary evolution
    const cdouble* m = nullptr;
    u64 dim = 0;
    if (!operation_matrix(op, scratch, &m, &dim)) continue;
    if (op.qubits.size() == 1) {
      fuser.add_single(op, m);
    } else {
      fuser.add_multi(op, m, dim, m != scratch);
    }
  }
  return fuser.finish();
}

void apply_gate_inplace(cdouble* a, unsigned nbits, const FusedGate& g, const cdouble* m,
                        bool parallel) {
  apply_gate_on(a, nbits, g.op->op_type.kind(), g.op->qubits.span(), m, parallel);
}

void apply_gate_on(cdouble* a, unsigned nbits, OpKind kind, std::span<const u64> q,
                   const cdouble* m, bool parallel) {
  switch (q.size()) {
    case 0:
      return;
    case 1:
      // Single-qubit entries go by their matrix alone: a fused run has no single kind.
      if (std::abs(m[1]) < kZeroTol && std::abs(m[2]) < kZeroTol) {
        kernels::apply_1q_diagonal(a, nbits, q[0], m[0], m[3], parallel);
      } else if (std::abs(m[0]) < kZeroTol && std::abs(m[3]) < kZeroTol &&
                 std::abs(m[1] - 1.0) < kZeroTol && std::abs(m[2] - 1.0) < kZeroTol) {
        kernels::apply_1q_swap(a, nbits, q[0], parallel);
      } else {
        kernels::apply_1q(a, nbits, q[0], m, parallel);
      }
      return;
    case 2:
      if (kind == OpKind::CNOT) {
        kernels::apply_cnot(a, nbits, q[0], q[1], parallel);
      } else if (kind == OpKind::CZ || kind == OpKind::Rzz) {
        const cdouble d[4] = {m[0], m[5], m[10], m[15]};
        kernels::apply_2q_diagonal(a, nbits, q[0], q[1], d, parallel);
      } else {
        kernels::apply_2q(a, nbits, q[0], q[1], m, parallel);
      }
      return;
    case 3:
      if (kind == OpKind::CCX) {
        kernels::apply_ccx(a, nbits, q[0], q[1], q[2], parallel);
        return;
      }
      if (kind == OpKind::CSWAP) {
        kernels::apply_cswap(a, nbits, q[0], q[1], q[2], parallel);
        return;
      }
      [[fallthrough]];
    default:
      kernels::apply_kq(a, nbits, q, m, parallel);
  }
}

namespace {

// A tile holds 2^kTileBits amplitudes (64 KiB): a group's qubits plus the lowest others, so
// that a tile is gathered as contiguous runs and stays in cache while the group is applied.
constexpr unsigned kTileBits = 12;
// A group may touch at most this many qubits; the rest of the tile pads it with low qubits,
// keeping gathered runs at least 2^(kTileBits - kGroupQubits) amplitudes long.
constexpr unsigned kGroupQubits = 9;
// Below this size every pass already runs in cache.
constexpr u64 kTiledQubits = 16;

struct Group {
  std::size_t begin = 0, end = 0;  // entries [begin, end) of the fused list
  std::vector<u64> qubits;         // their union, ascending
};

// Splits the list greedily into runs of consecutive entries touching at most kGroupQubits
// qubits together; the order of entries is never changed.
std::vector<Group> group_entries(const FusedList& list) {
  std::vector<Group> groups;
  for (std::size_t i = 0; i < list.gates.size(); ++i) {
    const auto qs = list.gates[i].op->qubits.span();
    std::vector<u64> merged;
    if (!groups.empty()) {
      const auto& cur = groups.back().qubits;
      std::vector<u64> sorted(qs.begin(), qs.end());
      std::sort(sorted.begin(), sorted.end());
      std::set_union(cur.begin(), cur.end(), sorted.begin(), sorted.end(),
                     std::back_inserter(merged));
    }
    if (!groups.empty() && merged.size() <= kGroupQubits) {
      groups.back().qubits = std::move(merged);
      groups.back().end = i + 1;
      continue;
    }
    Group g{i, i + 1, std::vector<u64>(qs.begin(), qs.end())};
    std::sort(g.qubits.begin(), g.qubits.end());
    groups.push_back(std::move(g));
  }
  return groups;
}

// Applies one group tile by tile: gather the tile's amplitudes, run each entry's kernel on the
// tile with its qubits renamed to tile positions, scatter back.
void apply_group_tiled(cdouble* a, unsigned nbits, const FusedList& list, const Group& group,
                       bool parallel) {
  // Tile qubits: the group's own, then the lowest others until the tile is full.
  std::vector<u64> tile = group.qubits;
  for (u64 q = 0; tile.size() < kTileBits; ++q) {
    if (!std::binary_search(group.qubits.begin(), group.qubits.end(), q)) tile.push_back(q);
  }
  std::sort(tile.begin(), tile.end());
  auto local = [&](u64 q) {
    return static_cast<u64>(std::lower_bound(tile.begin(), tile.end(), q) - tile.begin());
  };
  // Offsets of a tile's members from its base, and every entry's qubits in tile positions.
  const u64 size = u64{1} << kTileBits;
  std::vector<u64> offset(size, 0);
  for (u64 i = 0; i < size; ++i)
    for (unsigned b = 0; b < kTileBits; ++b)
      if ((i >> b) & 1) offset[i] |= u64{1} << tile[b];
  std::vector<std::vector<u64>> renamed;
  for (std::size_t e = group.begin; e < group.end; ++e) {
    std::vector<u64> r;
    for (u64 q : list.gates[e].op->qubits) r.push_back(local(q));
    renamed.push_back(std::move(r));
  }
  const u64 tiles = u64{1} << (nbits - kTileBits);
  const u64 per_chunk = 16;
  auto body = [&](std::int64_t c) {
    std::vector<cdouble> buf(size);
    const u64 first = static_cast<u64>(c) * per_chunk, last = std::min(tiles, first + per_chunk);
    for (u64 t = first; t < last; ++t) {
      u64 base = t;
      for (u64 q : tile) base = ((base >> q) << (q + 1)) | (base & ((u64{1} << q) - 1));
      for (u64 i = 0; i < size; ++i) buf[i] = a[base + offset[i]];
      for (std::size_t e = group.begin; e < group.end; ++e) {
        const FusedGate& g = list.gates[e];
        apply_gate_on(buf.data(), kTileBits, g.op->op_type.kind(), renamed[e - group.begin],
                      list.matrix(g), false);
      }
      for (u64 i = 0; i < size; ++i) a[base + offset[i]] = buf[i];
    }
  };
  const auto chunks = static_cast<std::int64_t>((tiles + per_chunk - 1) / per_chunk);
  if (parallel) {
    ov::parallel_for(0, chunks, body);
  } else {
    ov::serial_for(0, chunks, body);
  }
}

}  // namespace

void apply_fused_list(cdouble* a, unsigned nbits, const FusedList& list, bool parallel) {
  if (nbits < kTiledQubits) {
    for (const FusedGate& g : list.gates) apply_gate_inplace(a, nbits, g, list.matrix(g), parallel);
    return;
  }
  for (const Group& group : group_entries(list)) {
    if (group.end - group.begin == 1 || group.qubits.size() > kGroupQubits) {
      for (std::size_t e = group.begin; e < group.end; ++e)
        apply_gate_inplace(a, nbits, list.gates[e], list.matrix(list.gates[e]), parallel);
    } else {
      apply_group_tiled(a, nbits, list, group, parallel);
    }
  }
}

ov::AlignedBuffer<cdouble> simulate(const QuantumDAG& dag) {
  const u64 n = dag.n_qubits();
  OV_REQUIRE(n < kMaxStatevectorQubits,
             "Statevector simulation supports fewer than {} qubits, got {}", kMaxStatevectorQubits,
             n);
  ov::AlignedBuffer<cdouble> amps(u64{1} << n,
                                  fmt::format("The statevector of a {}-qubit circuit", n));
  const FusedList list = fuse_gates(dag);
  const bool parallel = n >= kParallelQubits;
  zero_fill(amps.data(), amps.size(), parallel);
  amps[0] = 1.0;
  const auto nbits = static_cast<unsigned>(n);
  apply_fused_list(amps.data(), nbits, list, parallel);
  return amps;
}

ov::AlignedBuffer<cdouble> simulate_msb(const QuantumDAG& dag) {
  ov::AlignedBuffer<cdouble> amps = simulate(dag);
  const auto nbits = static_cast<unsigned>(dag.n_qubits());
  // Bit reversal is an involution: exchanging each pair once, in place, needs no second state.
  const u64 count = amps.size();
  const u64 chunk = u64{1} << 14;
  auto body = [&](std::int64_t c) {
    const u64 begin = static_cast<u64>(c) * chunk, end = std::min(count, begin + chunk);
    for (u64 i = begin; i < end; ++i) {
      const u64 r = reverse_bits(i, nbits);
      if (i < r) std::swap(amps[i], amps[r]);
    }
  };
  const auto chunks = static_cast<std::int64_t>((count + chunk - 1) / chunk);
  if (dag.n_qubits() >= kParallelQubits) {
    ov::parallel_for(0, chunks, body);
  } else {
    ov::serial_for(0, chunks, body);
  }
  return amps;
}

ov::AlignedBuffer<cdouble> simulate_on(const QuantumDAG& dag, std::string_view device) {
  if (device == "cpu") return simulate(dag);
  if (device == "gpu")
    throw ov::RuntimeError("GPU support not compiled. Rebuild with --features gpu");
  throw ov::RuntimeError(fmt::format("Unknown device '{}'. Use 'cpu' or 'gpu'.", device));
}

bool gpu_available() { return false; }

std::string gpu_diagnose() { return "GPU feature not compiled"; }

}  // namespace ov_ir
