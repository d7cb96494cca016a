// QuantumDAG methods of the density-matrix engine.
#include "ov/bindings/quantum_dag.h"
#include "ov/ir/sim/density/engine.h"

namespace ov_bind {
namespace {

using W = DagWrapper;
using NoiseOps = std::vector<std::tuple<std::uint64_t, std::vector<double>>>;

PyObject* simulate_dm(PyObject* self, const Args&) {
  return complex_vector(ov_ir::simulate_dm(W::get(self)));
}

PyObject* simulate_dm_noisy(PyObject* self, const Args& a) {
  const auto ops = from_py<NoiseOps>(a[0]);
  std::vector<ov_ir::NoiseEntry> noise;
  noise.reserve(ops.size());
  for (const auto& [qubit, flat] : ops) noise.push_back({qubit, flat});
  return complex_vector(ov_ir::simulate_dm_noisy(W::get(self), noise));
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
}

}  // namespace ov_bind
