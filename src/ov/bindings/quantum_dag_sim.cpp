// QuantumDAG methods for statevector simulation and sampling, and the module functions that
// belong to the statevector engine (GPU queries, hamiltonian_expval).
#include "ov/bindings/quantum_dag.h"
#include "ov/bindings/registry.h"
#include "ov/common/errors.h"
#include "ov/ir/sim/statevector/engine.h"
#include "ov/ir/sim/statevector/measure.h"

namespace ov_bind {
namespace {

using W = DagWrapper;
using PauliStrings = std::vector<std::vector<std::uint8_t>>;
using WeightedTerm = std::tuple<std::vector<std::uint8_t>, double, double>;

// simulate returns the state in LSB order, and simulate_msb returns the same amplitudes reordered.
PyObject* simulate(PyObject* self, const Args&) {
  return complex_vector(ov_ir::simulate(W::get(self)));
}

PyObject* simulate_msb(PyObject* self, const Args&) {
  return complex_vector(ov_ir::simulate_msb(W::get(self)));
}

PyObject* simulate_on(PyObject* self, const Args& a) {
  // The device string is passed on unchecked; "cpu" or "gpu" is chosen inside simulate_on.
  const auto device = from_py<std::string>(a[0]);
  return complex_vector(ov_ir::simulate_on(W::get(self), device));
}

PyObject* gpu_available(PyObject*, const Args&) { return to_py(ov_ir::gpu_available()); }

PyObject* gpu_diagnose(PyObject*, const Args&) { return to_py(ov_ir::gpu_diagnose()); }

PyObject* simulate_pauli_expval_batch(PyObject* self, const Args& a) {
  // Each Pauli string is a list of uint8 codes; the coding is given in the hamiltonian_expval
  // docstring.
  const auto paulis = from_py<PauliStrings>(a[0]);
  return to_py(ov_ir::simulate_pauli_expval_batch(W::get(self), paulis));
}

PyObject* simulate_and_sample(PyObject* self, const Args& a) {
  const auto shots = from_py<std::uint64_t>(a[0]);
  const auto seed = from_py<std::uint64_t>(a[1]);
  return to_py(ov_ir::simulate_and_sample(W::get(self), shots, seed));
}

PyObject* hamiltonian_expval(PyObject*, const Args& a) {
  // The statevector is read through a view of the caller's array, with no copy.
  const auto sv = from_py<VectorView>(a[0]);
  const auto raw_terms = from_py<std::vector<WeightedTerm>>(a[1]);
  // The span below assumes packed elements, so a strided array is rejected first.
  if (!sv.contiguous) OV_FAIL("The given array is not contiguous");
  std::vector<ov_ir::PauliTerm> terms;
  terms.reserve(raw_terms.size());
  for (const auto& [pauli, re, im] : raw_terms) terms.push_back({pauli, cdouble(re, im)});
  // The array is still referenced by a[0], so the view stays valid until the call returns.
  const std::span<const cdouble> view(reinterpret_cast<const cdouble*>(sv.data),
                                      static_cast<std::size_t>(sv.size));
  return to_py(ov_ir::hamiltonian_expval(view, terms));
}

}  // namespace

// Methods are added in a fixed order, and the other groups are inserted at the points marked
// below.
void add_dag_simulation_methods(ClassBuilder& b) {
  b.method<&simulate>("simulate($self)",
                      "Run high-performance statevector simulation and return the final "
                      "statevector.");
  b.method<&simulate_msb>(
      "simulate_msb($self)",
      "Run statevector simulation and return the final statevector in MSB order (qubit 0 "
      "leftmost, the most significant bit of the index). The LSB-to-MSB transpose is done in "
      "native code before the array is returned.");
  b.method<&simulate_on>(
      "simulate_on($self, device)",
      "Run statevector simulation on device \"cpu\" or \"gpu\" and return the final statevector "
      "in LSB order, like simulate(). Raises RuntimeError if the GPU is unavailable or the "
      "circuit is too large for its memory.");
  // gpu_available is registered both as this static method and as a module function, and both use
  // the same C++ function.
  b.static_method<&gpu_available>("gpu_available()",
                                  "Check if GPU simulation is available at runtime.");
  add_dag_density_methods(b);  // registry order: between gpu_available and the Pauli batch
  b.method<&simulate_pauli_expval_batch>("simulate_pauli_expval_batch($self, paulis)",
                                         "Compute batched Pauli expectation values for "
                                         "statevector.");
  b.method<&simulate_and_sample>(
      "simulate_and_sample($self, shots, seed)",
      "Simulate and sample bitstrings natively, without returning the statevector to Python. "
      "Returns a dict of bitstring -> count (qubit 0 is the rightmost character).");
  add_dag_mps_methods(b);       // registry order: after simulate_and_sample
  add_dag_state_methods(b);     // then simulate_to_state
  add_dag_gradient_methods(b);  // and adjoint_grad
  add_dag_twirl_methods(b);     // then pauli_twirl_gates
}

PyMethodDef* define_gpu_available() {
  // Module functions return a PyMethodDef instead of a type, and they take no self.
  return function_def<&gpu_available>("gpu_available()", "Module-level GPU availability check.");
}

PyMethodDef* define_gpu_diagnose() {
  return function_def<&gpu_diagnose>(
      "gpu_diagnose()", "Return why GPU initialisation failed, or \"ok\" when it succeeded.");
}

PyMethodDef* define_hamiltonian_expval() {
  return function_def<&hamiltonian_expval>(
      "hamiltonian_expval(sv, terms)",
      "Compute a weighted Pauli expectation value on an existing statevector.\n\n"
      "sv is a little-endian statevector (complex128, contiguous) and terms a list of "
      "(paulis_u8, coef_re, coef_im). Returns the real part of sum_k coef_k * <sv|P_k|sv>. "
      "Pauli encoding per qubit: 0=I, 1=X, 2=Y, 3=Z; each Pauli list is q0-first (paulis[q] is "
      "qubit q, and qubit q lives at bit position q of the statevector index).");
}

}  // namespace ov_bind
