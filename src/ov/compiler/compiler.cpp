// The compiler driver's pass lists, routing step and optional twirl.
#include "ov/compiler/compiler.h"

#include <algorithm>
#include <cmath>

#include "ov/common/log.h"
#include "ov/compiler/passes/basis.h"
#include "ov/compiler/passes/cancellation.h"
#include "ov/compiler/passes/commutative_cancellation.h"
#include "ov/compiler/passes/decompose.h"
#include "ov/compiler/passes/fusion.h"
#include "ov/compiler/passes/kak.h"
#include "ov/compiler/passes/twirl.h"
#include "ov/compiler/level3/pipeline.h"
#include "ov/ir/sim/rng.h"

namespace ov_compiler {

using ov_ir::QuantumDAG;

// Every connectivity pair is checked against n_qubits before anything is built; for example, with
// 5 qubits the pair (2, 5) is a ValueError. The router is built only when there is at least one
// edge. An empty connectivity leaves router_ empty, so compile_listed skips routing and level 3
// gets a null coupling map.
Compiler::Compiler(std::string name, std::vector<std::string> native_gates, std::uint64_t n_qubits,
                   std::vector<Edge> connectivity, std::uint8_t optimization_level,
                   std::optional<std::uint64_t> seed)
    : name_(std::move(name)),
      native_gates_(std::move(native_gates)),
      n_qubits_(n_qubits),
      connectivity_(std::move(connectivity)),
      optimization_level_(optimization_level),
      seed_(seed) {
  for (const auto& [a, b] : connectivity_) {
    if (a >= n_qubits_ || b >= n_qubits_) {
      throw ov::ValueError(
          fmt::format("connectivity pair ({}, {}) names a qubit outside the backend's {} qubits", a,
                      b, n_qubits_));
    }
  }
  if (!connectivity_.empty()) {
    router_.emplace(ov_router::CouplingMap::from_edges(n_qubits_, connectivity_));
  }
}

std::vector<std::unique_ptr<Pass>> Compiler::first_passes() const {
  // Names are matched as exact strings, so "cx" does not count as "CX".
  const auto has = [&](const char* g) {
    return std::find(native_gates_.begin(), native_gates_.end(), g) != native_gates_.end();
  };
  std::vector<std::unique_ptr<Pass>> passes;
  passes.push_back(std::make_unique<GateCancellationPass>());
  passes.push_back(std::make_unique<BasicDecomposePass>());
  // For example, {"SX", "RZ", "CNOT"} adds the superconducting decomposition, but {"SX", "CZ"}
  // does not.
  if (has("SX") && (has("CX") || has("CNOT"))) {
    passes.push_back(std::make_unique<SuperconductingDecomposePass>());
  }
  // With no native gates listed, no basis translation runs and the circuit keeps whatever gates
  // the other passes leave.
  if (!native_gates_.empty())
    passes.push_back(std::make_unique<BasisTranslationPass>(native_gates_));
  passes.push_back(std::make_unique<RotationMergingPass>());
  passes.push_back(std::make_unique<GateFusionPass>());
  return passes;
}

// These passes run only after routing has produced a circuit on the device's qubits.
// GateCancellationPass runs both first and last in this list.
std::vector<std::unique_ptr<Pass>> Compiler::routed_passes() const {
  std::vector<std::unique_ptr<Pass>> passes;
  passes.push_back(std::make_unique<GateCancellationPass>());
  passes.push_back(std::make_unique<CommutativeCancellationPass>());
  passes.push_back(std::make_unique<KakSynthesisPass>());
  passes.push_back(std::make_unique<RotationMergingPass>());
  passes.push_back(std::make_unique<GateFusionPass>());
  if (!native_gates_.empty())
    passes.push_back(std::make_unique<BasisTranslationPass>(native_gates_));
  passes.push_back(std::make_unique<GateCancellationPass>());
  return passes;
}

namespace {

// Mixed into a caller's seed for the twirl, so that it draws apart from the router.
constexpr std::uint64_t kTwirlStream = 0x7477'6972'6c00'0000;

void run_or_throw(const std::vector<std::unique_ptr<Pass>>& passes, QuantumDAG& dag) {
  // A pass failure stops compilation here, with the pass's message carried in a RuntimeError.
  if (const auto error = run_passes(passes, dag)) throw ov::RuntimeError(error->message());
}

}  // namespace

QuantumDAG Compiler::compile(const QuantumDAG& input, double approximation) const {
  // The layouts and swap count are dropped; only the circuit is moved out of the result.
  return std::move(compile_detailed(input, approximation).dag);
}

CompiledCircuit Compiler::compile_detailed(const QuantumDAG& input, double approximation) const {
  // This check comes before dispatch on the level, so NaN, infinity or a negative value is refused
  // at every level.
  if (!std::isfinite(approximation) || approximation < 0.0) {
    throw ov::ValueError(
        fmt::format("approximation must be finite and at least 0, got {}", approximation));
  }
  if (optimization_level_ == 3) {
    const Level3Target target{native_gates_, router_ ? &router_->coupling_map() : nullptr,
                              seed_.value_or(kDefaultRoutingSeed), approximation};
    return compile_level3(input, target);
  }
  // At levels 0 to 2 only exactly 0 is accepted; for example, 1e-12 at level 1 is a ValueError.
  if (approximation != 0.0) {
    throw ov::ValueError(fmt::format(
        "approximation applies to optimization level 3 only; this compiler runs level {}",
        optimization_level_));
  }
  return compile_listed(input);
}

CompiledCircuit Compiler::compile_listed(const QuantumDAG& input) const {
  // Work is done on a clone, which keeps the caller's circuit unchanged even when a later step
  // throws.
  QuantumDAG dag = input.clone_dag();
  run_or_throw(first_passes(), dag);
  std::vector<std::uint64_t> initial, final;
  std::uint64_t swaps = 0;
  if (router_) {
    // A gate on three or more qubits cannot be placed on device edges; it is refused by name
    // rather than emitted unrouted.
    for (const auto n : dag.topological_order()) {
      const ov_ir::QuantumOp& op = dag.graph()[n];
      // Barriers on any number of qubits are let through to the router; only real gates on three
      // or more qubits are refused.
      if (op.qubits.size() > 2 && op.op_type.kind() != ov_ir::OpKind::Barrier) {
        throw ov::RuntimeError(
            CompilerError::unsupported_gate(std::string(ov_ir::display_name(op.op_type.kind())))
                .message());
      }
    }
    try {
      auto routed = router_->route(dag, seed_.value_or(kDefaultRoutingSeed));
      dag = std::move(routed.dag);
      initial = std::move(routed.initial.logical_to_physical);
      final = std::move(routed.final.logical_to_physical);
      swaps = routed.swaps;
    } catch (const ov_router::RouterError& e) {
      // Router errors are rethrown as RuntimeError carrying the routing-failed display text.
      throw ov::RuntimeError(CompilerError::routing_failed(e.message()).message());
    }
    run_or_throw(routed_passes(), dag);
  } else {
    // Without routing, both layouts are the identity over the circuit's own qubit count, not the
    // backend's.
    initial = ov_ir::QubitMapping::identity(dag.n_qubits()).logical_to_physical;
    final = initial;
  }
  // Since level 3 has already returned, only level 2 reaches the twirl.
  if (optimization_level_ > 1) {
    // A caller's seed fixes the twirl too, on a stream of its own (not the router's).
    thread_local ov_ir::ChaChaRng seeds = ov_ir::ChaChaRng::from_entropy();
    // With a seed, the twirl seed is the first u64 of a generator seeded with seed XOR
    // kTwirlStream, so it repeats for each seed but differs from the router's stream. Without a
    // seed, it is drawn from this thread's entropy-keyed generator, so every call twirls
    // differently.
    PauliTwirlPass twirl(seed_ ? ov_ir::ChaChaRng(*seed_ ^ kTwirlStream).next_u64()
                               : seeds.next_u64());
    ov::log_info("ov_compiler", "Running pass: {}", twirl.name());
    twirl.run(dag);
  }
  return {std::move(dag), std::move(initial), std::move(final), swaps};
}

// The field order must match load exactly: name, gate count and names, qubit count, edge count and
// pairs, level, seed flag, then the seed when set.
void Compiler::save(ov::ByteWriter& w) const {
  w.text(name_);
  w.u64(native_gates_.size());
  for (const auto& g : native_gates_) w.text(g);
  w.u64(n_qubits_);
  w.u64(connectivity_.size());
  for (const auto& [a, b] : connectivity_) {
    w.u64(a);
    w.u64(b);
  }
  w.u8(optimization_level_);
  w.u8(seed_ ? 1 : 0);
  if (seed_) w.u64(*seed_);
}

Compiler Compiler::load(ov::ByteReader& r) {
  std::string name = r.text();
  std::vector<std::string> gates(r.count(1));
  for (auto& g : gates) g = r.text();
  const std::uint64_t n_qubits = r.u64();
  std::vector<Edge> edges(r.count(2));
  for (auto& [a, b] : edges) {
    a = r.u64();
    b = r.u64();
  }
  const std::uint8_t level = r.u8();
  std::optional<std::uint64_t> seed;
  // A form that ends right after the level loads with no seed. Any flag other than 0 or 1 is
  // refused.
  if (!r.at_end()) {  // absent from forms saved before the seed existed
    const std::uint8_t has_seed = r.u8();
    if (has_seed > 1) r.fail("the seed flag is neither 0 nor 1");
    if (has_seed) seed = r.u64();
  }
  // Going through the constructor revalidates the loaded edges and rebuilds the router.
  return Compiler(std::move(name), std::move(gates), n_qubits, std::move(edges), level, seed);
}

}  // namespace ov_compiler
