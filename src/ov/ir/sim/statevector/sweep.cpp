// Applying a fused list to a statevector: the kernel dispatch for one entry, and the tiled sweep
// that applies runs of entries on few qubits while a cache-sized tile is resident.
#include "ov/ir/sim/statevector/sweep.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"
#include "ov/ir/sim/statevector/kernels.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;

// Below this magnitude a matrix entry counts as zero (or, as a distance, as one) for dispatch.
constexpr double kZeroTol = 1e-14;

}  // namespace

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
    for (std::size_t e = 0; e < list.gates.size(); ++e) {
      if ((e & 0xFF) == 0) ov::interrupt_point();
      apply_gate_inplace(a, nbits, list.gates[e], list.matrix(list.gates[e]), parallel);
    }
    return;
  }
  for (const Group& group : group_entries(list)) {
    ov::interrupt_point();
    if (group.end - group.begin == 1 || group.qubits.size() > kGroupQubits) {
      for (std::size_t e = group.begin; e < group.end; ++e)
        apply_gate_inplace(a, nbits, list.gates[e], list.matrix(list.gates[e]), parallel);
    } else {
      apply_group_tiled(a, nbits, list, group, parallel);
    }
  }
}

}  // namespace ov_ir
