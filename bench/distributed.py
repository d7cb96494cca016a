"""The statevector spread over MPI ranks against the one-process engine on this machine: QV and
QFT circuits at 24 to 28 qubits on 1, 2 and 4 ranks (mpirun --oversubscribe; the machine has two
cores, so 2 ranks run one thread each and 4 ranks share the cores). For each row: wall time of
the simulation (the slowest rank), the index-bit exchanges made against the lower bound for the
circuit in its order (a stretch touching d distinct qubits on m local places forces d - m swaps),
the bytes moved against the bytes the lower bound would move, and the share of time in exchange.

    python3 bench/distributed.py                      # 24 and 28 qubits, once each (28: 4 GiB)
    python3 bench/distributed.py --sizes 24,26 --depth 0 --circuits qv --out square.json
                                                      # square QV: as many layers as qubits

Each configuration runs in its own processes, one after another (never two large states at
once). Results go to bench/results/distributed.json and the table to stdout.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
CORES = 2


def qv_dag(ov, np, n, depth, seed=7):
    rng = np.random.default_rng(seed)
    perms = np.concatenate([rng.permutation(n) for _ in range(depth)]).astype(np.uint64)
    angles = rng.uniform(0, 2 * np.pi, depth * 4 * (n // 2))
    return ov.GateSequence.from_qv_circuit(n, 0, depth, perms, angles).to_dag()


def qft_dag(ov, np, n):
    dag = ov.QuantumDAG(n, 0)
    for q in range(n):
        dag.add_gate("h", [q], [])  # a state with weight everywhere, so no work is trivial
    for j in reversed(range(n)):
        dag.add_gate("h", [j], [])
        for k in reversed(range(j)):
            dag.add_gate("cp", [k, j], [float(np.pi / 2 ** (j - k))])
    for q in range(n // 2):
        dag.add_gate("swap", [q, n - 1 - q], [])
    return dag


def build(kind, n, depth):
    import numpy as np

    import _ov_core as ov

    return qv_dag(ov, np, n, depth) if kind == "qv" else qft_dag(ov, np, n)


def worker(kind, n, depth, spread):
    """One configuration inside this process (under mpirun when spread)."""
    dag = build(kind, n, depth or n)
    if not spread:
        t = time.perf_counter()
        state = dag.simulate_to_state()
        seconds = time.perf_counter() - t
        del state
        print(json.dumps({"seconds": seconds}), flush=True)
        return
    from mpi4py import MPI

    comm = MPI.COMM_WORLD
    comm.Barrier()
    t = time.perf_counter()
    state = dag.simulate_to_state(comm=comm)
    seconds = time.perf_counter() - t
    stats = state.exchange_stats()
    stats["wall"] = seconds
    everything = comm.gather(stats, root=0)
    if comm.Get_rank() == 0:
        print(json.dumps(everything), flush=True)


def run(cmd, env):
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=3600)
    if out.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)} failed:\n{out.stdout}\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def measure(kind, n, depth, ranks):
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    me = [sys.executable, os.path.abspath(__file__), "--worker", kind, str(n), str(depth)]
    if ranks == 0:  # the one-process engine, both cores
        env["OMP_NUM_THREADS"] = str(CORES)
        return run(me, env)
    env["OMP_NUM_THREADS"] = str(max(1, CORES // ranks))
    mpirun = [shutil.which("mpirun"), "--oversubscribe", "--bind-to", "none", "-np", str(ranks)]
    per_rank = run(mpirun + me + ["--spread"], env)
    first = per_rank[0]
    m = first["local_qubits"]
    slice_bytes = 16 * 2**m
    return {
        "seconds": max(r["wall"] for r in per_rank),
        "exchanges": first["exchanges"],
        "restore_exchanges": first["restore_exchanges"],
        "lower_bound": first["lower_bound"],
        "bytes": sum(r["bytes_sent"] for r in per_rank),
        # each swap trades half of every slice
        "bound_bytes": first["lower_bound"] * ranks * slice_bytes // 2,
        "exchange_share": max(r["exchange_seconds"] / r["wall"] for r in per_rank),
    }


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--sizes", default="24,28")
    p.add_argument("--depth", type=int, default=10, help="QV layers")
    p.add_argument("--circuits", default="qv,qft")
    p.add_argument("--out", default="distributed.json", help="file name under bench/results")
    p.add_argument("--worker", nargs=3, help=argparse.SUPPRESS)
    p.add_argument("--spread", action="store_true", help=argparse.SUPPRESS)
    a = p.parse_args()
    if a.worker:
        worker(a.worker[0], int(a.worker[1]), int(a.worker[2]), a.spread)
        return
    rows = []
    print(f"{'circuit':8} {'n':>3} {'ranks':>5} {'seconds':>8} {'vs 1 proc':>9} {'exch':>5} "
          f"{'bound':>5} {'ratio':>5} {'GiB moved':>9} {'bound GiB':>9} {'in exch':>7}")
    for n in [int(x) for x in a.sizes.split(",")]:
        for kind in a.circuits.split(","):
            one = measure(kind, n, a.depth, 0)
            for ranks in (1, 2, 4):
                r = measure(kind, n, a.depth, ranks)
                r.update(circuit=kind, n=n, ranks=ranks, one_process=one["seconds"],
                         depth=(a.depth or n) if kind == "qv" else None)
                rows.append(r)
                work = r["exchanges"] - r["restore_exchanges"]
                ratio = r["exchanges"] / r["lower_bound"] if r["lower_bound"] else float("nan")
                print(f"{kind:8} {n:3d} {ranks:5d} {r['seconds']:8.2f} "
                      f"{r['seconds'] / one['seconds']:9.2f} {r['exchanges']:5d} "
                      f"{r['lower_bound']:5d} {ratio:5.2f} {r['bytes'] / 2**30:9.2f} "
                      f"{r['bound_bytes'] / 2**30:9.2f} {r['exchange_share']:7.1%}"
                      f"  (of which {r['restore_exchanges']} restore, {work} for gates)",
                      flush=True)
    os.makedirs(os.path.join(BENCH_DIR, "results"), exist_ok=True)
    with open(os.path.join(BENCH_DIR, "results", a.out), "w") as f:
        json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()
