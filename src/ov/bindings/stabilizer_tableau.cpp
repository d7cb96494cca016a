// Python class StabilizerTableau: Clifford circuits on the bit-packed tableau.
#include <fmt/format.h>

#include "ov/bindings/registry.h"
#include "ov/ir/sim/stabilizer/tableau.h"

namespace ov_bind {
namespace {

using ov_ir::StabilizerTableau;
using W = Wrapper<StabilizerTableau>;
using GateList = std::vector<std::pair<std::string, std::vector<std::uint64_t>>>;

PyObject* repr(PyObject* self) {
  return guard([&] { return to_py(fmt::format("StabilizerTableau(n={})", W::get(self).n())); });
}

// This is a property getter, and its closure argument is unused.
PyObject* get_n(PyObject* self, void*) {
  return guard([&] { return to_py(W::get(self).n()); });
}

PyObject* apply_gate(PyObject* self, const Args& a) {
  const auto name = from_py<std::string>(a[0]);
  const auto qubits = from_py<std::vector<std::uint64_t>>(a[1]);
  // The gate name is passed through unchanged, so the tableau decides which names and spellings it
  // accepts.
  W::edit(self).apply_gate(name, qubits);
  return none();
}

PyObject* sample(PyObject* self, const Args& a) {
  const auto shots = from_py<std::uint64_t>(a[0]);
  // When seed is None, it is passed on as an empty optional.
  const auto seed = from_py<std::optional<std::uint64_t>>(a[1]);
  return to_py(W::get(self).sample(shots, seed));
}

PyObject* pauli_expval(PyObject* self, const Args& a) {
  const auto px = from_py<std::vector<std::uint8_t>>(a[0]);
  // px and pz are passed as given; their lengths are not compared here.
  const auto pz = from_py<std::vector<std::uint8_t>>(a[1]);
  return to_py(W::get(self).pauli_expval(px, pz));
}

PyObject* uint8_array(const std::vector<std::uint8_t>& bytes, int ndim, const npy_intp* shape) {
  // The bytes are copied into an aligned buffer, and the NumPy array becomes its owner.
  ov::AlignedBuffer<std::uint8_t> buffer(bytes.size(), "The tableau export");
  std::copy(bytes.begin(), bytes.end(), buffer.data());
  return to_numpy(std::move(buffer), NPY_UINT8, ndim, shape, nullptr);
}

PyObject* to_numpy_arrays(PyObject* self, const Args&) {
  const StabilizerTableau& t = W::get(self);
  const auto raw = t.to_raw();
  // For n=3, x and z come out as (6, 3) and r as (6,), so raw.x and raw.z must each hold 2n*n = 18
  // bytes.
  const npy_intp rows = static_cast<npy_intp>(2 * t.n()), cols = static_cast<npy_intp>(t.n());
  const npy_intp plane[2] = {rows, cols}, signs[1] = {rows};
  Ref x(uint8_array(raw.x, 2, plane));
  Ref z(uint8_array(raw.z, 2, plane));
  Ref r(uint8_array(raw.r, 1, signs));
  // The arrays are packed as (x, z, r).
  return check(PyTuple_Pack(3, x.get(), z.get(), r.get()));
}

PyObject* from_gate_list(PyObject*, const Args& a) {
  const auto n = from_py<std::uint64_t>(a[0]);
  const auto gates =
      from_py<std::vector<std::tuple<std::string, std::vector<std::uint64_t>>>>(a[1]);
  GateList list;
  list.reserve(gates.size());
  for (const auto& [name, qubits] : gates) list.emplace_back(name, qubits);
  // The gates are applied in list order, starting from a fresh n-qubit tableau.
  return W::wrap(StabilizerTableau::from_gate_list(n, list));
}

}  // namespace

PyTypeObject* define_stabilizer_tableau() {
  // StabilizerTableau is not registered as picklable, unlike the other classes in these files.
  ClassBuilder b(&W::type, "StabilizerTableau", sizeof(W::Object), &W::dealloc);
  b.constructor<StabilizerTableau, &factory<StabilizerTableau, std::uint64_t>>(
      "(n)",
      "Wrapper around the native stabilizer tableau (Aaronson-Gottesman 2004): fast Clifford "
      "simulation, O(n) per gate, O(n^3) sampling.");
  b.repr(&repr);
  b.property("n", &get_n, "Number of qubits.");
  b.mutator<&apply_gate>(
      "apply_gate($self, name, qubits)",
      "Apply a Clifford gate by name (H, S, SDG, X, Y, Z, CX, CNOT, CZ, CY, SWAP).");
  b.method<&sample>("sample($self, shots, seed=None)",
                    "Sample `shots` bitstrings from the stabilizer state.");
  b.method<&to_numpy_arrays>(
      "to_numpy($self)",
      "Export tableau data as numpy arrays: (x, z, r) where x/z are (2n, n) uint8.");
  b.method<&pauli_expval>(
      "pauli_expval($self, px, pz)",
      "Compute <psi|P|psi> for a Pauli string encoded as (px, pz) uint8 vectors.");
  b.static_method<&from_gate_list>(
      "from_gate_list(n, gates)",
      "Build a tableau by evolving from a gate list: [(name, [qubits]), ...].");
  return b.ready();
}

}  // namespace ov_bind
