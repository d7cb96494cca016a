// Python class Router: SABRE routing of a circuit onto a coupling map.
#include "ov/router/router.h"

#include <fmt/format.h>

#include "ov/bindings/quantum_dag.h"
#include "ov/bindings/registry.h"

namespace ov_bind {
namespace {

using ov_router::CouplingMap;
using ov_router::Router;
using W = Wrapper<Router>;

// The Router is built from the CouplingMap held by the first argument.
Router make_router(const Args& a) { return Router(Wrapper<CouplingMap>::arg(a[0])); }

PyObject* repr(PyObject* self) {
  return guard([&] {
    // Only the qubit count of the coupling map is shown.
    return to_py(fmt::format("Router(topology=CouplingMap(n_qubits={}))",
                             W::get(self).coupling_map().n_qubits()));
  });
}

PyObject* route(PyObject* self, const Args& a) {
  const ov_ir::QuantumDAG& dag = DagWrapper::arg(a[0]);
  // No seed is passed here, and the layouts and swaps are dropped; only the routed circuit is
  // returned.
  return wrap_dag(W::get(self).route(dag).dag);
}

PyObject* route_detailed(PyObject* self, const Args& a) {
  const ov_ir::QuantumDAG& dag = DagWrapper::arg(a[0]);
  const auto seed = from_py<std::optional<std::uint64_t>>(a[1]);
  auto routed = W::get(self).route(dag, seed);
  // Each result is held in a Ref as soon as it is converted, so a failure in a later conversion
  // still releases the earlier ones.
  Ref layout_in(to_py(routed.initial.logical_to_physical));
  Ref layout_out(to_py(routed.final.logical_to_physical));
  Ref swaps(to_py(routed.swaps));
  // routed.dag is moved only after the layouts and swaps have been converted, and it is still
  // placed first in the tuple.
  Ref circuit(wrap_dag(std::move(routed.dag)));
  // PyTuple_Pack takes its own references, and the Refs drop theirs on return.
  return check(PyTuple_Pack(4, circuit.get(), layout_in.get(), layout_out.get(), swaps.get()));
}

}  // namespace

PyTypeObject* define_router() {
  ClassBuilder b(&W::type, "Router", sizeof(W::Object), &W::dealloc);
  b.constructor<Router, &make_router>("(coupling)", "Python wrapper around the SABRE router.");
  b.repr(&repr);
  b.method<&route>("route($self, dag)", "Route a circuit for the hardware topology.");
  b.method<&route_detailed>(
      "route_detailed($self, dag, seed=None)",
      "Route a circuit and return (dag, initial_layout, final_layout, swaps). The layouts list, "
      "for each logical qubit, the physical qubit holding it before the first and after the last "
      "gate; the routed circuit equals the input once qubits are placed by the initial layout "
      "and read back by the final one. A seed makes the trial placements reproducible.");
  // A Router can be pickled, which includes its coupling map.
  picklable<Router>(b);
  return b.ready();
}

}  // namespace ov_bind
