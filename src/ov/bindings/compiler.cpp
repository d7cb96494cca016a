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

Compiler make_compiler(const Args& a) {
  auto name = from_py<std::string>(a[0]);
  auto gates = from_py<std::vector<std::string>>(a[1]);
  const auto n_qubits = from_py<u64>(a[2]);
  const auto pairs = from_py<std::vector<std::tuple<u64, u64>>>(a[3]);
  const auto level = from_py<std::optional<std::uint8_t>>(a[4]);
  std::vector<Compiler::Edge> edges;
  edges.reserve(pairs.size());
  for (const auto& [p, q] : pairs) edges.emplace_back(p, q);
  return Compiler(std::move(name), std::move(gates), n_qubits, std::move(edges), level.value_or(1));
}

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

PyObject* compile(PyObject* self, const Args& a) {
  const ov_ir::QuantumDAG& dag = DagWrapper::arg(a[0]);
  LogCapture logs("ov_compiler", "ov_compiler");
  std::optional<ov_ir::QuantumDAG> out;
  std::exception_ptr failure;
  try {
    out.emplace(W::get(self).compile(dag));
  } catch (...) {
    failure = std::current_exception();
  }
  logs.emit();  // the passes that ran are logged whether or not compiling succeeded
  if (failure) std::rethrow_exception(failure);
  return wrap_dag(std::move(*out));
}

}  // namespace

PyTypeObject* define_compiler() {
  ClassBuilder b(&W::type, "Compiler", sizeof(W::Object), &W::dealloc);
  b.constructor<Compiler, &make_compiler>(
      "(name, native_gates, n_qubits, connectivity, optimization_level=None)",
      "Python wrapper around the compiler.");
  b.repr(&repr);
  b.method<&compile>("compile($self, dag)", "Compile a circuit for the target backend.");
  picklable<Compiler>(b);
  return b.ready();
}

}  // namespace ov_bind
