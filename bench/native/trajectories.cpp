// Noisy sampling of a circuit file with a depolarizing channel after every operation on each of
// its qubits, for bench/noisy_sampling.py: the distinct trajectories simulated, the fused entries
// applied over all of them, and the time of the call.
// Prints one JSON object.
//   ov_trajectories CIRCUIT.json SHOTS SEED P
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common.h"
#include "ov/ir/io/json.h"
#include "ov/ir/sim/statevector/noisy.h"

int main(int argc, char** argv) {
  const char* usage = "usage: ov_trajectories CIRCUIT.json SHOTS SEED P\n";
  if (!has_args(argc, 5, usage)) return 2;
  const ov_ir::QuantumDAG dag = read_circuit(argv[1]);
  const auto shots = count_arg(argv[2], usage);
  const auto seed = count_arg(argv[3], usage);
  const double p = std::atof(argv[4]);
  std::vector<ov_ir::NoiseEntry> noise;
  for (std::uint64_t q = 0; q < dag.n_qubits(); ++q) noise.push_back({q, depolarizing_kraus(p)});
  ov_ir::TrajectoryStats stats;
  const double seconds = best_seconds(
      1, [&] { (void)ov_ir::simulate_and_sample_noisy(dag, shots, seed, noise, &stats); });
  std::printf("{\"trajectories\": %llu, \"entries\": %llu, \"seconds\": %.6f}\n",
              static_cast<unsigned long long>(stats.trajectories),
              static_cast<unsigned long long>(stats.entries), seconds);
  return 0;
}
