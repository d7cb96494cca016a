// Python class GateSequence: a flat gate store without per-gate Python objects.
#include <fmt/format.h>

#include "ov/bindings/ir_args.h"
#include "ov/bindings/registry.h"
#include "ov/ir/io/binary.h"

namespace ov_bind {
namespace {

using ov_ir::GateSequence;
using W = Wrapper<GateSequence>;

// Reports only the qubit and gate counts, so repr stays short for large sequences.
PyObject* repr(PyObject* self) {
  return guard([&] {
    const GateSequence& s = W::get(self);
    return to_py(fmt::format("GateSequence(n_qubits={}, n_gates={})", s.n_qubits(), s.size()));
  });
}

// Backs Python's len(); the stored gate count is cast to Py_ssize_t.
Py_ssize_t length(PyObject* self) { return static_cast<Py_ssize_t>(W::get(self).size()); }

// Arguments are, in order, n_qubits, n_cbits and expected_gates; only storage is reserved, and the
// sequence starts empty.
PyObject* with_capacity(PyObject*, const Args& a) {
  return W::wrap(GateSequence::with_capacity(
      from_py<std::uint64_t>(a[0]), from_py<std::uint64_t>(a[1]), from_py<std::uint64_t>(a[2])));
}

// Builds the whole circuit in one native call; perms and angles arrive as flat lists, and their
// lengths relative to depth and n_qubits are checked by GateSequence::from_qv_batch.
PyObject* from_qv_circuit(PyObject*, const Args& a) {
  const auto n_qubits = from_py<std::uint64_t>(a[0]);
  const auto n_cbits = from_py<std::uint64_t>(a[1]);
  const auto depth = from_py<std::uint64_t>(a[2]);
  const auto perms = from_py<std::vector<std::uint64_t>>(a[3]);
  const auto angles = from_py<std::vector<double>>(a[4]);
  return W::wrap(GateSequence::from_qv_batch(n_qubits, n_cbits, depth, perms, angles));
}

PyObject* add_gate(PyObject* self, const Args& a) {
  // The name is upper-cased before it is stored, so "cx" and "CX" become the same gate.
  std::string name = upper_name(a[0]);
  const auto qubits = from_py<Qubits>(a[1]);
  const auto params = from_py<std::vector<double>>(a[2]);
  W::edit(self).push(std::move(name), qubits, params);
  return none();
}

PyObject* add_unitary(PyObject* self, const Args& a) {
  const auto qubits = from_py<Qubits>(a[0]);
  // The matrix is read as a view and turned into an owned unitary, which is then moved into the
  // sequence.
  auto matrix = read_unitary(from_py<MatrixView>(a[1]));
  W::edit(self).add_unitary(qubits, std::move(matrix));
  return none();
}

PyObject* extend(PyObject* self, const Args& a) {
  // Convert every record before storing any, so a bad record leaves the sequence unchanged.
  SequenceItems items(a[0]);
  std::vector<ov_ir::GateRecord> records;
  records.reserve(static_cast<std::size_t>(items.size()));
  for (Py_ssize_t i = 0; i < items.size(); ++i) {
    // Called once per item, before that item is converted.
    item_interrupt_point(i);
    auto [name, qubits, params] =
        from_py<std::tuple<std::string, Qubits, std::vector<double>>>(items[i]);
    records.push_back({std::move(name), std::move(qubits), std::move(params)});
  }
  // Storing starts only once every item has converted, which is what keeps a failing item from
  // leaving a partial append.
  W::edit(self).extend(records);
  return none();
}

PyObject* to_gate_records(PyObject* self, const Args&) {
  return records_to_py(W::get(self).to_gate_records());
}
PyObject* to_dag(PyObject* self, const Args&) { return wrap_dag(W::get(self).to_dag()); }
// Returns a new twirled sequence and leaves this one unchanged; the seed fixes the Paulis drawn.
PyObject* pauli_twirl(PyObject* self, const Args& a) {
  const auto seed = from_py<std::uint64_t>(a[0]);
  return W::wrap(W::get(self).pauli_twirl(seed));
}

}  // namespace

// Lets other binding files hand a sequence they built to Python without copying its gates.
PyObject* wrap_sequence(GateSequence&& seq) { return W::wrap(std::move(seq)); }

PyTypeObject* define_gate_sequence() {
  ClassBuilder b(&W::type, "GateSequence", sizeof(W::Object), &W::dealloc);
  // The factory forwards the two integers, n_qubits and n_cbits, to the GateSequence constructor.
  b.constructor<GateSequence, &factory<GateSequence, std::uint64_t, std::uint64_t>>(
      "(n_qubits, n_cbits)",
      "Wrapper around the core gate sequence: a lightweight flat-array gate store with no "
      "per-gate Python objects, so its memory is not seen by Python-level allocation tracing "
      "(this matters for memory benchmarks).");
  b.repr(&repr);
  b.length(&length);
  b.static_method<&with_capacity>("with_capacity(n_qubits, n_cbits, expected_gates)",
                                  "Empty sequence with storage reserved for expected_gates gates.");
  b.static_method<&from_qv_circuit>(
      "from_qv_circuit(n_qubits, n_cbits, depth, perms, angles)",
      "Quantum Volume circuit built in one call from permutations and angles.");
  b.mutator<&add_gate>("add_gate($self, name, qubits, params)",
                      "Append one gate; the name is stored upper-cased.");
  b.mutator<&add_unitary>("add_unitary($self, qubits, matrix)",
                         "Append an opaque unitary, kept undecomposed and emitted as Unitary by "
                         "to_dag.");
  b.mutator<&extend>("extend($self, records)", "Append many (str, list[int], list[float]) tuples.");
  b.method<&member<W, &GateSequence::size>>("gate_count($self)", "Number of gates (same as len).");
  b.method<&member<W, &GateSequence::n_qubits>>("n_qubits($self)", "Number of qubits.");
  b.method<&member<W, &GateSequence::n_cbits>>("n_cbits($self)", "Number of classical bits.");
  b.method<&to_gate_records>("to_gate_records($self)",
                             "List of (name, qubits, params) tuples in storage order.");
  b.method<&to_dag>("to_dag($self)", "New QuantumDAG with the same gates.");
  b.method<&pauli_twirl>("pauli_twirl($self, seed)",
                         "Pauli-twirl the gate sequence natively, without Python heap use. Returns "
                         "a new GateSequence with Pauli sandwiches around CX/CZ gates.");
  // Pickling uses the binary format's save and load_gate_sequence rather than a generic
  // serializer.
  picklable<ov_ir::GateSequence,
            [](ov::ByteWriter& w, const ov_ir::GateSequence& s) { ov_ir::save(w, s); },
            &ov_ir::load_gate_sequence>(b);
  return b.ready();
}

}  // namespace ov_bind
