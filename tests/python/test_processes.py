"""The module across processes: process pools with fork and spawn, and a Dask cluster, give
exactly the serial results of the sweep example."""

import copy
import multiprocessing
import os
import sys
from concurrent.futures import ProcessPoolExecutor

import _ov_core as ov
import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
import sweep

DAG = sweep.ansatz(6, 2)
TERMS = sweep.hamiltonian(6)
POINTS = sweep.sweep_points(DAG.n_parameters(), 24)


@pytest.fixture(scope="module")
def serial():
    return sweep.run_serial(copy.copy(DAG), TERMS, POINTS)


def wide_norm(n):
    """A statevector large enough to use the parallel kernels (19 qubits and up)."""
    dag = ov.QuantumDAG(n, 0)
    for q in range(n):
        dag.add_gate("h", [q], [])
    return float(np.vdot(*(2 * [dag.simulate()])).real)


@pytest.mark.parametrize("start_method", ["fork", "spawn"])
def test_process_pool_matches_the_serial_sweep(serial, start_method):
    # The parent has used the parallel pool before forking: children must not hang on it.
    assert wide_norm(19) == pytest.approx(1.0)
    context = multiprocessing.get_context(start_method)
    with ProcessPoolExecutor(2, mp_context=context) as pool:
        assert pool.submit(wide_norm, 19).result(timeout=300) == pytest.approx(1.0)
        parts = sweep.chunks(POINTS, 4)
        futures = [pool.submit(sweep.energies, DAG, TERMS, part) for part in parts]
        values = [e for f in futures for e in f.result(timeout=300)]
    assert values == serial


def bind_rest(bound, values):
    """Runs in a worker: binds what a circuit sent to it leaves free, and sends it back."""
    fully = bound.bind(values)
    return fully.to_gate_records(), fully


@pytest.mark.parametrize("start_method", ["fork", "spawn"])
def test_bound_circuits_travel_both_ways_through_a_pool(start_method):
    names = DAG.parameter_names()
    half = {name: 0.1 * (i + 1) for i, name in enumerate(names[: len(names) // 2])}
    rest = {name: -0.2 * (i + 1) for i, name in enumerate(names[len(names) // 2 :])}
    expected = DAG.bind({**half, **rest}).to_gate_records()
    context = multiprocessing.get_context(start_method)
    with ProcessPoolExecutor(2, mp_context=context) as pool:
        jobs = [(DAG.bind({**half, **rest}), {}), (DAG.bind(half), rest)]
        results = [pool.submit(bind_rest, *job).result(timeout=300) for job in jobs]
        # What came back goes out again: the pool survived every trip.
        again = pool.submit(bind_rest, results[1][1], {"unused": 1.0}).result(timeout=300)
    for records, fully in results + [again]:
        assert records == expected
        assert fully.parameter_names() == [] and fully.to_gate_records() == expected


def test_dask_local_cluster_matches_the_serial_sweep(serial, dask_client):
    assert sweep.run_dask(dask_client, DAG, TERMS, POINTS) == serial
    # The workers really are other processes.
    pids = dask_client.run(os.getpid)
    assert len(pids) == 2 and os.getpid() not in pids.values()
