// The State handle over a statevector spread across ranks: method "statevector", with reads that
// are collective and give the one-process handle's bits.
#pragma once

#include <memory>
#include <string>

#include "ov/ir/sim/state/handles.h"
#include "ov/ir/sim/statevector/sharded.h"

namespace ov_ir {

class ShardedStatevectorState final : public QuantumStateImpl {
 public:
  ShardedStatevectorState(ShardedState state, std::string device);

  double expectation(const std::vector<PauliTerm>& terms) const override;
  StateCounts sample(std::uint64_t shots, std::uint64_t seed) const override;
  std::vector<double> grad(const std::vector<PauliTerm>& terms, const QuantumDAG& dag,
                           const ParamValues& values) const override;
  double entropy() const override { return 0.0; }
  double purity() const override { return 1.0; }
  double fidelity(const QuantumStateImpl& other) const override;
  std::vector<double> qfim(const QuantumDAG& dag, const ParamValues& values) const override;
  // The whole state, gathered on every rank.
  ov::AlignedBuffer<std::complex<double>> to_vec() const override;
  ov::AlignedBuffer<double> probabilities() const override;
  std::unique_ptr<QuantumStateImpl> partial_trace(
      const std::vector<std::uint64_t>& keep) const override;
  std::uint64_t n_qubits() const override { return state_.n_qubits(); }
  std::string method_name() const override { return "statevector"; }

  const ShardedState& shards() const { return state_; }

 private:
  [[noreturn]] void not_spread(const char* operation) const;
  ShardedState state_;
};

// simulate_to_state with a communicator: "statevector" only, spread over its ranks.
std::unique_ptr<QuantumStateImpl> simulate_to_state_sharded(const QuantumDAG& dag,
                                                            const std::string& method,
                                                            const std::string& device,
                                                            std::shared_ptr<Communicator> comm);

}  // namespace ov_ir
