// Python class MPSState and the QuantumDAG methods of the MPS engine.
#include <fmt/format.h>

#include "ov/bindings/quantum_dag.h"
#include "ov/bindings/registry.h"
#include "ov/ir/sim/mps/evolve.h"

namespace ov_bind {
namespace {

using ov_ir::MPSState;
using W = Wrapper<MPSState>;
using D = DagWrapper;
using PauliBytes = std::vector<std::uint8_t>;

// A complex result becomes a (real, imag) tuple of floats.
PyObject* pair_of(std::complex<double> z) { return to_py(std::make_tuple(z.real(), z.imag())); }

// PyList_SET_ITEM takes over each pair's reference, filling the list in the same order as the
// values.
PyObject* pairs_of(const std::vector<std::complex<double>>& values) {
  Ref list(check(PyList_New(static_cast<Py_ssize_t>(values.size()))));
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair_of(values[i]));
  }
  return list.release();
}

PyObject* repr(PyObject* self) {
  return guard([&] {
    const MPSState& s = W::get(self);
    return to_py(fmt::format("MPSState(n_qubits={}, bond_dim={})", s.n_qubits(), s.bond_dim()));
  });
}

// Each tensor is copied into a fresh C-order buffer and handed to NumPy with shape (rows, cols).
// For a 2×3 tensor, element (1, 2) lands at index 1 * 3 + 2 = 5.
PyObject* tensors(PyObject* self, const Args&) {
  const MPSState& s = W::get(self);
  Ref list(check(PyList_New(static_cast<Py_ssize_t>(s.n_qubits()))));
  for (std::size_t i = 0; i < s.tensors().size(); ++i) {
    const auto& t = s.tensors()[i];
    ov::AlignedBuffer<cdouble> buffer(static_cast<std::uint64_t>(t.size()), "An MPS tensor");
    // C order for the caller: row by row out of Eigen's column-major storage.
    for (Eigen::Index r = 0; r < t.rows(); ++r)
      for (Eigen::Index c = 0; c < t.cols(); ++c) buffer[r * t.cols() + c] = t(r, c);
    const npy_intp shape[2] = {static_cast<npy_intp>(t.rows()), static_cast<npy_intp>(t.cols())};
    // The list slot takes over the new array's reference directly.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                    to_numpy(std::move(buffer), NPY_CDOUBLE, 2, shape, nullptr));
  }
  return list.release();
}

PyObject* perm(PyObject* self, const Args&) { return to_py(W::get(self).perm()); }

// A property getter has the (self, void*) shape rather than Args, so it runs its body in guard
// itself.
PyObject* get_truncation_error(PyObject* self, void*) {
  return guard([&] { return to_py(W::get(self).truncation_error()); });
}

// The truncation name string, "qr" by default in every signature here, is turned into the engine's
// Truncation value.
ov_ir::Truncation truncation_of(PyObject* o) {
  return ov_ir::truncation_from_name(from_py<std::string>(o));
}

// The pauli argument holds one byte per site (0=I, 1=X, 2=Y, 3=Z), and the result is returned as
// (real, imag).
PyObject* pauli_expval(PyObject* self, const Args& a) {
  const auto p = from_py<PauliBytes>(a[0]);
  return pair_of(W::get(self).pauli_expval(p));
}

// Every Pauli string is evaluated against this same already-evolved state. The result list runs
// parallel to the input list.
PyObject* pauli_expval_batch(PyObject* self, const Args& a) {
  const auto ps = from_py<std::vector<PauliBytes>>(a[0]);
  std::vector<std::complex<double>> out;
  out.reserve(ps.size());
  for (const auto& p : ps) out.push_back(W::get(self).pauli_expval(p));
  return pairs_of(out);
}

// Slots are bond_dim, shots, seed and truncation. Here the seed is a required integer, unlike the
// optional seed of MatchingGraph.sample.
PyObject* sample_mps(PyObject* self, const Args& a) {
  const auto bond = from_py<std::uint64_t>(a[0]);
  const auto shots = from_py<std::uint64_t>(a[1]);
  const auto seed = from_py<std::uint64_t>(a[2]);
  const auto truncation = truncation_of(a[3]);
  return to_py(ov_ir::sample_mps(D::get(self), bond, shots, seed, truncation));
}

// Evolves self's circuit with the given bond dimension and truncation, then evaluates one Pauli
// string on the result.
PyObject* simulate_mps_pauli_expval(PyObject* self, const Args& a) {
  const auto bond = from_py<std::uint64_t>(a[0]);
  const auto p = from_py<PauliBytes>(a[1]);
  const auto truncation = truncation_of(a[2]);
  return pair_of(ov_ir::simulate_mps_pauli_expval(D::get(self), bond, p, truncation));
}

