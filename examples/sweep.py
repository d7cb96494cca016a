"""A parameter sweep spread over processes: the energy of a 16-qubit hardware-efficient ansatz at
1,000 parameter points, computed serially, over a process pool and over a local Dask cluster.

The circuit travels to the workers by pickling (the DAG keeps its free parameters and their
order); each worker re-binds it in place point by point. All three runs must give identical
numbers: the simulator's sums are reproducible bit for bit.

    python examples/sweep.py [--qubits 16] [--points 1000] [--workers 2]
"""

from __future__ import annotations

import argparse
import multiprocessing
import time
from collections.abc import Callable, Sequence
from concurrent.futures import ProcessPoolExecutor

import _ov_core as ov
import numpy as np

Term = tuple[list[int], float, float]


def ansatz(n_qubits: int, layers: int) -> ov.QuantumDAG:
    """RY and RZ rotations on every qubit, then a CX ladder, `layers` times."""
    dag = ov.QuantumDAG(n_qubits, 0)
    for layer in range(layers):
        for q in range(n_qubits):
            dag.add_gate("ry", [q], [f"y{layer}_{q}"])
            dag.add_gate("rz", [q], [f"z{layer}_{q}"])
        for q in range(n_qubits - 1):
            dag.add_gate("cx", [q, q + 1], [])
    return dag


def hamiltonian(n_qubits: int) -> list[Term]:
    """A transverse-field Ising chain: -sum Z_i Z_(i+1) - 0.5 sum X_i."""
    terms: list[Term] = []
    for q in range(n_qubits - 1):
        zz = [0] * n_qubits
        zz[q] = zz[q + 1] = 3
        terms.append((zz, -1.0, 0.0))
    for q in range(n_qubits):
        x = [0] * n_qubits
        x[q] = 1
        terms.append((x, -0.5, 0.0))
    return terms


def energies(dag: ov.QuantumDAG, terms: list[Term], points: np.ndarray) -> list[float]:
    """The energy at each point; `dag` is the worker's own copy, re-bound in place."""
    names = dag.parameter_names()
    out = []
    for row in points:
        dag.update_parameters(dict(zip(names, row.tolist())))
        out.append(dag.simulate_to_state().expectation(terms))
    return out


def chunks(points: np.ndarray, n: int) -> list[np.ndarray]:
    return [c for c in np.array_split(points, n) if len(c)]


def run_serial(dag: ov.QuantumDAG, terms: list[Term], points: np.ndarray) -> list[float]:
    return energies(dag, terms, points)


def run_pool(
    dag: ov.QuantumDAG,
    terms: list[Term],
    points: np.ndarray,
    workers: int,
    start_method: str = "spawn",
) -> list[float]:
    context = multiprocessing.get_context(start_method)
    parts = chunks(points, 4 * workers)
    with ProcessPoolExecutor(workers, mp_context=context) as pool:
        results = pool.map(energies, [dag] * len(parts), [terms] * len(parts), parts)
        return [e for part in results for e in part]


def run_dask(client, dag: ov.QuantumDAG, terms: list[Term], points: np.ndarray) -> list[float]:
    workers = max(1, len(client.scheduler_info()["workers"]))
    [dag_f, terms_f] = client.scatter([dag, terms], broadcast=True)
    futures = [
        client.submit(energies, dag_f, terms_f, part) for part in chunks(points, 4 * workers)
    ]
    return [e for part in client.gather(futures) for e in part]


def sweep_points(n_params: int, n_points: int, seed: int = 1) -> np.ndarray:
    return np.random.default_rng(seed).uniform(-np.pi, np.pi, size=(n_points, n_params))


def timed(label: str, run: Callable[[], Sequence[float]]) -> Sequence[float]:
    start = time.perf_counter()
    values = run()
    print(f"{label:<34} {time.perf_counter() - start:8.2f} s")
    return values


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qubits", type=int, default=16)
    parser.add_argument("--layers", type=int, default=4)
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()

    dag = ansatz(args.qubits, args.layers)
    terms = hamiltonian(args.qubits)
    points = sweep_points(dag.n_parameters(), args.points)
    print(
        f"{args.points} points, {args.qubits} qubits, {dag.gate_count()} gates, "
        f"{dag.n_parameters()} parameters, {args.workers} workers"
    )

    serial = timed("serial", lambda: run_serial(dag, terms, points))
    runs: dict[str, Sequence[float]] = {}
    for method in ("fork", "spawn"):
        label = f"process pool ({method})"
        runs[label] = timed(label, lambda: run_pool(dag, terms, points, args.workers, method))

    from dask.distributed import Client, LocalCluster

    with (
        LocalCluster(
            n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None
        ) as cluster,
        Client(cluster) as client,
    ):
        runs["dask LocalCluster"] = timed(
            "dask LocalCluster", lambda: run_dask(client, dag, terms, points)
        )

    for label, values in runs.items():
        assert list(values) == list(serial), f"{label} differs from the serial run"
    print(f"all runs identical; lowest energy {min(serial):.6f}")


if __name__ == "__main__":
    main()
