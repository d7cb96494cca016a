// QuantumDAG.adjoint_grad: gradients of an observable for every parameter.
#include "ov/bindings/quantum_dag.h"
#include "ov/ir/sim/adjoint/gradient.h"

namespace ov_bind {
namespace {

using D = DagWrapper;
using WeightedTerm = std::tuple<std::vector<std::uint8_t>, double, double>;

// Each observable term arrives as (pauli_per_qubit, re, im) and becomes a PauliTerm with
// coefficient re + i·im. The gradients come back as two parallel vectors, names and gradients, and
// are zipped into a new dict. If a name occurs twice, PyDict semantics keep the later gradient.
PyObject* adjoint_grad(PyObject* self, const Args& a) {
  const auto raw = from_py<std::vector<WeightedTerm>>(a[0]);
  ov_ir::ParamValues values(from_py<NamedValues>(a[1]));
  std::vector<ov_ir::PauliTerm> terms;
  terms.reserve(raw.size());
  for (const auto& [pauli, re, im] : raw) terms.push_back({pauli, {re, im}});
  const auto result = ov_ir::adjoint_grad(D::get(self), terms, values);
  // Ref owns the dict, so a throw from to_py or from the SetItem check releases it; release()
  // hands the reference to the caller only once every entry is in.
  Ref dict(check(PyDict_New()));
  for (std::size_t i = 0; i < result.names.size(); ++i) {
    Ref key(to_py(result.names[i]));
    Ref value(to_py(result.gradients[i]));
    // PyDict_SetItem takes its own references to key and value, so the Refs still drop theirs at
    // the end of each iteration; a failure leaves the Python error set and PyErrSet carries it
    // out.
    if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) throw PyErrSet{};
  }
  return dict.release();
}

}  // namespace

// Adds adjoint_grad as a method of the wrapped QuantumDAG class built by the ClassBuilder passed
// in.
void add_dag_gradient_methods(ClassBuilder& b) {
  b.method<&adjoint_grad>(
      "adjoint_grad($self, observable, param_values)",
      "Adjoint differentiation: d<O>/d(theta) for all parameters in a single forward and "
      "backward pass, O(M * 2^n) regardless of the number of parameters N. observable is a list "
      "of (pauli_per_qubit: list[int], coef_real: float, coef_imag: float); param_values is a "
      "dict mapping parameter name -> float value. Returns a dict mapping parameter name -> "
      "gradient value.");
}

}  // namespace ov_bind
