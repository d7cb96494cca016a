// One single-qubit gate pass over a large state, per target qubit, next to a copy of a buffer
// of the same size: the bandwidth share of bench/statevector.py (c), timed directly on the
// kernel so that no allocation, zero fill or hand-over to Python sits in the figure.
// Prints one JSON object: {"qubits": n, "threads": t, "copy": GB/s, "stream": GB/s, "pass": {"q":
// GB/s, ...}}.
//   ov_gate_pass N REPEAT Q1 Q2 ...
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "ov/common/memory.h"
#include "ov/common/parallel.h"
#include "ov/ir/sim/dense/kernels.h"

namespace {

using cdouble = std::complex<double>;
using u64 = std::uint64_t;

// Copies in the same static split as the kernels, so that each worker touches its own pages.
void parallel_copy(cdouble* dst, const cdouble* src, u64 count) {
  const u64 chunk = u64{1} << 16;
  ov::parallel_for(0, static_cast<std::int64_t>(count / chunk), [&](std::int64_t c) {
    std::memcpy(static_cast<void*>(dst + static_cast<u64>(c) * chunk),
                src + static_cast<u64>(c) * chunk, chunk * sizeof(cdouble));
  });
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: ov_gate_pass N REPEAT Q1 [Q2 ...]\n";
  if (!has_args(argc, 4, usage)) return 2;
  const auto n = static_cast<unsigned>(count_arg(argv[1], usage));
  const auto repeat = static_cast<int>(count_arg(argv[2], usage));
  const u64 count = u64{1} << n;
  ov::AlignedBuffer<cdouble> a(count, "state"), b(count, "copy target");
  parallel_copy(b.data(), a.data(), count);  // first touch, spread like the kernels'
  for (u64 i = 0; i < count; ++i) a[i] = cdouble(1.0 / std::sqrt(double(count)), 0.0);
  const double bytes = 2.0 * static_cast<double>(count) * sizeof(cdouble);
  const double copy =
      bytes / best_seconds(repeat, [&] { parallel_copy(b.data(), a.data(), count); });
  // Reading and writing every amplitude in place (times a factor that is 1 at run time): what
  // an in-place kernel could reach if arithmetic and access order cost nothing.
  const double one = argc > 0 ? 1.0 : 0.5;
  const double stream =
      bytes / best_seconds(repeat, [&] {
        ov::parallel_for(0, static_cast<std::int64_t>(count >> 16), [&](std::int64_t c) {
          cdouble* p = a.data() + (static_cast<u64>(c) << 16);
          for (u64 i = 0; i < (u64{1} << 16); ++i) p[i] *= one;
        });
      });
  // A general unitary (no diagonal or swap shortcut): U(0.3, 0.2, 0.1).
  const double th = 0.3, ph = 0.2, la = 0.1;
  const cdouble m[4] = {std::cos(th / 2), -std::polar(1.0, la) * std::sin(th / 2),
                        std::polar(1.0, ph) * std::sin(th / 2),
                        std::polar(1.0, ph + la) * std::cos(th / 2)};
  std::printf("{\"qubits\": %u, \"threads\": %d, \"copy\": %.3f, \"stream\": %.3f, \"pass\": {", n,
              omp_get_max_threads(), copy / 1e9, stream / 1e9);
  for (int i = 3; i < argc; ++i) {
    const u64 q = count_arg(argv[i], usage);
    const double t =
        best_seconds(repeat, [&] { ov_ir::kernels::apply_1q(a.data(), n, q, m, n >= 19); });
    std::printf("%s\"%llu\": %.3f", i > 3 ? ", " : "", static_cast<unsigned long long>(q),
                bytes / t / 1e9);
  }
  std::printf("}}\n");
  return 0;
}
