// QuantumDAG methods that take Kraus noise: the density-matrix engine and noisy sampling.
#include "ov/bindings/quantum_dag.h"
#include "ov/ir/sim/density/engine.h"
#include "ov/ir/sim/statevector/noisy.h"

namespace ov_bind {
namespace {

using W = DagWrapper;

// This is the noiseless run: no Kraus operators are applied.
PyObject* simulate_dm(PyObject* self, const Args&) {
  return complex_vector(ov_ir::simulate_dm(W::get(self)));
}

// (qubit, kraus_flat) tuples, read alike by every call that takes noise.
std::vector<ov_ir::NoiseEntry> noise_entries(PyObject* arg) {
  // Each item is converted in order, and errors name its index; for example, bad floats in the
  // third entry are reported as "noise_ops[2]: kraus_flat".
  const SequenceItems ops(arg);
  std::vector<ov_ir::NoiseEntry> noise;
  noise.reserve(static_cast<std::size_t>(ops.size()));
  for (Py_ssize_t i = 0; i < ops.size(); ++i) {
    item_interrupt_point(i);
    // PyTuple_GET_ITEM checks neither type nor bounds, so the size is checked first.
    check_tuple(ops[i], 2);
    const auto qubit = from_py<std::uint64_t>(PyTuple_GET_ITEM(ops[i], 0));
    noise.push_back({qubit, read_re_im_floats(PyTuple_GET_ITEM(ops[i], 1),
                                              fmt::format("noise_ops[{}]: kraus_flat", i))});
  }
  return noise;
}

PyObject* simulate_dm_noisy(PyObject* self, const Args& a) {
  // The noise list is read completely before simulation starts, so a bad entry fails before any
  // work.
  const auto noise = noise_entries(a[0]);
  return complex_vector(ov_ir::simulate_dm_noisy(W::get(self), noise));
}

PyObject* simulate_and_sample_noisy(PyObject* self, const Args& a) {
  const auto shots = from_py<std::uint64_t>(a[0]);
  const auto seed = from_py<std::uint64_t>(a[1]);
  // shots and seed are converted before the noise list, so their errors are reported first.
  const auto noise = noise_entries(a[2]);
  return to_py(ov_ir::simulate_and_sample_noisy(W::get(self), shots, seed, noise));
}

}  // namespace

void add_dag_density_methods(ClassBuilder& b) {
  b.method<&simulate_dm>(
      "simulate_dm($self)",
      "Run high-performance density-matrix simulation and return the vectorized DM.");
  b.method<&simulate_dm_noisy>(
      "simulate_dm_noisy($self, noise_ops)",
      "Apply Kraus operators to the density matrix for noisy simulation. noise_ops is a list of "
      "(qubit, kraus_flat) where kraus_flat is a flat list of 64-bit float values encoding Kraus "
      "matrices; each 2x2 Kraus matrix is 8 floats (re00, im00, re01, im01, re10, im10, re11, "
      "im11). Returns the vectorized DM like simulate_dm.");
  b.method<&simulate_and_sample_noisy>(
      "simulate_and_sample_noisy($self, shots, seed, noise_ops)",
      "Sample bitstrings from the circuit with Kraus noise, by statevector trajectories, without "
      "returning a state to Python. noise_ops is read as in simulate_dm_noisy: every entry whose "
      "qubit an operation touches is applied after it, in list order. Each shot takes one "
      "branch of every channel (with a state-independent probability when every Kraus operator "
      "is a scaled unitary, otherwise with probability |K psi|^2), and shots that agree so far "
      "share one simulation. Returns a dict of bitstring -> count (qubit 0 is the rightmost "
      "character); equal seeds give equal counts.");
}

}  // namespace ov_bind
