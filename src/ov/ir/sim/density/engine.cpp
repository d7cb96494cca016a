// Density-matrix engine: the checked step list, the fused in-place group kernel, the entry
// points.
#include "ov/ir/sim/density/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"
#include "ov/ir/sim/operation_matrix.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;

// Complex arithmetic written out: the products of the reference passes, no C runtime call.
inline cdouble mul(cdouble a, cdouble b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline cdouble add(cdouble a, cdouble b) { return {a.real() + b.real(), a.imag() + b.imag()}; }

template <std::size_t N>
std::array<cdouble, N> conj_of(const cdouble* m) {
  std::array<cdouble, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = {m[i].real(), -m[i].imag()};
  return out;
}

// The single-qubit pass on local bit b of a group of `size` entries: each pair (lo, hi) becomes
// (m0 lo + m1 hi, m2 lo + m3 hi).
void local_1q(cdouble* x, unsigned size, unsigned b, const cdouble* m) {
  const unsigned step = 1u << b;
  for (unsigned i = 0; i < size; ++i) {
    if (i & step) continue;
    const cdouble lo = x[i], hi = x[i | step];
    x[i] = add(mul(m[0], lo), mul(m[1], hi));
    x[i | step] = add(mul(m[2], lo), mul(m[3], hi));
  }
}

// The two-qubit pass on local bits b0 (high bit of the matrix index) and b1: each quadruple
// v = (x[m], x[m + 2^b1], x[m + 2^b0], x[m + 2^b0 + 2^b1]) becomes U v, summed left to right.
void local_2q(cdouble* x, unsigned size, unsigned b0, unsigned b1, const cdouble* u) {
  const unsigned s0 = 1u << b0, s1 = 1u << b1;
  for (unsigned i = 0; i < size; ++i) {
    if (i & (s0 | s1)) continue;
    const unsigned idx[4] = {i, i | s1, i | s0, i | s0 | s1};
    const cdouble v[4] = {x[idx[0]], x[idx[1]], x[idx[2]], x[idx[3]]};
    for (unsigned r = 0; r < 4; ++r) {
      const cdouble* row = u + 4 * r;
      x[idx[r]] =
          add(add(add(mul(row[0], v[0]), mul(row[1], v[1])), mul(row[2], v[2])), mul(row[3], v[3]));
    }
  }
}

// sum_k K_k x K_k^dagger on local bits (row, column): each operator's term from a copy of the
// group, accumulated from zero in list order.
void local_channel(cdouble* x, unsigned size, unsigned row, unsigned col,
                   const std::vector<Matrix2>& ops) {
  cdouble acc[16] = {};
  cdouble v[16];
  for (const Matrix2& k : ops) {
    std::copy(x, x + size, v);
    local_1q(v, size, row, k.data());
    const auto kc = conj_of<4>(k.data());
    local_1q(v, size, col, kc.data());
    for (unsigned i = 0; i < size; ++i) acc[i] = add(acc[i], v[i]);
  }
  std::copy(acc, acc + size, x);
}

Matrix2 kraus_matrix(const double* f) {
  return {cdouble(f[0], f[1]), cdouble(f[2], f[3]), cdouble(f[4], f[5]), cdouble(f[6], f[7])};
}

bool skipped(OpKind kind) {
  return kind == OpKind::Input || kind == OpKind::Output || kind == OpKind::Barrier ||
         kind == OpKind::MeasureAll;
}

}  // namespace

