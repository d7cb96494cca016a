// Python class Compiler: the compiler driver for one backend, with its pass logs handed to
// Python's logging under "ov_compiler".
#include "ov/compiler/compiler.h"

#include <fmt/format.h>

#include "ov/bindings/kit/logging.h"
#include "ov/bindings/quantum_dag.h"
#include "ov/bindings/registry.h"

namespace ov_bind {
namespace {

using ov_compiler::Compiler;
using W = Wrapper<Compiler>;
using u64 = std::uint64_t;

// Arguments are positional: backend name, native gates, qubit count, connectivity pairs,
// optimization level, seed. A level of None becomes 1 through value_or, so None and 1 run the same
// pipeline; the seed stays optional.
Compiler make_compiler(const Args& a) {
  auto name = from_py<std::string>(a[0]);
  auto gates = from_py<std::vector<std::string>>(a[1]);
  const auto n_qubits = from_py<u64>(a[2]);
  const auto pairs = from_py<std::vector<std::tuple<u64, u64>>>(a[3]);
  const auto level = from_py<std::optional<std::uint8_t>>(a[4]);
  const auto seed = from_py<std::optional<u64>>(a[5]);
  std::vector<Compiler::Edge> edges;
  edges.reserve(pairs.size());
  // Each (p, q) tuple becomes one Compiler::Edge, in the order given.
  for (const auto& [p, q] : pairs) edges.emplace_back(p, q);
  return Compiler(std::move(name), std::move(gates), n_qubits, std::move(edges), level.value_or(1),
                  seed);
}

// Lists the native gates quoted and comma-separated; the separator is left out while the string is
// still empty, so gates cx and rz print as gates=["cx", "rz"].
PyObject* repr(PyObject* self) {
  return guard([&] {
    const Compiler& c = W::get(self);
    std::string gates;
    for (const auto& g : c.native_gates()) {
      fmt::format_to(std::back_inserter(gates), "{}\"{}\"", gates.empty() ? "" : ", ", g);
    }
    return to_py(fmt::format("Compiler(backend='{}', n_qubits={}, gates=[{}])", c.name(),
                             c.n_qubits(), gates));
  });
}

// Runs one compilation with the pass logs handed to Python afterwards, whether or not it
// succeeded.
template <typename F>
auto with_logs(F&& run) {
  // The capture must exist before run() so that every pass log written during compilation is
  // collected.
  LogCapture logs("ov_compiler", "ov_compiler");
  // An optional holds the result, so the result type needs no default constructor; it stays empty
  // when run() throws.
  std::optional<decltype(run())> out;
  std::exception_ptr failure;
  try {
    out.emplace(run());
  } catch (...) {
    // The exception is stored instead of propagating, so logs.emit() still runs and Python
    // receives the pass logs before the error is raised again.
    failure = std::current_exception();
  }
  logs.emit();
  if (failure) std::rethrow_exception(failure);
  // Reached only when run() returned, so *out holds a value.
  return std::move(*out);
}

PyObject* compile(PyObject* self, const Args& a) {
  // The DAG is borrowed from its Python wrapper; the approximation is passed as given, and its
  // range is checked by the compiler itself.
  const ov_ir::QuantumDAG& dag = DagWrapper::arg(a[0]);
  const auto approximation = from_py<double>(a[1]);
  return wrap_dag(with_logs([&] { return W::get(self).compile(dag, approximation); }));
}

PyObject* compile_detailed(PyObject* self, const Args& a) {
  const ov_ir::QuantumDAG& dag = DagWrapper::arg(a[0]);
  const auto approximation = from_py<double>(a[1]);
  auto compiled = with_logs([&] { return W::get(self).compile_detailed(dag, approximation); });
  // Each converted object is held by a Ref so that, if a later conversion throws, the earlier ones
  // are released.
  Ref initial(to_py(compiled.initial_layout));
  Ref final(to_py(compiled.final_layout));
  Ref circuit(wrap_dag(std::move(compiled.dag)));
  // PyTuple_Pack takes its own references, and the Refs drop theirs on return, so the tuple alone
  // owns the items, ordered circuit, initial layout, final layout.
  return check(PyTuple_Pack(3, circuit.get(), initial.get(), final.get()));
}

}  // namespace

PyTypeObject* define_compiler() {
  ClassBuilder b(&W::type, "Compiler", sizeof(W::Object), &W::dealloc);
  b.constructor<Compiler, &make_compiler>(
      "(name, native_gates, n_qubits, connectivity, optimization_level=None, *, seed=None)",
      "Python wrapper around the compiler.\n\n"
      "optimization_level None, 0 and 1 run the listed pass pipeline, 2 adds Pauli twirling "
      "(as does every level above 3). Level 3 is the quality pipeline instead, without "
      "twirling: every gate (CCX and CSWAP included) is compiled exactly into native_gates "
      "(plus measure, reset and barrier), free parameters stay symbolic so the result can be "
      "bound later, a SWAP-free placement is searched for before SABRE layout with several "
      "trials, and single-qubit runs, two-qubit blocks and cancellations are reduced to a "
      "fixed point. A Custom gate, or a unitary on three or more qubits, is a RuntimeError "
      "there. seed fixes routing (and the level-2 twirl); without it routing uses a fixed "
      "default seed, so results repeat.");
  b.repr(&repr);
  b.method<&compile>(
      "compile($self, dag, *, approximation=0.0)",
      "Compile a circuit for the target backend.\n\n"
      "approximation (level 3 only; 0.0, the default, compiles exactly): before routing, "
      "two-qubit gates with constant matrices close to the identity (small-angle CP, CRz, Rzz "
      "and the like) are left out, nearest first, while the sum of their operator-norm "
      "distances from the identity, each up to a global phase, stays within this value. That "
      "sum bounds, for every input state, the norm distance between the compiled circuit's "
      "state (up to a global phase and the returned placements) and the exact one's, and with "
      "it the total variation distance of any outcome distribution. A negative or non-finite "
      "value, or a non-zero one at another level, is a ValueError.");
  b.method<&compile_detailed>(
      "compile_detailed($self, dag, *, approximation=0.0)",
      "Compile a circuit and return (dag, initial_layout, final_layout). The layouts list, for "
      "each logical qubit, the physical qubit holding it before the first and after the last "
      "gate (identities when nothing is routed), as Router.route_detailed does. approximation "
      "is compile's.");
  // Lets Compiler instances be pickled through the registry's generic support.
  picklable<Compiler>(b);
  return b.ready();
}

}  // namespace ov_bind
