// Gate cancellation and rotation merging against the rule they implement, applied literally
// (one rewrite, then a fresh topological order): the same DAG, slot for slot, on random
// circuits of every kind.
#include "ov/compiler/testing/restart_rule.h"

#include <gtest/gtest.h>

#include <random>

#include "ov/compiler/passes/cancellation.h"

namespace ov_compiler {
namespace {

using ov_ir::OpKind;
using ov_ir::OpType;
using ov_ir::Parameter;
using ov_ir::QuantumDAG;
using ov_ir::QuantumOp;

struct Gate {
  OpType op;
  std::vector<std::uint64_t> qubits;
  std::int64_t cbit = -1;
};

// The kind that undoes g for the passes (inverse table, negated rotation), or g itself.
Gate undo(const Gate& g) {
  Gate out = g;
  const OpKind k = g.op.kind();
  if (k == OpKind::Rx || k == OpKind::Ry || k == OpKind::Rz) {
    if (auto a = g.op.parameters()[0].try_evaluate()) {
      const Parameter p[1] = {Parameter::constant(-*a)};
      out.op = OpType(k, p);
    }
  } else if (auto inv = inverse_kind(k)) {
    out.op = OpType(*inv);
  }
  return out;
}

class Circuits {
 public:
  explicit Circuits(std::uint64_t seed) : rng_(seed) {}

  Parameter angle() {
    static const double kAngles[] = {0.5, -0.5, 1.0, -1.0, 3.141592653589793, -3.141592653589793,
                                     0.0, 4.0,  2.5, -2.5, 6.283185307179586};
    const int roll = below(20);
    if (roll == 0) return Parameter::variable(below(2) ? "a" : "b");
    if (roll == 1) {
      return Parameter::expr(
          ov_ir::ParameterExpr(ov_ir::ParameterExpr::Op::Neg, Parameter::constant(0.5)));
    }
    return Parameter::constant(kAngles[below(std::size(kAngles))]);
  }

  Gate random_gate(std::uint64_t n) {
    static const OpKind kBiased[] = {OpKind::H,  OpKind::X,    OpKind::S,  OpKind::Sdg,
                                     OpKind::T,  OpKind::Tdg,  OpKind::SX, OpKind::SXdg,
                                     OpKind::Rx, OpKind::Ry,   OpKind::Rz, OpKind::CNOT,
                                     OpKind::CZ, OpKind::SWAP, OpKind::CY, OpKind::Rz};
    const int roll = below(40);
    OpKind kind;
    if (roll < 30) {
      kind = kBiased[below(std::size(kBiased))];
    } else if (roll < 36) {
      kind = static_cast<OpKind>(below(static_cast<int>(OpKind::CSWAP) + 1));  // any gate kind
    } else if (roll < 38) {
      kind = OpKind::Measure;
    } else if (roll < 39) {
      kind = OpKind::Barrier;
    } else {
      kind = OpKind::Reset;
    }
    std::uint64_t arity =
        kind == OpKind::Barrier ? 1 + below(static_cast<int>(n)) : ov_ir::kind_arity(kind);
    if (kind == OpKind::H && n >= 2 && below(30) == 0) arity = 2;  // opaque: arity mismatch
    arity = std::min<std::uint64_t>(arity, n);
    std::vector<std::uint64_t> all(n);
    for (std::uint64_t q = 0; q < n; ++q) all[q] = q;
    std::shuffle(all.begin(), all.end(), rng_);
    Gate g{OpType(kind), {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(arity)}};
    std::vector<Parameter> params;
    const auto count = ov_ir::OpType(kind).parameters().size();
    for (std::size_t i = 0; i < count; ++i) params.push_back(angle());
    if (count) g.op = OpType(kind, params);
    if (kind == OpKind::Measure) g.cbit = below(static_cast<int>(n));
    return g;
  }

  // Random gates with long runs of repeats, inverted runs (A B ... B^-1 A^-1) and runs
  // interleaved across wires, so that one rewrite keeps making the next.
  std::vector<Gate> gates(std::uint64_t n, int count) {
    std::vector<Gate> out;
    while (static_cast<int>(out.size()) < count) {
      const int roll = below(10);
      if (roll < 5 || out.empty()) {
        out.push_back(random_gate(n));
      } else if (roll < 7) {
        const Gate last = out.back();
        for (int k = below(4); k >= 0; --k) out.push_back(below(2) ? undo(last) : last);
      } else {
        std::vector<Gate> block;
        for (int k = 1 + below(6); k > 0; --k) block.push_back(random_gate(n));
        for (const auto& g : block) out.push_back(g);
        if (below(3) == 0) out.push_back(random_gate(n));
        for (auto it = block.rbegin(); it != block.rend(); ++it) out.push_back(undo(*it));
      }
    }
    return out;
  }

