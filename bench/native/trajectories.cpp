// Noisy sampling of a circuit file with a depolarizing channel after every operation on each of
// its qubits, for bench/noisy_sampling.py: the distinct trajectories simulated, the fused entries
// applied over all of them, and the time of the call.
// Prints one JSON object.
//   ov_trajectories CIRCUIT.json SHOTS SEED P
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "best_seconds.h"
#include "ov/ir/io/json.h"
#include "ov/ir/sim/statevector/noisy.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: ov_trajectories CIRCUIT.json SHOTS SEED P\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  const ov_ir::QuantumDAG dag = ov_ir::from_json(text.str());
  const auto shots = std::strtoull(argv[2], nullptr, 10);
  const auto seed = std::strtoull(argv[3], nullptr, 10);
  const double p = std::atof(argv[4]);
  // sqrt(1 - 3p/4) I and sqrt(p/4) X, Y, Z, row-major (re, im) pairs.
  const double a = std::sqrt(1 - 3 * p / 4), b = std::sqrt(p / 4);
  const std::vector<double> kraus = {a, 0, 0, 0,  0, 0, a, 0, 0, 0, b, 0, b, 0, 0,  0,
                                     0, 0, 0, -b, 0, b, 0, 0, b, 0, 0, 0, 0, 0, -b, 0};
  std::vector<ov_ir::NoiseEntry> noise;
  for (std::uint64_t q = 0; q < dag.n_qubits(); ++q) noise.push_back({q, kraus});
  ov_ir::TrajectoryStats stats;
  const double seconds = best_seconds(
      1, [&] { (void)ov_ir::simulate_and_sample_noisy(dag, shots, seed, noise, &stats); });
  std::printf("{\"trajectories\": %llu, \"entries\": %llu, \"seconds\": %.6f}\n",
              static_cast<unsigned long long>(stats.trajectories),
              static_cast<unsigned long long>(stats.entries), seconds);
  return 0;
}
