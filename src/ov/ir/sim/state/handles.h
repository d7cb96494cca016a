// State handles: one simulation result kept in native memory, answering questions about it
// without re-simulating. One interface, four handles (statevector, density matrix, MPS,
// stabilizer tableau); what a method cannot answer is a MethodError naming the operation and
// the method.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ov/common/memory.h"
#include "ov/ir/circuit/dag.h"
#include "ov/ir/sim/mps/state.h"
#include "ov/ir/sim/pauli.h"

namespace ov_ir {

using StateCounts = std::unordered_map<std::string, std::uint64_t>;

// What every handle keeps to, whatever its method: samples are keyed with qubit 0 as the
// rightmost character; expectation values are of the normalised state; a Pauli term naming a
// qubit the state does not have is a ValueError before any work.
class QuantumStateImpl {
 public:
  virtual ~QuantumStateImpl() = default;

  virtual double expectation(const std::vector<PauliTerm>& terms) const = 0;
  virtual StateCounts sample(std::uint64_t shots, std::uint64_t seed) const = 0;
  virtual std::vector<double> grad(const std::vector<PauliTerm>& terms, const QuantumDAG& dag,
                                   const ParamValues& values) const;
  virtual double entropy() const;
  virtual double purity() const;
  virtual double fidelity(const QuantumStateImpl& other) const;
  // P x P, row-major.
  virtual std::vector<double> qfim(const QuantumDAG& dag, const ParamValues& values) const;
  virtual ov::AlignedBuffer<std::complex<double>> to_vec() const;
  virtual ov::AlignedBuffer<double> probabilities() const;
  virtual std::unique_ptr<QuantumStateImpl> partial_trace(
      const std::vector<std::uint64_t>& keep) const;
  virtual std::uint64_t n_qubits() const = 0;
  virtual std::string method_name() const = 0;
  const std::string& device_name() const { return device_; }
  // The weight the simulation cut away; 0 for the exact methods.
  virtual double truncation_error() const { return 0.0; }

 protected:
  explicit QuantumStateImpl(std::string device) : device_(std::move(device)) {}
  [[noreturn]] void unsupported(const char* operation) const;

 private:
  std::string device_;
};

// "statevector", "density_matrix", "mps" or "stabilizer"; another method is a ValueError, "gpu"
// with "statevector" a RuntimeError. bond_dim and truncation are read by "mps" alone.
std::unique_ptr<QuantumStateImpl> simulate_to_state(const QuantumDAG& dag,
                                                    const std::string& method,
                                                    const std::string& device,
                                                    std::uint64_t bond_dim,
                                                    Truncation truncation = Truncation::QR);

// A statevector handle over a copy of `amplitudes` (2^n of them), device "cpu".
std::unique_ptr<QuantumStateImpl> statevector_state(ov::AlignedBuffer<std::complex<double>> amps,
                                                    std::uint64_t n, std::string device);

// 4 <d_a psi|d_b psi> - <d_a psi|psi><psi|d_b psi>, real part, at the given values; the
// derivative states exactly, one forward sweep per parameter slot.
std::vector<double> quantum_fisher_information(const QuantumDAG& dag, const ParamValues& values);

}  // namespace ov_ir