std::vector<DensityStep> density_steps(const QuantumDAG& dag, std::span<const NoiseEntry> noise) {
  const u64 n = dag.n_qubits();
  OV_REQUIRE(n < kMaxDensityQubits,
             "Density-matrix simulation supports fewer than {} qubits, got {}", kMaxDensityQubits,
             n);
  std::vector<std::vector<Matrix2>> channels(noise.size());
  for (std::size_t e = 0; e < noise.size(); ++e) {
    const NoiseEntry& entry = noise[e];
    if (entry.qubit >= n) {
      throw ov::ValueError(fmt::format("noise_ops[{}]: qubit {} is outside the circuit's {} qubits",
                                       e, entry.qubit, n));
    }
    if (entry.kraus_flat.empty() || entry.kraus_flat.size() % 8 != 0) {
      throw ov::ValueError(fmt::format(
          "noise_ops[{}]: kraus_flat must hold one or more 2x2 matrices of 8 numbers each, got {} "
          "numbers",
          e, entry.kraus_flat.size()));
    }
    for (std::size_t g = 0; g < entry.kraus_flat.size(); g += 8) {
      channels[e].push_back(kraus_matrix(entry.kraus_flat.data() + g));
    }
  }
  std::vector<DensityStep> steps;
  cdouble scratch[64];
  const cdouble identity[4] = {1.0, 0.0, 0.0, 1.0};
  for (const auto node : dag.topological_order()) {
    const QuantumOp& op = dag.graph()[node];
    const OpKind kind = op.op_type.kind();
    if (skipped(kind)) continue;
    OV_REQUIRE(op.qubits.size() == 1 || op.qubits.size() == 2,
               "DensityMatrixState::apply_unitary only supports 1q and 2q gates");
    DensityStep step{op.qubits, {}, {}};
    const cdouble* m = nullptr;
    u64 dim = 0;
    if (operation_matrix(op, scratch, &m, &dim)) {
      step.matrix.assign(m, m + dim * dim);
    } else {  // measurements and resets: the identity of their one qubit
      OV_REQUIRE(op.qubits.size() == 1, "{} matrix of dimension 2 does not fit {} qubit(s)",
                 display_name(kind), op.qubits.size());
      step.matrix.assign(identity, identity + 4);
    }
    for (std::size_t e = 0; e < noise.size(); ++e) {
      if (std::find(op.qubits.begin(), op.qubits.end(), noise[e].qubit) != op.qubits.end()) {
        step.channels.emplace_back(noise[e].qubit, channels[e]);
      }
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

void apply_density_step(cdouble* rho, unsigned n, const DensityStep& step, bool parallel) {
  // Local bits: the gate's row bits first, then their column copies.
  const unsigned k = step.qubits.size();
  const unsigned size = 1u << (2 * k);
  u64 position[4];
  for (unsigned i = 0; i < k; ++i) {
    position[i] = step.qubits[i];
    position[i + k] = step.qubits[i] + n;
  }
  u64 offset[16];
  for (unsigned l = 0; l < size; ++l) {
    offset[l] = 0;
    for (unsigned b = 0; b < 2 * k; ++b)
      if ((l >> b) & 1) offset[l] |= u64{1} << position[b];
  }
  u64 sorted[4];
  std::copy(position, position + 2 * k, sorted);
  std::sort(sorted, sorted + 2 * k);
  cdouble conj[16];
  for (std::size_t i = 0; i < step.matrix.size(); ++i) {
    conj[i] = {step.matrix[i].real(), -step.matrix[i].imag()};
  }
  // Local (row, column) bits of each channel's qubit.
  std::vector<std::pair<unsigned, unsigned>> channel_bits;
  for (const auto& [qubit, ops] : step.channels) {
    const unsigned i = qubit == step.qubits[0] ? 0 : 1;
    channel_bits.emplace_back(i, i + k);
  }
  const u64 groups = (u64{1} << (2 * n)) >> (2 * k);
  auto group = [&](u64 t) {
    u64 base = t;
    for (unsigned b = 0; b < 2 * k; ++b) {
      const u64 q = sorted[b];
      base = ((base >> q) << (q + 1)) | (base & ((u64{1} << q) - 1));
    }
    cdouble x[16];
    for (unsigned l = 0; l < size; ++l) x[l] = rho[base + offset[l]];
    if (k == 1) {
      local_1q(x, size, 0, step.matrix.data());
      local_1q(x, size, 1, conj);
    } else {
      local_2q(x, size, 0, 1, step.matrix.data());
      local_2q(x, size, 2, 3, conj);
    }
    for (std::size_t c = 0; c < step.channels.size(); ++c) {
      local_channel(x, size, channel_bits[c].first, channel_bits[c].second,
                    step.channels[c].second);
    }
    for (unsigned l = 0; l < size; ++l) rho[base + offset[l]] = x[l];
  };
  constexpr u64 kGroupsPerTask = 1024;
  const auto tasks = static_cast<std::int64_t>((groups + kGroupsPerTask - 1) / kGroupsPerTask);
  auto body = [&](std::int64_t c) {
    const u64 first = static_cast<u64>(c) * kGroupsPerTask;
    const u64 last = std::min(groups, first + kGroupsPerTask);
    for (u64 t = first; t < last; ++t) group(t);
  };
  if (parallel) {
    ov::parallel_for(0, tasks, body);
  } else {
    ov::serial_for(0, tasks, body);
  }
}

ov::AlignedBuffer<cdouble> simulate_dm_noisy(const QuantumDAG& dag,
                                             std::span<const NoiseEntry> noise) {
  const std::vector<DensityStep> steps = density_steps(dag, noise);
  const u64 n = dag.n_qubits();
  ov::AlignedBuffer<cdouble> rho(u64{1} << (2 * n),
                                 fmt::format("The density matrix of a {}-qubit circuit", n));
  const bool parallel = n >= kDensityParallelQubits;
  if (parallel) {
    const u64 chunk = u64{1} << 14;
    ov::parallel_for(
        0, static_cast<std::int64_t>((rho.size() + chunk - 1) / chunk), [&](std::int64_t c) {
          const u64 begin = static_cast<u64>(c) * chunk;
          const u64 count = std::min(chunk, rho.size() - begin);
          std::memset(static_cast<void*>(rho.data() + begin), 0, count * sizeof(cdouble));
        });
  } else {
    std::memset(static_cast<void*>(rho.data()), 0, rho.size() * sizeof(cdouble));
  }
  rho[0] = 1.0;
  for (const DensityStep& step : steps) {
    ov::interrupt_point();
    apply_density_step(rho.data(), static_cast<unsigned>(n), step, parallel);
  }
  return rho;
}

ov::AlignedBuffer<cdouble> simulate_dm(const QuantumDAG& dag) { return simulate_dm_noisy(dag, {}); }

}  // namespace ov_ir
