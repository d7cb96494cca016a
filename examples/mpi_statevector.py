"""A statevector spread over MPI ranks, with the same results as one process.

    mpirun -np 4 python3 examples/mpi_statevector.py
    # as root add --allow-run-as-root; with fewer cores than ranks add --oversubscribe

Every rank builds the same circuit and calls simulate_to_state with the communicator; each then
holds 2**(n - k) of the 2**n amplitudes (k = log2 of the number of ranks). Sampling and
expectation values are collective: every rank gets the same full answer.
"""

import numpy as np
from mpi4py import MPI

import _ov_core as ov

comm = MPI.COMM_WORLD
rank, ranks = comm.Get_rank(), comm.Get_size()
n = 20

# A GHZ state rotated a little on every qubit, with entangling gates that cross the boundary
# between the local qubits and the top ones that name the rank.
dag = ov.QuantumDAG(n, 0)
dag.add_gate("h", [n - 1], [])
for q in reversed(range(n - 1)):
    dag.add_gate("cx", [q + 1, q], [])
for q in range(n):
    dag.add_gate("ry", [q], [0.1 * (q + 1)])
dag.add_gate("rzz", [0, n - 1], [0.3])

state = dag.simulate_to_state(comm=comm)
counts = state.sample(1000, seed=7)
zz = state.expectation([([3] + [0] * (n - 2) + [3], 1.0, 0.0)])  # <Z0 Z(n-1)>
local = state.local_amplitudes()
stats = state.exchange_stats()

print(f"rank {rank}/{ranks}: amplitudes {rank * local.size} to {(rank + 1) * local.size - 1}, "
      f"norm^2 {np.vdot(local, local).real:.6f}, {stats['exchanges']} exchanges", flush=True)
comm.Barrier()
if rank == 0:
    one = dag.simulate_to_state()  # the one-process engine, for comparison
    print("most frequent:", sorted(counts.items(), key=lambda kv: -kv[1])[:3])
    print(f"<Z0 Z{n - 1}> = {zz:.12f}")
    print("same counts and value as one process:",
          counts == one.sample(1000, seed=7) and zz == one.expectation(
              [([3] + [0] * (n - 2) + [3], 1.0, 0.0)]))
