// The spread statevector's State handle.
#include "ov/ir/sim/state/sharded.h"

#include <fmt/format.h>

#include "ov/common/errors.h"

namespace ov_ir {

ShardedStatevectorState::ShardedStatevectorState(ShardedState state, std::string device)
    : QuantumStateImpl(std::move(device)), state_(std::move(state)) {}

// Marked noreturn, so the overrides that call it as their only statement need no return value; the
// message names the operation and the rank count.
void ShardedStatevectorState::not_spread(const char* operation) const {
  throw ov::MethodError(fmt::format(
      "{}() not supported for a statevector spread over {} ranks (gather it with numpy())",
      operation, state_.ranks()));
}

// Passes straight to the shards, so every rank must make the same call in the same order.
double ShardedStatevectorState::expectation(const std::vector<PauliTerm>& terms) const {
  return state_.expectation(terms);
}

StateCounts ShardedStatevectorState::sample(std::uint64_t shots, std::uint64_t seed) const {
  return state_.sample(shots, seed);
}

// This override, and the fidelity, qfim and partial_trace ones below, always throw a MethodError
// through not_spread.
std::vector<double> ShardedStatevectorState::grad(const std::vector<PauliTerm>&, const QuantumDAG&,
                                                  const ParamValues&) const {
  not_spread("grad");
}

double ShardedStatevectorState::fidelity(const QuantumStateImpl&) const { not_spread("fidelity"); }

std::vector<double> ShardedStatevectorState::qfim(const QuantumDAG&, const ParamValues&) const {
  not_spread("qfim");
}

ov::AlignedBuffer<cdouble> ShardedStatevectorState::to_vec() const { return state_.gather(); }

ov::AlignedBuffer<double> ShardedStatevectorState::probabilities() const {
  // Gathers the full 2^n amplitudes on this rank before squaring, so it needs the memory of the
  // whole state here, as to_vec does.
  const auto all = state_.gather();
  ov::AlignedBuffer<double> out(all.size(), "The probabilities");
  // Each probability is |amplitude|^2: for example 0.6 + 0.8i gives 0.36 + 0.64 = 1.0.
  for (std::uint64_t i = 0; i < all.size(); ++i) out[i] = std::norm(all[i]);
  return out;
}

std::unique_ptr<QuantumStateImpl> ShardedStatevectorState::partial_trace(
    const std::vector<std::uint64_t>&) const {
  not_spread("partial_trace");
}

std::unique_ptr<QuantumStateImpl> simulate_to_state_sharded(const QuantumDAG& dag,
                                                            const std::string& method,
                                                            const std::string& device,
                                                            std::shared_ptr<Communicator> comm) {
  // The method is checked before the device, so a wrong method with "gpu" is a ValueError.
  if (method != "statevector") {
    throw ov::ValueError(
        fmt::format("comm= spreads the 'statevector' method only, got method '{}'", method));
  }
  if (device == "gpu")
    throw ov::RuntimeError("GPU support not compiled. Rebuild with --features gpu");
  // Any device other than "gpu" reaches here unchecked and becomes the handle's device name.
  return std::make_unique<ShardedStatevectorState>(simulate_sharded(dag, std::move(comm)), device);
}

}  // namespace ov_ir
