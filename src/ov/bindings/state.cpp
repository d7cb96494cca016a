// Python class State (a handle over one simulation result) and QuantumDAG.simulate_to_state.
#include <fmt/format.h>

#include "ov/bindings/communicator.h"
#include "ov/bindings/quantum_dag.h"
#include "ov/bindings/registry.h"
#include "ov/ir/sim/state/handles.h"
#include "ov/ir/sim/state/sharded.h"

namespace ov_bind {
namespace {

// Owns one simulation result through a unique_ptr; wrap moves the holder into a new Python object,
// and every method below reaches the result through handle.
struct StateHolder {
  std::unique_ptr<ov_ir::QuantumStateImpl> impl;
};
using W = Wrapper<StateHolder>;
using D = DagWrapper;
using WeightedTerm = std::tuple<std::vector<std::uint8_t>, double, double>;

// Every State object seen in this file is made by wrap, from the result of simulate_to_state,
// partial_trace or from_numpy, so impl is dereferenced directly.
const ov_ir::QuantumStateImpl& handle(PyObject* self) { return *W::get(self).impl; }

// Converts a Python list of (pauli, re, im) tuples into PauliTerm values with coefficient re +
// i·im: ([1, 3], 0.5, -0.25) becomes pauli {1, 3} with coefficient 0.5 - 0.25i, in list order.
std::vector<ov_ir::PauliTerm> terms_of(PyObject* o) {
  const auto raw = from_py<std::vector<WeightedTerm>>(o);
  std::vector<ov_ir::PauliTerm> terms;
  terms.reserve(raw.size());
  for (const auto& [pauli, re, im] : raw) terms.push_back({pauli, {re, im}});
  return terms;
}

PyObject* wrap(std::unique_ptr<ov_ir::QuantumStateImpl> impl) {
  return W::wrap(StateHolder{std::move(impl)});
}

PyObject* repr(PyObject* self) {
  return guard([&] {
    const auto& h = handle(self);
    // For example "State(n_qubits=3, method='statevector', device='cpu')".
    return to_py(fmt::format("State(n_qubits={}, method='{}', device='{}')", h.n_qubits(),
                             h.method_name(), h.device_name()));
  });
}

PyObject* get_n_qubits(PyObject* self, void*) {
  return guard([&] { return to_py(handle(self).n_qubits()); });
}
PyObject* get_method(PyObject* self, void*) {
  return guard([&] { return to_py(handle(self).method_name()); });
}
PyObject* get_device(PyObject* self, void*) {
  return guard([&] { return to_py(handle(self).device_name()); });
}
PyObject* get_truncation_error(PyObject* self, void*) {
  return guard([&] { return to_py(handle(self).truncation_error()); });
}
// 2**n as a Python int, whatever n: a 1,024-qubit tableau has a shape too.
PyObject* get_shape(PyObject* self, void*) {
  return guard([&] {
    const auto& h = handle(self);
    // The shift runs on Python ints, so no fixed-width type limits n: n = 3 gives 8, and n = 1,024
    // gives an exact 309-digit int.
    Ref one(check(PyLong_FromLong(1)));
    Ref n(to_py(h.n_qubits()));
    Ref dim(check(PyNumber_Lshift(one.get(), n.get())));
    // A density matrix reports two equal dimensions, so n = 3 gives [8, 8]; every other method
    // gives [8].
    const Py_ssize_t rank = h.method_name() == "density_matrix" ? 2 : 1;
    Ref list(check(PyList_New(rank)));
    // PyList_SET_ITEM steals a reference, so each slot gets its own through Py_NewRef while dim's
    // reference is still dropped by its Ref.
    for (Py_ssize_t i = 0; i < rank; ++i) PyList_SET_ITEM(list.get(), i, Py_NewRef(dim.get()));
    return list.release();
  });
}

PyObject* expectation(PyObject* self, const Args& a) {
  // Both the observable and the returned value pass through the converters, so a malformed term
  // list fails in terms_of before the state is touched.
  const auto terms = terms_of(a[0]);
  return to_py(handle(self).expectation(terms));
}

PyObject* sample(PyObject* self, const Args& a) {
  // shots and seed are converted as unsigned 64-bit values before the state samples.
  const auto shots = from_py<std::uint64_t>(a[0]);
  const auto seed = from_py<std::uint64_t>(a[1]);
  return to_py(handle(self).sample(shots, seed));
}

// Maps each name from dag.parameter_names() to the gradient at the same index; the loop runs to
// the shorter of the two, so with names [a, b, c] and two gradients the result is {a: g0, b: g1}.
PyObject* grad(PyObject* self, const Args& a) {
  const auto terms = terms_of(a[0]);
  const ov_ir::QuantumDAG& dag = D::arg(a[1]);
  ov_ir::ParamValues values(from_py<NamedValues>(a[2]));
  const auto gradients = handle(self).grad(terms, dag, values);
  const auto names = dag.parameter_names();
  Ref dict(check(PyDict_New()));
  for (std::size_t i = 0; i < std::min(names.size(), gradients.size()); ++i) {
    Ref key(to_py(names[i]));
    Ref value(to_py(gradients[i]));
    // PyDict_SetItem does not steal key or value, so both Refs still release theirs; on failure
    // the Python error is already set and PyErrSet carries it out.
    if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) throw PyErrSet{};
  }
  return dict.release();
}

PyObject* entropy(PyObject* self, const Args&) { return to_py(handle(self).entropy()); }
PyObject* purity(PyObject* self, const Args&) { return to_py(handle(self).purity()); }

PyObject* fidelity(PyObject* self, const Args& a) {
  // other must itself be a State, since W::arg unwraps it the same way as self.
  return to_py(handle(self).fidelity(*W::arg(a[0]).impl));
}

PyObject* qfim(PyObject* self, const Args& a) {
  const ov_ir::QuantumDAG& dag = D::arg(a[0]);
  ov_ir::ParamValues values(from_py<NamedValues>(a[1]));
  // q is copied into an aligned buffer and returned with shape (p, p), p being dag.n_parameters();
  // the buffer is sized by q.size(), so q must hold p * p values for that shape to describe it.
  const auto q = handle(self).qfim(dag, values);
  const auto p = static_cast<npy_intp>(dag.n_parameters());
  ov::AlignedBuffer<double> buffer(q.size(), "The QFIM");
  std::copy(q.begin(), q.end(), buffer.data());
  const npy_intp shape[2] = {p, p};
  return to_numpy(std::move(buffer), NPY_DOUBLE, 2, shape, nullptr);
}

PyObject* numpy_of(PyObject* self, const Args&) { return complex_vector(handle(self).to_vec()); }

PyObject* probabilities(PyObject* self, const Args&) {
  // The probabilities are moved into to_numpy as a one-dimensional array whose length is their
  // count.
  auto p = handle(self).probabilities();
  const npy_intp shape[1] = {static_cast<npy_intp>(p.size())};
  return to_numpy(std::move(p), NPY_DOUBLE, 1, shape, nullptr);
}

PyObject* partial_trace(PyObject* self, const Args& a) {
  const auto keep = from_py<std::vector<std::uint64_t>>(a[0]);
  // Returns a new State object over the reduced result for the kept qubits.
  return wrap(handle(self).partial_trace(keep));
}

PyObject* from_numpy(PyObject*, const Args& a) {
  // Builds a CPU statevector from a contiguous array of 2**n amplitudes, copying each element into
  // an aligned buffer.
  const auto data = from_py<VectorView>(a[0]);
  const auto n = from_py<std::uint64_t>(a[1]);
  if (!data.contiguous) {
    PyErr_SetString(PyExc_TypeError, "The given array is not contiguous");
    throw PyErrSet{};
  }
  const auto length = static_cast<std::uint64_t>(data.size);
  // n >= 63 is refused first, which also keeps the shift below from running with an out-of-range
  // count; n = 3 with length 6 raises "array length 6 doesn't match 2^3 = 8".
  if (n >= 63 || length != (std::uint64_t{1} << n)) {
    // 2**n exactly, as Python writes it; past 4,096 qubits the power alone is named.
    if (n <= 4096) {
      Ref one(check(PyLong_FromLong(1)));
      Ref bits(to_py(n));
      Ref dim(check(PyNumber_Lshift(one.get(), bits.get())));
      PyErr_Format(PyExc_ValueError, "array length %llu doesn't match 2^%llu = %S",
                   static_cast<unsigned long long>(length), static_cast<unsigned long long>(n),
                   dim.get());
    } else {
      PyErr_Format(PyExc_ValueError, "array length %llu doesn't match 2^%llu",
                   static_cast<unsigned long long>(length), static_cast<unsigned long long>(n));
    }
    throw PyErrSet{};
  }
  ov::AlignedBuffer<cdouble> amps(length, "The amplitudes");
  // Each element is read through data.at, one index at a time.
  for (std::uint64_t i = 0; i < length; ++i) amps[i] = data.at(static_cast<npy_intp>(i));
  return wrap(ov_ir::statevector_state(std::move(amps), n, "cpu"));
}

// Arguments are method, device, bond_dim, truncation and comm, in that order; bond and truncation
// are read on both paths but reach only the single-process simulation.
PyObject* simulate_to_state(PyObject* self, const Args& a) {
  const auto method = from_py<std::string>(a[0]);
  const auto device = from_py<std::string>(a[1]);
  const auto bond = from_py<std::uint64_t>(a[2]);
  const auto truncation = ov_ir::truncation_from_name(from_py<std::string>(a[3]));
  // A communicator other than None selects the statevector spread over ranks.
  if (a[4] != Py_None) {
    return wrap(
        ov_ir::simulate_to_state_sharded(D::get(self), method, device, python_communicator(a[4])));
  }
  return wrap(ov_ir::simulate_to_state(D::get(self), method, device, bond, truncation));
}

// Gives the shard data only when the result is a ShardedStatevectorState, nullptr otherwise;
// local_amplitudes and exchange_stats pick their path by it.
const ov_ir::ShardedState* shards_of(PyObject* self) {
  const auto* s = dynamic_cast<const ov_ir::ShardedStatevectorState*>(&handle(self));
  return s == nullptr ? nullptr : &s->shards();
}

PyObject* local_amplitudes(PyObject* self, const Args&) {
  if (const ov_ir::ShardedState* s = shards_of(self)) {
    const auto local = s->local();
    // The local amplitudes are copied into a fresh buffer before they are returned.
    ov::AlignedBuffer<cdouble> copy(local.size(), "A copy of the local amplitudes");
    std::copy(local.begin(), local.end(), copy.data());
    return complex_vector(std::move(copy));
  }
  // Without shards, only a statevector can answer: an mps state raises "local_amplitudes() not
  // supported for mps method".
  if (handle(self).method_name() != "statevector") {
    throw ov::MethodError(
        fmt::format("local_amplitudes() not supported for {} method", handle(self).method_name()));
  }
  return complex_vector(handle(self).to_vec());  // one process holds the whole state
}

PyObject* exchange_stats(PyObject* self, const Args&) {
  const ov_ir::ShardedState* s = shards_of(self);
  if (s == nullptr) {
    throw ov::MethodError("exchange_stats() needs a statevector spread over ranks (comm=)");
  }
  const ov_ir::ExchangeStats& st = s->stats();
  Ref dict(check(PyDict_New()));
  // put takes ownership of value through its Ref even when the insert fails, since
  // PyDict_SetItemString does not steal it.
  auto put = [&](const char* key, PyObject* value) {
    Ref v(value);
    if (PyDict_SetItemString(dict.get(), key, v.get()) < 0) throw PyErrSet{};
  };
  put("rank", to_py(static_cast<std::uint64_t>(s->rank())));
  put("ranks", to_py(static_cast<std::uint64_t>(s->ranks())));
  put("local_qubits", to_py(s->local_qubits()));
  put("exchanges", to_py(st.exchanges));
  put("restore_exchanges", to_py(st.restore_exchanges));
  put("lower_bound", to_py(st.lower_bound));
  put("bytes_sent", to_py(st.bytes_sent));
  put("exchange_seconds", to_py(st.exchange_seconds));
  put("seconds", to_py(st.seconds));
  return dict.release();
}

}  // namespace