// The circuit is evolved once and all strings are evaluated against that single result, which is
// what makes the batch cheaper than repeated single calls.
PyObject* simulate_mps_pauli_expval_batch(PyObject* self, const Args& a) {
  const auto bond = from_py<std::uint64_t>(a[0]);
  const auto ps = from_py<std::vector<PauliBytes>>(a[1]);
  const auto truncation = truncation_of(a[2]);
  return pairs_of(ov_ir::simulate_mps_pauli_expval_batch(D::get(self), bond, ps, truncation));
}

// Takes only a bond dimension and reports the squared norm, so truncation losses show up as a
// value below 1.
PyObject* mps_norm_sq(PyObject* self, const Args& a) {
  return to_py(ov_ir::mps_norm_sq(D::get(self), from_py<std::uint64_t>(a[0])));
}

// Returns the evolved state wrapped as an MPSState, so that pauli_expval and tensors can reuse it
// without evolving again.
PyObject* evolve_mps(PyObject* self, const Args& a) {
  const auto bond = from_py<std::uint64_t>(a[0]);
  const auto truncation = truncation_of(a[1]);
  return W::wrap(ov_ir::evolve_mps(D::get(self), bond, truncation));
}

}  // namespace

// MPSState has no constructor; QuantumDAG.evolve_mps is its only source among these bindings.
PyTypeObject* define_mps_state() {
  ClassBuilder b(&W::type, "MPSState", sizeof(W::Object), &W::dealloc);
  b.no_constructor("An evolved matrix-product state; made by QuantumDAG.evolve_mps.");
  b.repr(&repr);
  b.property("truncation_error", &get_truncation_error,
             "The weight the bond cuts discarded, summed over every cut (each cut's share of the "
             "block it split).");
  b.method<&tensors>("tensors($self)",
                     "Get the MPS tensors as a list of 2D NumPy arrays.\nEach tensor has shape "
                     "(left_bond * 2, right_bond) = (D_L * 2, D_R).");
  b.method<&perm>("perm($self)",
                  "Return the virtual-to-physical qubit permutation from lazy-SWAP routing.\n"
                  "perm[virtual_qubit] = physical_site. Identity if no long-range gates.");
  b.method<&pauli_expval>("pauli_expval($self, pauli)", "Compute <psi|P|psi> for a Pauli string.");
  b.method<&pauli_expval_batch>("pauli_expval_batch($self, paulis)",
                                "Batched Pauli expvals against this state.");
  return b.ready();
}

// The builder passed in must be for the class that DagWrapper wraps, because every function added
// here reads self through D::get.
void add_dag_mps_methods(ClassBuilder& b) {
  b.method<&sample_mps>("sample_mps($self, bond_dim, shots, seed, *, truncation=\"qr\")",
                        "Run high-performance MPS simulation and return counts directly.");
  b.method<&simulate_mps_pauli_expval>(
      "simulate_mps_pauli_expval($self, bond_dim, pauli, *, truncation=\"qr\")",
      "MPS-evolve the circuit using QR-based 2q gate factorization (no\nSVD truncation), then "
      "return <psi|P|psi> via boundary contraction.\nPauli is encoded one byte per site: 0=I, "
      "1=X, 2=Y, 3=Z. Returns\n(real, imag).");
  b.method<&simulate_mps_pauli_expval_batch>(
      "simulate_mps_pauli_expval_batch($self, bond_dim, paulis, *, truncation=\"qr\")",
      "Batched MPS Pauli expvals: evolve the MPS once (the expensive part),\nthen contract every "
      "Pauli string in `paulis` against the same\nevolved state.  Far cheaper than calling\n"
      "`simulate_mps_pauli_expval` in a loop for multi-term Hamiltonians.\n\nEach Pauli is one "
      "byte per site (0=I, 1=X, 2=Y, 3=Z).  Returns a\nlist of (real, imag) pairs parallel to "
      "the input.");
  b.method<&mps_norm_sq>("mps_norm_sq($self, bond_dim)",
                         "Diagnostic: MPS-evolve and report the squared norm via the same\n"
                         "boundary contraction. For a unitary evolution this should be 1.");
  b.method<&evolve_mps>("evolve_mps($self, bond_dim, *, truncation=\"qr\")",
                        "Evolve the circuit into an MPS state and return it for reuse.");
}

}  // namespace ov_bind
