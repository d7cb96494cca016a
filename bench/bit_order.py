"""simulate_msb against simulate on the same circuit, in one run: what the MSB result costs on
top of the simulation (one reordering pass over the state), next to what a caller would pay to
reorder simulate()'s array with NumPy instead.

Usage: python bench/bit_order.py [--sizes 24 25 26] [--repeat 3]
Prints a Markdown table; bench/README.md keeps the latest one.
"""

import argparse

import numpy as np
from harness import interleaved_best

import _ov_core as ov

parser = argparse.ArgumentParser()
parser.add_argument("--sizes", type=int, nargs="+", default=[24, 25, 26])
parser.add_argument("--repeat", type=int, default=3)
args = parser.parse_args()


def small_circuit(n):
    """H on every qubit and a CX chain: a short run, so the reordering is a large share."""
    dag = ov.QuantumDAG(n, 0)
    for q in range(n):
        dag.add_gate("h", [q], [])
    for q in range(n - 1):
        dag.add_gate("cx", [q, q + 1], [])
    return dag


def numpy_msb(dag, n):
    # What the Python side would do with simulate()'s array: reverse the axes of the tensor.
    return np.ascontiguousarray(dag.simulate().reshape([2] * n).transpose()).reshape(-1)


check = small_circuit(20)
assert np.array_equal(check.simulate_msb(), numpy_msb(check, 20))

print("| qubits | simulate (s) | simulate_msb (s) | msb / simulate | reordering (s) | "
      "simulate + NumPy transpose (s) | NumPy / msb |")
print("|---|---|---|---|---|---|---|")
for n in args.sizes:
    dag = small_circuit(n)
    t, _ = interleaved_best(
        {"plain": dag.simulate, "msb": dag.simulate_msb, "numpy": lambda: numpy_msb(dag, n)},
        args.repeat,
    )
    plain, msb, by_numpy = t["plain"], t["msb"], t["numpy"]
    print(f"| {n} | {plain:.3f} | {msb:.3f} | {msb / plain:.2f} | {msb - plain:.3f} | "
          f"{by_numpy:.3f} | {by_numpy / msb:.2f} |")
