// Python class QuantumDAG: building, querying and binding circuits, and the unitary export.
#include "ov/bindings/quantum_dag.h"

#include <fmt/format.h>

#include "ov/bindings/registry.h"
#include "ov/ir/io/binary.h"
#include "ov/ir/sim/statevector/unitary.h"

namespace ov_bind {
namespace {

using ov_ir::QuantumDAG;
using W = DagWrapper;

// depth, gate_count and n_parameters are asked of the DAG each time the repr is built.
PyObject* repr(PyObject* self) {
  return guard([&] {
    const QuantumDAG& d = W::get(self);
    return to_py(fmt::format("QuantumDAG(n_qubits={}, n_cbits={}, depth={}, gates={}, params={})",
                             d.n_qubits(), d.n_cbits(), d.depth(), d.gate_count(),
                             d.n_parameters()));
  });
}

// A number where one converts, a named variable for a str, and 0.0 for anything else. Only
// the errors that mean "not a number" are dropped: a KeyboardInterrupt (or any other error)
// raised by `__float__` stops the call.
ov_ir::Parameter gate_parameter(PyObject* o) {
  // PyFloat_AsDouble signals failure as -1.0 with an error set, so a real -1 still gives
  // constant(-1.0). A str "theta" raises TypeError and becomes a variable, and None also raises
  // TypeError and becomes 0.0.
  const double v = PyFloat_AsDouble(o);
  if (!(v == -1.0 && PyErr_Occurred())) return ov_ir::Parameter::constant(v);
  // Any other exception stays set, and PyErrSet carries it out of the call.
  if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError) &&
      !PyErr_ExceptionMatches(PyExc_OverflowError)) {
    throw PyErrSet{};
  }
  // The error is cleared before any further conversion so that no stale exception leaks into later
  // calls.
  PyErr_Clear();
  if (PyUnicode_Check(o)) return ov_ir::Parameter::variable(from_py<std::string>(o), 0);
  return ov_ir::Parameter::constant(0.0);
}

PyObject* add_gate(PyObject* self, const Args& a) {
  const std::string lowered = lower_name(a[0]);
  const auto qubits = from_py<Qubits>(a[1]);
  SequenceItems items(a[2]);
  std::vector<ov_ir::Parameter> params;
  params.reserve(static_cast<std::size_t>(items.size()));
  // Parameters are converted in list order, and the first one that raises stops the call.
  for (Py_ssize_t i = 0; i < items.size(); ++i) params.push_back(gate_parameter(items[i]));
  auto op = ov_ir::gate_kind_from_name(lowered, params);
  if (!op) throw ov::ValueError(ov_ir::unknown_gate_message(lowered));
  // Saved circuits mark a constant by an empty name, so a variable needs a real one.
  for (const auto& p : op->parameters()) {
    // The check runs on the built gate, so add_gate("rx", [0], [""]) reaches this point with an
    // empty variable name and raises ValueError.
    if (p.is_variable() && p.var().name.empty()) {
      throw ov::ValueError(fmt::format("Gate '{}': a variable name cannot be empty", lowered));
    }
  }
  // Changes go through edit, and reads go through get.
  W::edit(self).add_op(std::move(*op), qubits);
  return none();
}

PyObject* add_unitary(PyObject* self, const Args& a) {
  const auto qubits = from_py<Qubits>(a[0]);
  // The matrix is turned into an owned unitary before being moved into the new op.
  auto matrix = read_unitary(from_py<MatrixView>(a[1]));
  W::edit(self).add_op(ov_ir::OpType::unitary(std::move(matrix)), qubits);
  return none();
}

PyObject* add_measure(PyObject* self, const Args& a) {
  const auto qubit = from_py<std::uint64_t>(a[0]);
  const auto cbit = from_py<std::uint64_t>(a[1]);
  W::edit(self).add_measure(qubit, cbit);
  return none();
}

PyObject* count_ops(PyObject* self, const Args& a) {
  return to_py(W::get(self).count_ops_of_type(from_py<std::string>(a[0])));
}

// bind works on a const DAG and wraps the result as a new object; the original keeps its free
// parameters.
PyObject* bind(PyObject* self, const Args& a) {
  ov_ir::ParamValues values(from_py<NamedValues>(a[0]));
  return wrap_dag(W::get(self).bind(values));
}

