// The circuit walk of the MPS engine: checks, expansion of three-qubit kinds, layered or lazily
// routed evolution, and the drivers.
#include "ov/ir/sim/mps/evolve.h"

#include <fmt/format.h>

#include <algorithm>

#include "ov/common/errors.h"
#include "ov/common/interrupt.h"
#include "ov/common/parallel.h"
#include "ov/ir/sim/operation_matrix.h"

namespace ov_ir {
namespace {

using u64 = std::uint64_t;
using cdouble = std::complex<double>;

struct MpsOp {
  u64 q0 = 0, q1 = 0;
  bool two = false;
  Matrix4 m{};  // 2x2 in the first four entries for one qubit
};

void push_kind(std::vector<MpsOp>& ops, OpKind kind, std::initializer_list<u64> qubits) {
  MpsOp op;
  cdouble scratch[64];
  const std::uint32_t dim = OpType(kind).fill_matrix(scratch);
  std::copy(scratch, scratch + dim * dim, op.m.begin());
  op.q0 = *qubits.begin();
  op.two = qubits.size() == 2;
  if (op.two) op.q1 = *(qubits.begin() + 1);
  ops.push_back(op);
}

// CCX(c0, c1, t) from H, T, T^dagger and CNOT: exact, without even a global phase.
void push_ccx(std::vector<MpsOp>& ops, u64 c0, u64 c1, u64 t) {
  push_kind(ops, OpKind::H, {t});
  push_kind(ops, OpKind::CNOT, {c1, t});
  push_kind(ops, OpKind::Tdg, {t});
  push_kind(ops, OpKind::CNOT, {c0, t});
  push_kind(ops, OpKind::T, {t});
  push_kind(ops, OpKind::CNOT, {c1, t});
  push_kind(ops, OpKind::Tdg, {t});
  push_kind(ops, OpKind::CNOT, {c0, t});
  push_kind(ops, OpKind::T, {c1});
  push_kind(ops, OpKind::T, {t});
  push_kind(ops, OpKind::H, {t});
  push_kind(ops, OpKind::CNOT, {c0, c1});
  push_kind(ops, OpKind::T, {c0});
  push_kind(ops, OpKind::Tdg, {c1});
  push_kind(ops, OpKind::CNOT, {c0, c1});
}

struct Plan {
  std::vector<MpsOp> ops;
  bool lazy = false;
};

bool far_apart(u64 a, u64 b) { return std::max(a, b) - std::min(a, b) > 1; }

Plan plan_of(const QuantumDAG& dag) {
  const DagGraph& graph = dag.graph();
  for (std::uint32_t n = 0; n < graph.bound(); ++n) {
    if (!graph.contains(n)) continue;
    const QuantumOp& op = graph[n];
    const OpKind kind = op.op_type.kind();
    if (kind == OpKind::Custom) {
      throw ov::ValueError(
          fmt::format("MPS simulation cannot apply the custom operation '{}': it has no matrix",
                      op.op_type.custom_name()));
    }
    if (kind == OpKind::Unitary && op.qubits.size() > 2) {
      throw ov::ValueError(fmt::format(
          "MPS simulation applies one- and two-qubit gates; a Unitary on {} qubits is not one",
          op.qubits.size()));
    }
  }
  require_matrices_fit(dag, {OpKind::Measure, OpKind::MeasureAll, OpKind::Barrier, OpKind::Reset});
  Plan plan;
  cdouble scratch[64];
  for (const auto node : dag.topological_order()) {
    const QuantumOp& op = graph[node];
    const OpKind kind = op.op_type.kind();
    const auto& q = op.qubits;
    if (q.size() == 2 && far_apart(q[0], q[1])) plan.lazy = true;  // barriers count too
    // Measurements never collapse the MPS and a reset has no effect on it.
    if (kind == OpKind::Measure || kind == OpKind::MeasureAll || kind == OpKind::Barrier ||
        kind == OpKind::Reset) {
      continue;
    }
    if (kind == OpKind::CCX || kind == OpKind::CSWAP) {
      if (kind == OpKind::CCX) {
        push_ccx(plan.ops, q[0], q[1], q[2]);
      } else {  // CSWAP(c, a, b) = CNOT(b, a) CCX(c, a, b) CNOT(b, a)
        push_kind(plan.ops, OpKind::CNOT, {q[2], q[1]});
        push_ccx(plan.ops, q[0], q[1], q[2]);
        push_kind(plan.ops, OpKind::CNOT, {q[2], q[1]});
      }
      for (u64 a : {q[0], q[1], q[2]})
        for (u64 b : {q[0], q[1], q[2]})
          if (a != b && far_apart(a, b)) plan.lazy = true;
      continue;
    }
    if (q.empty()) continue;  // a matrix of dimension 1 on no qubit: nothing to apply
    MpsOp m;
    m.q0 = q[0];
    m.two = q.size() == 2;
    if (m.two) m.q1 = q[1];
    const cdouble* matrix = nullptr;
    u64 dim = 0;
    operation_matrix(op, scratch, &matrix, &dim);
    std::copy(matrix, matrix + dim * dim, m.m.begin());
    plan.ops.push_back(m);
  }
  return plan;
}

// Layers of operations on disjoint qubits, in plan order: a layer's members commute and touch
// different tensors, so running them together gives the same tensors as one by one.
std::vector<std::vector<std::size_t>> layers_of(const std::vector<MpsOp>& ops, u64 n) {
  std::vector<std::size_t> level(n, 0);
  std::vector<std::vector<std::size_t>> layers;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    std::size_t l = level[ops[i].q0];
    if (ops[i].two) l = std::max(l, level[ops[i].q1]);
    if (layers.size() <= l) layers.resize(l + 1);
    layers[l].push_back(i);
    level[ops[i].q0] = l + 1;
    if (ops[i].two) level[ops[i].q1] = l + 1;
  }
  return layers;
}

// SVD cuts need the centre inside the block they split, so a layer runs one gate after another,
// in the order of its sites from the end nearer the centre: the centre then sweeps across the
// layer once instead of going back and forth.
void evolve_centred(const std::vector<MpsOp>& ops, u64 n, MPSState& state) {
  for (auto layer : layers_of(ops, n)) {
    ov::interrupt_point();
    auto site = [&](std::size_t i) { return ops[i].two ? std::min(ops[i].q0, ops[i].q1) : ops[i].q0; };
    std::sort(layer.begin(), layer.end(), [&](std::size_t x, std::size_t y) { return site(x) < site(y); });
    if (!layer.empty() && state.centre() > (site(layer.front()) + site(layer.back())) / 2) {
      std::reverse(layer.begin(), layer.end());
    }
    for (std::size_t i : layer) {
      const MpsOp& op = ops[i];
      if (op.two) {
        state.apply_2q(op.q0, op.q1, op.m);
      } else {
        state.apply_1q(op.q0, op.m.data());
      }
    }
  }
}

}  // namespace