  // Gates drawn one at a time, a quarter of them undoing the one before (on the same qubits,
  // so two-qubit pairs cancel across wires whose other gates interleave): the benchmark's mix,
  // where one rewrite often changes the walk's order far beyond the pair.
  std::vector<Gate> repeats(std::uint64_t n, int count) {
    static const OpKind kOne[] = {OpKind::H,  OpKind::X,   OpKind::Y,  OpKind::Z,
                                  OpKind::S,  OpKind::Sdg, OpKind::T,  OpKind::Tdg,
                                  OpKind::SX, OpKind::Rx,  OpKind::Ry, OpKind::Rz};
    static const OpKind kTwo[] = {OpKind::CNOT, OpKind::CZ, OpKind::SWAP};
    std::vector<Gate> out;
    while (static_cast<int>(out.size()) < count) {
      if (!out.empty() && below(4) == 0) {
        out.push_back(undo(out.back()));
        continue;
      }
      const bool two = n >= 2 && below(5) == 0;
      const OpKind kind = two ? kTwo[below(3)] : kOne[below(std::size(kOne))];
      std::vector<std::uint64_t> all(n);
      for (std::uint64_t q = 0; q < n; ++q) all[q] = q;
      std::shuffle(all.begin(), all.end(), rng_);
      Gate g{OpType(kind), {all.begin(), all.begin() + (two ? 2 : 1)}};
      if (ov_ir::OpType(kind).parameters().size() == 1) {
        const Parameter p[1] = {angle()};
        g.op = OpType(kind, p);
      }
      out.push_back(std::move(g));
    }
    return out;
  }

  QuantumDAG dag(std::uint64_t n, const std::vector<Gate>& gates) {
    QuantumDAG d(n, n);
    for (const auto& g : gates) {
      if (g.op.kind() == OpKind::Measure) {
        d.add_measure(g.qubits[0], static_cast<std::uint64_t>(g.cbit));
      } else {
        d.add_op(g.op, g.qubits);
      }
    }
    return d;
  }

  int below(int m) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(m)); }

 private:
  std::mt19937_64 rng_;
};

bool same_op(const QuantumOp& a, const QuantumOp& b) {
  return a.op_type == b.op_type && a.qubits == b.qubits && a.classical_bits == b.classical_bits &&
         a.template_op_type() == b.template_op_type();
}

// Every slot, link and free list: what the graph will do next depends on all of them.
::testing::AssertionResult same_dag(const QuantumDAG& a, const QuantumDAG& b) {
  const auto& ga = a.graph();
  const auto& gb = b.graph();
  const auto& na = ga.node_slots();
  const auto& nb = gb.node_slots();
  if (na.size() != nb.size()) return ::testing::AssertionFailure() << "node slot counts differ";
  for (std::size_t i = 0; i < na.size(); ++i) {
    if (na[i].weight.has_value() != nb[i].weight.has_value() ||
        (na[i].weight && !same_op(*na[i].weight, *nb[i].weight)) ||
        na[i].first_out != nb[i].first_out || na[i].first_in != nb[i].first_in ||
        na[i].next_free != nb[i].next_free) {
      return ::testing::AssertionFailure() << "node slot " << i << " differs";
    }
  }
  const auto& ea = ga.edge_slots();
  const auto& eb = gb.edge_slots();
  if (ea.size() != eb.size()) return ::testing::AssertionFailure() << "edge slot counts differ";
  for (std::size_t i = 0; i < ea.size(); ++i) {
    if (ea[i].weight.bits() != eb[i].weight.bits() || ea[i].source != eb[i].source ||
        ea[i].target != eb[i].target || ea[i].next_out != eb[i].next_out ||
        ea[i].next_in != eb[i].next_in) {
      return ::testing::AssertionFailure() << "edge slot " << i << " differs";
    }
  }
  if (ga.free_node_head() != gb.free_node_head() || ga.free_edge_head() != gb.free_edge_head()) {
    return ::testing::AssertionFailure() << "free lists differ";
  }
  if (a.parameter_names() != b.parameter_names()) {
    return ::testing::AssertionFailure() << "parameter indexes differ";
  }
  return ::testing::AssertionSuccess();
}

template <typename Pass, typename Oracle>
void compare_with_oracle(Oracle oracle, std::uint64_t seed0) {
  int rewritten = 0;
  for (std::uint64_t seed = seed0; seed < seed0 + 440; ++seed) {
    Circuits make(seed);
    // Mostly small circuits, where rewrites crowd each other; every 20th wide and long; the
    // last 40 in the benchmark's mix.
    const bool mix = seed >= seed0 + 400, wide = seed % 20 == 0 && !mix;
    const std::uint64_t n = wide  ? 8 + make.below(12)
                            : mix ? 2 + make.below(19)
                                  : 1 + make.below(6);
    const auto gates = mix    ? make.repeats(n, 300 + make.below(1500))
                       : wide ? make.gates(n, 1500)
                              : make.gates(n, 20 + make.below(200));
    QuantumDAG expected = make.dag(n, gates);
    QuantumDAG got = expected.clone_dag();
    const auto before = expected.gate_count();
    oracle(expected);
    Pass().run(got);
    rewritten += expected.gate_count() != before;
    ASSERT_TRUE(same_dag(got, expected)) << "seed " << seed << " on " << n << " qubits";
    ASSERT_EQ(got.topological_order(), expected.topological_order()) << "seed " << seed;
  }
  EXPECT_GT(rewritten, 300);  // the circuits give the passes work
}

TEST(RestartRule, GateCancellationMatchesIt) {
  compare_with_oracle<GateCancellationPass>(testing::cancel_by_restarts, 1);
}

TEST(RestartRule, RotationMergingMatchesIt) {
  compare_with_oracle<RotationMergingPass>(testing::merge_by_restarts, 5001);
}

}  // namespace
}  // namespace ov_compiler
