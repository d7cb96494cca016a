"""Construction time of 1,000-qubit coupling maps (the all-pairs distance matrix dominates).

    PYTHONPATH=<build>/python python bench/coupling_map.py
"""

import time

import _ov_core as ov

SHAPES = [
    ("linear(1000)", lambda: ov.CouplingMap.linear(1000)),
    ("grid(25, 40)", lambda: ov.CouplingMap.grid(25, 40)),
    ("heavy_hex(1000)", lambda: ov.CouplingMap.heavy_hex(1000)),
    ("all_to_all(1000)", lambda: ov.CouplingMap.all_to_all(1000)),
    ("ibm_eagle()", ov.CouplingMap.ibm_eagle),
]


def best_of(f, repeats=5):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    print("| map | edges | construction (ms, best of 5) |")
    print("|---|---|---|")
    for name, build in SHAPES:
        print(f"| {name} | {build().n_edges()} | {best_of(build) * 1e3:.1f} |")


if __name__ == "__main__":
    main()
