"""Construction time of 1,000-qubit coupling maps (the all-pairs distance matrix dominates).

    PYTHONPATH=<build>/python python bench/coupling_map.py
"""

import _ov_core as ov
from harness import interleaved_best, table

SHAPES = [
    ("linear(1000)", lambda: ov.CouplingMap.linear(1000)),
    ("grid(25, 40)", lambda: ov.CouplingMap.grid(25, 40)),
    ("heavy_hex(1000)", lambda: ov.CouplingMap.heavy_hex(1000)),
    ("all_to_all(1000)", lambda: ov.CouplingMap.all_to_all(1000)),
    ("ibm_eagle()", ov.CouplingMap.ibm_eagle),
]


def main():
    best, built = interleaved_best(dict(SHAPES), 5)
    rows = [(name, built[name].n_edges(), f"{best[name] * 1e3:.1f}") for name, _ in SHAPES]
    print(table(["map", "edges", "construction (ms, best of 5)"], rows))


if __name__ == "__main__":
    main()
