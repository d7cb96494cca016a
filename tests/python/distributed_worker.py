"""Run under mpirun by test_distributed.py. Every rank simulates the same random circuits (every
gate kind, measurements, gates across the rank boundary) spread over the ranks and compares what
it gets with the one-process engine bit for bit; rank 0 prints "ok" or the mismatches.
With the argument "fail", rank 1 alone gets a circuit that cannot be simulated: every rank must
end with an error (printed) instead of waiting for it."""

import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

import numpy as np  # noqa: E402
from mpi4py import MPI  # noqa: E402

import _ov_core as ov  # noqa: E402
import circuits  # noqa: E402


def bits(a):
    return np.ascontiguousarray(a).view(np.uint64)


def observables(n, rng):
    terms = [([int(x) for x in rng.integers(0, 4, n)], float(rng.normal()), float(rng.normal()))
             for _ in range(4)]
    terms.append(([0] * (n - 1) + [1], 1.0, 0.0))  # X on the top qubit: the partner's amplitudes
    return terms


def compare(comm):
    rank, size = comm.Get_rank(), comm.Get_size()
    bad = []
    for seed, n in [(11, 6), (12, 9), (13, 15), (14, 16)]:
        rng = np.random.default_rng(seed)
        dag = circuits.build(n, circuits.random_ops(n, 80, rng, max_unitary=3))
        one = dag.simulate_to_state()
        spread = dag.simulate_to_state(comm=comm)
        ref = one.numpy()
        size_local = len(ref) // size
        mine = spread.local_amplitudes()
        if not np.array_equal(bits(mine), bits(ref[rank * size_local:(rank + 1) * size_local])):
            bad.append(f"n={n}: local amplitudes differ on rank {rank}")
        if not np.array_equal(bits(spread.numpy()), bits(ref)):
            bad.append(f"n={n}: gathered state differs on rank {rank}")
        if spread.sample(3000, seed) != one.sample(3000, seed):
            bad.append(f"n={n}: counts differ on rank {rank}")
        obs = observables(n, rng)
        if spread.expectation(obs) != one.expectation(obs):
            bad.append(f"n={n}: expectation differs on rank {rank}")
    return bad


def fail(comm):
    rank = comm.Get_rank()
    dag = ov.QuantumDAG(8, 0)
    dag.add_gate("h", [7], [])
    dag.add_gate("rx", [0], ["theta" if rank == 1 else 0.5])  # unbound on rank 1 only
    try:
        dag.simulate_to_state(comm=comm)
    except BaseException as e:  # noqa: BLE001 - the internal failure is a BaseException
        return [f"rank {rank}: {type(e).__name__}: {e}"]
    return [f"rank {rank}: no error"]


def main():
    comm = MPI.COMM_WORLD
    lines = (fail if sys.argv[1:] == ["fail"] else compare)(comm)
    everything = comm.gather(lines, root=0)
    if comm.Get_rank() == 0:
        flat = [line for per_rank in everything for line in per_rank]
        print("\n".join(flat) if flat else "ok", flush=True)


if __name__ == "__main__":
    main()
