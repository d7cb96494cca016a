// Python class CouplingMap: a device's qubit connectivity, built only by its static methods.
#include <fmt/format.h>

#include "ov/bindings/registry.h"
#include "ov/router/topology.h"

namespace ov_bind {
namespace {

using ov_router::CouplingMap;
using W = Wrapper<CouplingMap>;
using u64 = std::uint64_t;

// Shows only the qubit and edge counts, never the edge list itself.
PyObject* repr(PyObject* self) {
  return guard([&] {
    const CouplingMap& m = W::get(self);
    return to_py(fmt::format("CouplingMap(n_qubits={}, n_edges={})", m.n_qubits(), m.n_edges()));
  });
}

// Every static factory here ignores its first parameter (the class), builds the map through the
// matching CouplingMap or HardwareTopology function and wraps the result in a new Python object.
PyObject* linear(PyObject*, const Args& a) {
  return W::wrap(CouplingMap::linear(from_py<u64>(a[0])));
}

PyObject* grid(PyObject*, const Args& a) {
  const auto rows = from_py<u64>(a[0]);
  const auto cols = from_py<u64>(a[1]);
  return W::wrap(CouplingMap::grid(rows, cols));
}

PyObject* all_to_all(PyObject*, const Args& a) {
  return W::wrap(CouplingMap::all_to_all(from_py<u64>(a[0])));
}

PyObject* heavy_hex(PyObject*, const Args& a) {
  return W::wrap(CouplingMap::heavy_hex(from_py<u64>(a[0])));
}

// Tuples become CouplingMap::Edge values in the given order; checking the qubit indices against n
// is left to CouplingMap::from_edges.
PyObject* from_edges(PyObject*, const Args& a) {
  const auto n = from_py<u64>(a[0]);
  const auto tuples = from_py<std::vector<std::tuple<u64, u64>>>(a[1]);
  std::vector<CouplingMap::Edge> pairs;
  pairs.reserve(tuples.size());
  for (const auto& [p, q] : tuples) pairs.emplace_back(p, q);
  return W::wrap(CouplingMap::from_edges(n, pairs));
}

// The predefined topologies take no arguments and come from HardwareTopology rather than
// CouplingMap.
PyObject* ibm_eagle(PyObject*, const Args&) {
  return W::wrap(ov_router::HardwareTopology::ibm_eagle());
}

PyObject* ionq_forte(PyObject*, const Args&) {
  return W::wrap(ov_router::HardwareTopology::ionq_forte());
}

// Both qubit indices are converted to unsigned 64-bit values first, so a negative index fails in
// conversion before reaching the map.
PyObject* is_connected(PyObject* self, const Args& a) {
  const auto p = from_py<u64>(a[0]);
  const auto q = from_py<u64>(a[1]);
  return to_py(W::get(self).is_connected(p, q));
}

PyObject* distance(PyObject* self, const Args& a) {
  const auto p = from_py<u64>(a[0]);
  const auto q = from_py<u64>(a[1]);
  return to_py(W::get(self).distance(p, q));
}

}  // namespace

PyTypeObject* define_coupling_map() {
  ClassBuilder b(&W::type, "CouplingMap", sizeof(W::Object), &W::dealloc);
  // With no constructor, Python cannot instantiate the class directly; the static methods below
  // are the only way to obtain one.
  b.no_constructor("Python wrapper around a hardware coupling map.");
  b.repr(&repr);
  b.static_method<&linear>("linear(n)", "Create a linear coupling map: 0—1—2—…—(n-1).");
  b.static_method<&grid>("grid(rows, cols)", "Create a grid coupling map (rows × cols).");
  b.static_method<&all_to_all>("all_to_all(n)", "Create an all-to-all coupling map.");
  b.static_method<&heavy_hex>("heavy_hex(n)", "Create a heavy-hex coupling map with n qubits.");
  b.static_method<&from_edges>("from_edges(n_qubits, edges)", "Create from edge list.");
  b.static_method<&ibm_eagle>("ibm_eagle()", "Predefined IBM Eagle topology.");
  b.static_method<&ionq_forte>("ionq_forte()",
                               "Predefined IonQ Forte topology (all-to-all, 36 qubits).");
  // member<> exposes the accessor directly as a no-argument method.
  b.method<&member<W, &CouplingMap::n_qubits>>("n_qubits($self)");
  b.method<&member<W, &CouplingMap::n_edges>>("n_edges($self)");
  b.method<&is_connected>("is_connected($self, a, b)");
  b.method<&distance>("distance($self, a, b)");
  b.method<&member<W, &CouplingMap::edges>>("edges($self)",
                                            "Get all edges as a list of (qubit_a, qubit_b) pairs.");
  // Lets CouplingMap instances be pickled.
  picklable<CouplingMap>(b);
  return b.ready();
}

}  // namespace ov_bind