PyTypeObject* define_state() {
  ClassBuilder b(&W::type, "State", sizeof(W::Object), &W::dealloc);
  // No Python constructor: State objects come from the functions that call wrap.
  b.no_constructor("");
  b.repr(&repr);
  b.property("n_qubits", &get_n_qubits, nullptr);
  b.property("method", &get_method, nullptr);
  b.property("device", &get_device, nullptr);
  b.property("shape", &get_shape, nullptr);
  b.property("truncation_error", &get_truncation_error,
             "The weight the simulation cut away (an MPS's bond cuts, summed); 0.0 for the exact "
             "methods.");
  b.method<&expectation>("expectation($self, observable)");
  b.method<&sample>("sample($self, shots, seed=42)");
  b.method<&grad>("grad($self, observable, dag, param_values)");
  b.method<&entropy>("entropy($self)");
  b.method<&purity>("purity($self)");
  b.method<&fidelity>("fidelity($self, other)");
  b.method<&qfim>("qfim($self, dag, param_values)");
  b.method<&numpy_of>("numpy($self)");
  b.method<&probabilities>("probabilities($self)");
  b.method<&partial_trace>("partial_trace($self, keep_qubits)");
  b.static_method<&from_numpy>("from_numpy(data, n_qubits)");
  b.method<&local_amplitudes>(
      "local_amplitudes($self)",
      "This rank's amplitudes as a new array: for a statevector spread over P = 2**k ranks by "
      "simulate_to_state(comm=...), the amplitudes with indices rank * 2**(n - k) up to "
      "(rank + 1) * 2**(n - k) - 1 (the top k qubits are the rank's bits); for a statevector "
      "held by one process, all of them.");
  b.method<&exchange_stats>(
      "exchange_stats($self)",
      "What a statevector spread over ranks cost to simulate on this rank: rank, ranks, "
      "local_qubits, exchanges (index-bit swaps with a partner rank; restore_exchanges of them "
      "put the top qubits back at the end), lower_bound (the fewest swaps any schedule in the "
      "circuit's order needs), bytes_sent, exchange_seconds and seconds.");
  return b.ready();
}

// Adds simulate_to_state to the QuantumDAG class being built, so self there is a DagWrapper object
// read through D::get.
void add_dag_state_methods(ClassBuilder& b) {
  b.method<&simulate_to_state>(
      "simulate_to_state($self, method=\"statevector\", device=\"cpu\", bond_dim=64, *, "
      "truncation=\"qr\", comm=None)",
      "Simulate and return a State handle. method can be \"statevector\", \"density_matrix\", "
      "\"mps\" or \"stabilizer\". With comm (an mpi4py communicator of 2**k ranks, every rank "
      "calling with the same circuit), the statevector is spread over the ranks, each holding "
      "2**(n - k) amplitudes, with the same results as one process.");
}

}  // namespace ov_bind
