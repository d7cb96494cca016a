// What the native benchmark drivers share: reading their arguments and circuit files, the
// shortest of repeated timings, and the noise channel of the noise benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ov/ir/io/json.h"

// False, with the usage on stderr, when fewer than `needed` arguments (argv[0] included) came.
inline bool has_args(int argc, int needed, const char* usage) {
  if (argc >= needed) return true;
  std::fputs(usage, stderr);
  return false;
}

// A whole-number argument; anything else ends the driver with the usage, so that a typo is
// never read as 0.
inline std::uint64_t count_arg(const char* text, const char* usage) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || text[0] == '-') {
    std::fputs(usage, stderr);
    std::exit(2);
  }
  return value;
}

// A circuit file as bench/harness.py writes it (QuantumDAG.to_json).
inline ov_ir::QuantumDAG read_circuit(const char* path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(2);
  }
  std::stringstream text;
  text << in.rdbuf();
  return ov_ir::from_json(text.str());
}

// The shortest wall time of `repeat` calls.
template <typename F>
double best_seconds(int repeat, F&& f) {
  double best = 1e300;
  for (int r = 0; r < repeat; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// Kraus operators of the single-qubit depolarizing channel of probability p, as the Python
// side's noise_channels.depolarizing_kraus_flat: sqrt(1 - 3p/4) I and sqrt(p/4) X, Y, Z,
// row-major (re, im) pairs.
inline std::vector<double> depolarizing_kraus(double p) {
  const double a = std::sqrt(1 - 3 * p / 4), b = std::sqrt(p / 4);
  return {a, 0, 0, 0,  0, 0, a, 0, 0, 0, b, 0, b, 0, 0,  0,
          0, 0, 0, -b, 0, b, 0, 0, b, 0, 0, 0, 0, 0, -b, 0};
}
