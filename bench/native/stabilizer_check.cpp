// The tableau's sampler against the procedure it replaced (a clone of the tableau per shot,
// measured qubit by qubit), on one benchmark circuit, for bench/stabilizer.py: whether the
// counts are the same, bit for bit, and how long the outcome forms take to find.
// Prints {"qubits": n, "shots": s, "equal": true|false, "distinct": d, "forms_seconds": t}.
//   ov_stabilizer_check GATES.txt SHOTS SEED
// GATES.txt: the qubit count on the first line, then one gate per line: NAME QUBIT [QUBIT].
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "ov/ir/sim/stabilizer/forms.h"
#include "ov/ir/sim/stabilizer/tableau.h"

int main(int argc, char** argv) {
  const char* usage = "usage: ov_stabilizer_check GATES.txt SHOTS SEED\n";
  if (!has_args(argc, 4, usage)) return 2;
  std::ifstream in(argv[1]);
  std::uint64_t n = 0;
  in >> n;
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> gates;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    if (!(fields >> name)) continue;
    std::vector<std::uint64_t> qubits;
    for (std::uint64_t q; fields >> q;) qubits.push_back(q);
    gates.emplace_back(name, qubits);
  }
  const std::uint64_t shots = count_arg(argv[2], usage);
  const std::uint64_t seed = count_arg(argv[3], usage);
  const auto tableau = ov_ir::StabilizerTableau::from_gate_list(n, gates);
  const auto fast = tableau.sample(shots, seed);
  const auto plain = tableau.sample_by_cloning(shots, seed);
  const double forms_s = best_seconds(3, [&] { (void)ov_ir::outcome_forms(tableau); });
  std::printf("{\"qubits\": %llu, \"shots\": %llu, \"equal\": %s, \"distinct\": %zu, "
              "\"forms_seconds\": %.6f}\n",
              static_cast<unsigned long long>(n), static_cast<unsigned long long>(shots),
              fast == plain ? "true" : "false", fast.size(), forms_s);
  return 0;
}
