"""The SWAP effect of each routing and layout change of level 3, on the benchmark set.

Writes the circuits of level3_circuits.py as JSON files, runs build/bench/ov_route_variants on
each device (heavy-hex 127 and the 11 x 12 grid), which compiles every circuit at level 3 under
each variant of the settings, and prints per variant the SWAPs routing inserted (total over
the set, and the geometric mean over circuits of (SWAPs + 1) / (level-3 SWAPs + 1)), CNOTs of the compiled
circuit, and time.

Usage: PYTHONPATH=build/python python bench/routing_heuristics.py [--repeat 1]
"""

import argparse
import math
from collections import defaultdict

from harness import circuit_files, dag_from_records, run_native
from level3_circuits import benchmark_set

LEVEL3 = "level 3"


def geomean(xs):
    xs = [x for x in xs if x > 0]
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=1)
    args = ap.parse_args()
    dags = [dag_from_records(n, gates) for _, n, gates in benchmark_set()]
    with circuit_files(*dags) as files:
        for device in ("eagle", "grid"):
            rows = run_native("ov_route_variants", device, args.repeat, *files, lines=True)
            by = defaultdict(dict)
            for r in rows:
                by[r["variant"]][r["file"]] = r
            base = by[LEVEL3]
            print(f"\n{device}: {len(files)} circuits")
            print("| variant | SWAPs (total) | SWAPs / level 3 (geo. mean) | CNOTs (total) | "
                  "time (s, total) |")
            print("|---|---|---|---|---|")
            for variant, per in by.items():
                # Plus one on both sides, so that SWAP-free rows count instead of dividing by 0.
                ratios = [(per[f]["swaps"] + 1) / (base[f]["swaps"] + 1) for f in files]
                print(
                    f"| {variant} | {sum(r['swaps'] for r in per.values())} | "
                    f"{geomean(ratios):.3f} | {sum(r['cx'] for r in per.values())} | "
                    f"{sum(r['seconds'] for r in per.values()):.2f} |",
                    flush=True,
                )


if __name__ == "__main__":
    main()