PyObject* update_parameters(PyObject* self, const Args& a) {
  ov_ir::ParamValues values(from_py<NamedValues>(a[0]));
  // Unlike bind, this changes the wrapped DAG in place.
  W::edit(self).update_parameters(values);
  return none();
}

PyObject* to_gate_records(PyObject* self, const Args&) {
  return records_to_py(W::get(self).to_gate_records());
}

PyObject* to_unitary(PyObject* self, const Args&) {
  const QuantumDAG& dag = W::get(self);
  auto u = ov_ir::to_unitary(dag);
  // Column-major data seen as a Fortran-ordered (D, D) array: array[i][j] = U[i][j].
  const auto dim = static_cast<npy_intp>(std::uint64_t{1} << dag.n_qubits());
  const npy_intp shape[2] = {dim, dim};
  const npy_intp strides[2] = {static_cast<npy_intp>(sizeof(cdouble)),
                               static_cast<npy_intp>(sizeof(cdouble)) * dim};
  // The matrix buffer is moved into the array, so the NumPy result holds it without a second copy.
  return to_numpy(std::move(u), NPY_CDOUBLE, 2, shape, strides);
}

}  // namespace

// Other files build QuantumDAG results through this, among them the routers and the parsers.
PyObject* wrap_dag(QuantumDAG&& dag) { return W::wrap(std::move(dag)); }

PyTypeObject* define_quantum_dag() {
  ClassBuilder b(&W::type, "QuantumDAG", sizeof(W::Object), &W::dealloc);
  // The factory takes n_qubits and n_cbits as unsigned 64-bit integers.
  b.constructor<QuantumDAG, &factory<QuantumDAG, std::uint64_t, std::uint64_t>>(
      "(n_qubits, n_cbits)", "Python wrapper around the core circuit DAG.");
  b.repr(&repr);
  b.mutator<&add_gate>("add_gate($self, gate_name, qubits, params)",
                      "Append a named gate; qubit indices pass through unchanged.");
  b.mutator<&add_unitary>("add_unitary($self, qubits, matrix)",
                         "Append an opaque unitary given as a NumPy matrix.");
  b.mutator<&add_measure>("add_measure($self, qubit, cbit)",
                         "Append a measurement of qubit into classical bit cbit.");
  b.method<&member<W, &QuantumDAG::depth>>("depth($self)", "Circuit depth.");
  b.method<&member<W, &QuantumDAG::gate_count>>("gate_count($self)", "Number of operation nodes.");
  b.method<&count_ops>("count_ops($self, op_name)",
                       "Number of operations whose kind name equals op_name.");
  b.method<&member<W, &QuantumDAG::n_qubits>>("n_qubits($self)", "Number of qubits.");
  b.method<&member<W, &QuantumDAG::n_cbits>>("n_cbits($self)", "Number of classical bits.");
  b.method<&member<W, &QuantumDAG::n_parameters>>("n_parameters($self)",
                                                  "Number of free (unbound) parameters.");
  b.method<&member<W, &QuantumDAG::parameter_names>>("parameter_names($self)",
                                                     "Free parameter names in first-use order.");
  b.method<&bind>("bind($self, values)", "New DAG with the given parameters bound.");
  b.mutator<&update_parameters>(
      "update_parameters($self, values)",
      "In-place re-binding of parameters (fast path for variational loops).");
  b.method<&to_gate_records>("to_gate_records($self)",
                             "List of (name, qubits, params) tuples, barriers skipped.");
  b.method<&to_unitary>("to_unitary($self)", "Export to full unitary matrix (NumPy).");
  add_dag_io_methods(b);
  // This also registers the density, MPS, state, gradient and twirl methods, in the order set in
  // quantum_dag_sim.cpp.
  add_dag_simulation_methods(b);
  // Pickling stores the binary form written by ov_ir::save and rebuilds it with load_dag.
  picklable<ov_ir::QuantumDAG,
            [](ov::ByteWriter& w, const ov_ir::QuantumDAG& d) { ov_ir::save(w, d); },
            &ov_ir::load_dag>(b);
  return b.ready();
}

}  // namespace ov_bind
