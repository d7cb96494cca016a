"""Reduced density matrices: State.partial_trace against NumPy, same threads.

Statevector rows: a random normalised state of n qubits (State.from_numpy), keeping k of them,
either the k lowest in order (our product reads the amplitudes where they are) or k qubits spread
over the register in a shuffled order (we gather a reordered copy first). NumPy, two ways on the
same amplitudes, both giving the same matrix with reduced bit j = keep[j]:
  einsum: the amplitudes reshaped to a tensor of n axes and np.einsum with both operands (the
          tensor and its conjugate) and optimize=True, the traced axes sharing their letters;
  matmul: the tensor transposed so the kept axes come first, reshaped to 2^k x 2^(n-k), and
          m @ m.conj().T (BLAS).
Density rows: a random n-qubit density matrix (a pure state's partial_trace over every qubit,
built untimed), keeping k qubits; NumPy traces the 2n-axis tensor with np.einsum (optimize=True).

Checks before times count: each of our results equals NumPy's to 1e-12. The sides of a row are
timed together (bench/README, "How we time"; best of --repeat). Every call starts after a pause
of --settle seconds: both libraries' worker threads spin for a while after a parallel call
(OpenBLAS for about 2^28 cycles), and on two cores one side's spinning pool would slow the
other's timed call. Threads: --threads, set before either library loads.

Usage: PYTHONPATH=build/python python bench/partial_trace.py [--threads 2] [--repeat 3]
       [--sizes 16,18,20,22,24] [--keep 8] [--density-sizes 10,12]
Prints a Markdown table (ratio = NumPy's faster time / ours: above 1 means we are faster).
"""

import argparse
import string

from harness import int_list, interleaved_best, set_threads


parser = argparse.ArgumentParser()
parser.add_argument("--threads", type=int, default=2)
parser.add_argument("--repeat", type=int, default=3)
parser.add_argument("--sizes", type=int_list, default=[16, 18, 20, 22, 24])
parser.add_argument("--keep", type=int, default=8)
parser.add_argument("--density-sizes", type=int_list, default=[10, 12])
parser.add_argument("--seed", type=int, default=1)
parser.add_argument("--settle", type=float, default=0.3, help="seconds of pause before each call")
args = parser.parse_args()
set_threads(args.threads)

import _ov_core as ov  # noqa: E402
import numpy as np  # noqa: E402

LETTERS = string.ascii_letters


def axis(n, q):
    return n - 1 - q  # C order: the last axis is bit 0


def numpy_einsum(psi, n, keep):
    t = psi.reshape([2] * n)
    ket = list(LETTERS[:n])
    bra = list(ket)
    for j, q in enumerate(keep):
        bra[axis(n, q)] = LETTERS[n + j]
    out = [ket[axis(n, q)] for q in reversed(keep)] + [bra[axis(n, q)] for q in reversed(keep)]
    subscripts = f"{''.join(ket)},{''.join(bra)}->{''.join(out)}"
    return np.einsum(subscripts, t, t.conj(), optimize=True).reshape(2 ** len(keep), -1)


def numpy_matmul(psi, n, keep):
    kept = [axis(n, q) for q in reversed(keep)]
    rest = [a for a in range(n) if a not in kept]
    m = psi.reshape([2] * n).transpose(kept + rest).reshape(2 ** len(keep), -1)
    return m @ m.conj().T


def numpy_density(rho, n, keep):
    # rho[i, j] as a tensor of 2n axes: the row's n axes, then the column's.
    t = rho.reshape([2] * (2 * n))
    row = list(LETTERS[:n])
    col = list(row)
    for j, q in enumerate(keep):
        col[axis(n, q)] = LETTERS[n + j]
    out = [row[axis(n, q)] for q in reversed(keep)] + [col[axis(n, q)] for q in reversed(keep)]
    subscripts = f"{''.join(row + col)}->{''.join(out)}"
    return np.einsum(subscripts, t, optimize=True).reshape(2 ** len(keep), -1)


def random_state(rng, n):
    psi = rng.normal(size=2**n) + 1j * rng.normal(size=2**n)
    return psi / np.linalg.norm(psi)


rng = np.random.default_rng(args.seed)
rows = []
for n in args.sizes:
    k = min(args.keep, n)
    psi = random_state(rng, n)
    state = ov.State.from_numpy(psi, n)
    spread = [int(q) for q in rng.permutation(np.linspace(0, n - 1, k).round().astype(int))]
    for layout, keep in (("low, in order", list(range(k))), ("spread, shuffled", spread)):
        ours = np.asarray(state.partial_trace(keep).numpy()).reshape(2**k, -1)
        for ref in (numpy_einsum(psi, n, keep), numpy_matmul(psi, n, keep)):
            assert np.abs(ours - ref).max() < 1e-12, (n, keep)
        t, _ = interleaved_best(
            {
                "ours": lambda: state.partial_trace(keep),
                "einsum": lambda: numpy_einsum(psi, n, keep),
                "matmul": lambda: numpy_matmul(psi, n, keep),
            },
            args.repeat,
            settle=args.settle,
        )
        rows.append(("statevector", n, k, layout, t["ours"], t["einsum"], t["matmul"]))
        print(rows[-1], flush=True)

for n in args.density_sizes:
    k = n // 2
    psi = random_state(rng, n + 2)
    state = ov.State.from_numpy(psi, n + 2).partial_trace(list(range(n)))  # mixed, n qubits
    rho = np.asarray(state.numpy()).reshape(2**n, 2**n)
    spread = [int(q) for q in rng.permutation(np.linspace(0, n - 1, k).round().astype(int))]
    for layout, keep in (("low, in order", list(range(k))), ("spread, shuffled", spread)):
        ours = np.asarray(state.partial_trace(keep).numpy()).reshape(2**k, -1)
        assert np.abs(ours - numpy_density(rho, n, keep)).max() < 1e-12, (n, keep)
        t, _ = interleaved_best(
            {
                "ours": lambda: state.partial_trace(keep),
                "einsum": lambda: numpy_density(rho, n, keep),
            },
            args.repeat,
            settle=args.settle,
        )
        rows.append(("density_matrix", n, k, layout, t["ours"], t["einsum"], float("nan")))
        print(rows[-1], flush=True)

print()
print("| handle | qubits | kept | kept qubits | ours (ms) | NumPy einsum (ms) | NumPy matmul (ms) "
      "| best NumPy / ours |")
print("|---|---|---|---|---|---|---|---|")
for handle, n, k, layout, t_ours, t_einsum, t_matmul in rows:
    best = min(t_einsum, t_matmul) if t_matmul == t_matmul else t_einsum
    matmul = f"{t_matmul * 1e3:.2f}" if t_matmul == t_matmul else "-"
    print(f"| {handle} | {n} | {k} | {layout} | {t_ours * 1e3:.2f} | {t_einsum * 1e3:.2f} "
          f"| {matmul} | {best / t_ours:.2f}x |")