void evolve_into(const QuantumDAG& dag, MPSState& state) {
  const Plan plan = plan_of(dag);
  if (plan.lazy) {
    for (std::size_t i = 0; i < plan.ops.size(); ++i) {
      ov::interrupt_point();
      const MpsOp& op = plan.ops[i];
      if (op.two) {
        state.apply_lazy_routed(op.q0, op.q1, op.m);
      } else {
        state.apply_1q(state.perm()[op.q0], op.m.data());
      }
    }
    return;
  }
  if (state.truncation() == Truncation::SVD) return evolve_centred(plan.ops, dag.n_qubits(), state);
  // Threads pay off once the bond products are large.
  const bool parallel = state.bond_dim() >= 32;
  for (const auto& layer : layers_of(plan.ops, dag.n_qubits())) {
    ov::interrupt_point();
    auto body = [&](std::int64_t k) {
      const MpsOp& op = plan.ops[layer[static_cast<std::size_t>(k)]];
      if (op.two) {
        state.apply_2q(op.q0, op.q1, op.m);
      } else {
        state.apply_1q(op.q0, op.m.data());
      }
    };
    if (parallel) {
      ov::parallel_for(0, static_cast<std::int64_t>(layer.size()), body);
    } else {
      ov::serial_for(0, static_cast<std::int64_t>(layer.size()), body);
    }
  }
}

MPSState evolve_mps(const QuantumDAG& dag, u64 bond_dim, Truncation truncation) {
  MPSState state(dag.n_qubits(), bond_dim, truncation);
  evolve_into(dag, state);
  return state;
}

cdouble simulate_mps_pauli_expval(const QuantumDAG& dag, u64 bond_dim,
                                  std::span<const std::uint8_t> pauli, Truncation truncation) {
  MPSState state(dag.n_qubits(), bond_dim, truncation);
  OV_REQUIRE(pauli.size() <= state.n_qubits(), "pauli string length {} exceeds n_qubits {}",
             pauli.size(), state.n_qubits());
  evolve_into(dag, state);
  return state.pauli_expval(pauli);
}

std::vector<cdouble> simulate_mps_pauli_expval_batch(
    const QuantumDAG& dag, u64 bond_dim, const std::vector<std::vector<std::uint8_t>>& paulis,
    Truncation truncation) {
  MPSState state(dag.n_qubits(), bond_dim, truncation);
  for (const auto& p : paulis) {
    OV_REQUIRE(p.size() <= state.n_qubits(), "pauli string length {} exceeds n_qubits {}", p.size(),
               state.n_qubits());
  }
  evolve_into(dag, state);
  std::vector<cdouble> out;
  out.reserve(paulis.size());
  for (const auto& p : paulis) out.push_back(state.pauli_expval(p));
  return out;
}

double mps_norm_sq(const QuantumDAG& dag, u64 bond_dim) {
  return simulate_mps_pauli_expval(dag, bond_dim, {}).real();
}

std::unordered_map<std::string, u64> sample_mps(const QuantumDAG& dag, u64 bond_dim, u64 shots,
                                                u64 seed, Truncation truncation) {
  MPSState state(dag.n_qubits(), bond_dim, truncation);
  evolve_into(dag, state);
  state.canonicalize_right();
  return state.sample_in_circuit_order(shots, seed);
}

}  // namespace ov_ir
