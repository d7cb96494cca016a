// Pauli twirling from Python: the module functions pauli_twirl and pauli_twirl_circuit, and
// QuantumDAG.pauli_twirl_gates. GateSequence.pauli_twirl sits with its class.
#include "ov/ir/sim/twirl.h"

#include "ov/bindings/ir_args.h"
#include "ov/bindings/quantum_dag.h"
#include "ov/bindings/registry.h"

namespace ov_bind {
namespace {

using Pair = std::tuple<std::string, std::vector<std::uint64_t>>;

PyObject* pauli_twirl(PyObject*, const Args& a) {
  const auto raw = from_py<std::vector<Pair>>(a[0]);
  const auto seed = from_py<std::uint64_t>(a[1]);
  std::vector<ov_ir::GatePair> gates;
  gates.reserve(raw.size());
  for (const auto& [name, qubits] : raw) gates.push_back({name, qubits});
  const auto twirled = ov_ir::pauli_twirl_gate_list(gates, seed);
  std::vector<Pair> out;
  out.reserve(twirled.size());
  for (const auto& g : twirled) out.emplace_back(g.name, g.qubits);
  return to_py(out);
}

// An attribute that must hold a list (a failed conversion to a list is a TypeError).
Ref list_attribute(PyObject* o, const char* name) {
  Ref value(check(PyObject_GetAttrString(o, name)));
  if (!PyList_Check(value.get())) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyList'",
                 Py_TYPE(value.get())->tp_name);
    throw PyErrSet{};
  }
  return value;
}

ov_ir::GateRecord read_record(PyObject* gate) {
  ov_ir::GateRecord r;
  {
    Ref name(check(PyObject_GetAttrString(gate, "name")));
    Ref text(PyUnicode_Check(name.get()) ? Py_NewRef(name.get()) : check(PyObject_Str(name.get())));
    r.name = upper_name(text.get());
  }
  // Items are converted by the module's rules: a negative, too large or non-integer qubit and a
  // parameter that is not a number raise instead of becoming 0.
  Ref qubits = list_attribute(gate, "qubits");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(qubits.get()); ++i) {
    Ref item(Py_NewRef(PyList_GET_ITEM(qubits.get(), i)));
    r.qubits.push_back(from_py<std::uint64_t>(item.get()));
  }
  Ref params = list_attribute(gate, "params");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(params.get()); ++i) {
    Ref item(Py_NewRef(PyList_GET_ITEM(params.get(), i)));
    r.params.push_back(from_py<double>(item.get()));
  }
  return r;
}

PyObject* pauli_twirl_circuit(PyObject*, const Args& a) {
  PyObject* circuit = a[0];
  const auto seed = from_py<std::uint64_t>(a[1]);
  Ref gates = list_attribute(circuit, "_gates");
  std::vector<ov_ir::GateRecord> records;
  // Each item is read through a reference of our own: attribute lookups run Python code that
  // may change the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(gates.get()); ++i) {
    item_interrupt_point(i);
    Ref gate(Py_NewRef(PyList_GET_ITEM(gates.get(), i)));
    records.push_back(read_record(gate.get()));
  }
  return records_to_py(ov_ir::pauli_twirl_gate_records(records, seed));
}

PyObject* pauli_twirl_gates(PyObject* self, const Args& a) {
  const auto seed = from_py<std::uint64_t>(a[0]);
  return records_to_py(
      ov_ir::pauli_twirl_gate_records(DagWrapper::get(self).to_gate_records(), seed));
}

}  // namespace

void add_dag_twirl_methods(ClassBuilder& b) {
  b.method<&pauli_twirl_gates>(
      "pauli_twirl_gates($self, seed)",
      "Apply Pauli twirling to the two-qubit gates and return the twirled (name, qubits, params) "
      "list. All gate data is handled natively, even for 100K+ gates.");
}

PyMethodDef* define_pauli_twirl() {
  return function_def<&pauli_twirl>(
      "pauli_twirl(gates, seed)",
      "Apply Pauli twirling to a list of (gate_name, qubits) tuples.\n\n"
      "Only wraps CX/CNOT/CZ gates in random Pauli sandwiches.\n"
      "Returns a new gate list — does not mutate the input.");
}

PyMethodDef* define_pauli_twirl_circuit() {
  return function_def<&pauli_twirl_circuit>(
      "pauli_twirl_circuit(circuit, seed)",
      "Apply Pauli twirling directly to an OV Circuit, reading the gate data natively from the "
      "circuit's gate-record attributes instead of building Python tuples. Returns a list of "
      "(name, qubits, params) ready for Circuit construction.");
}

}  // namespace ov_bind
