"""Statevector engine against the independent NumPy reference, and its Python contract."""

import multiprocessing
import sys

import _ov_core as ov
import numpy as np
import oracle
from circuits import build, random_ops
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

@st.composite
def circuits(draw):
    n = draw(st.integers(1, 10))
    seed = draw(st.integers(0, 2**32 - 1))
    count = draw(st.integers(0, 40))
    return n, random_ops(n, count, np.random.default_rng(seed))


@settings(max_examples=150, deadline=None)
@given(circuits())
def test_random_circuits_match_reference(circuit):
    n, ops = circuit
    dag = build(n, ops)
    sv = dag.simulate()
    assert sv.dtype == np.complex128 and sv.shape == (1 << n,)
    np.testing.assert_allclose(sv, oracle.statevector(n, ops), atol=1e-12)
    # MSB order: out[reverse(i)] = sv[i].
    rev = [int(format(i, f"0{n}b")[::-1], 2) for i in range(1 << n)]
    msb = dag.simulate_msb()
    assert np.array_equal(msb[rev], sv)


@pytest.mark.parametrize("n", [18, 19])
def test_serial_and_parallel_paths_match_reference(n):
    # Every qubit, including the highest (one block, one unit of work) and qubit 0 (pairs
    # inside one register), is touched by each kind of kernel.
    rng = np.random.default_rng(1000 + n)
    ops = [("h", [q], []) for q in range(n)] + random_ops(n, 60, rng, max_unitary=3)
    ops += [
        ("x", [n - 1], []),
        ("cx", [0, n - 1], []),
        ("cx", [n - 1, 0], []),
        ("cz", [n - 1, 0], []),
        ("t", [0], []),
        ("ccx", [n - 1, 0, 5], []),
        ("cswap", [0, n - 1, 3], []),
        ("rzz", [2, n - 1], [0.3]),
        (oracle.random_unitary(16, rng), [n - 1, 0, 7, 3], []),
    ]
    sv = build(n, ops).simulate()
    np.testing.assert_allclose(sv, oracle.statevector(n, ops), atol=1e-12)


def state_of(n, ops):
    return build(n, ops).simulate()


def test_bit_order_basics():
    h = state_of(2, [("h", [0], [])])
    assert np.allclose(h, [2**-0.5, 2**-0.5, 0, 0])
    assert np.allclose(build(2, [("h", [0], [])]).simulate_msb(), [2**-0.5, 0, 2**-0.5, 0])
    assert np.argmax(abs(state_of(3, [("x", [1], [])]))) == 2
    assert np.argmax(abs(state_of(3, [("x", [0], []), ("cx", [0, 1], [])]))) == 3
    assert np.array_equal(state_of(3, []), [1, 0, 0, 0, 0, 0, 0, 0])
    assert np.array_equal(ov.QuantumDAG(0, 0).simulate(), [1])
    assert np.array_equal(ov.QuantumDAG(0, 0).simulate_msb(), [1])


@pytest.mark.parametrize(
    "ops",
    [
        [("h", [0], []), ("h", [0], [])],
        # the measurement does not interrupt the run
        [("h", [0], []), ("measure", [0], []), ("h", [0], [])],
        [
            ("h", [0], []),
            ("s", [0], []),
            ("t", [0], []),
            ("z", [0], []),
            ("z", [0], []),
            ("tdg", [0], []),
            ("sdg", [0], []),
            ("h", [0], []),
        ],
        # a two-qubit gate on another qubit does not interrupt the run on qubit 0
        [("h", [0], []), ("cx", [1, 2], []), ("reset", [0], []), ("h", [0], [])],
    ],
)
def test_runs_fusing_to_identity_are_dropped(ops):
    # Applied one by one, these gates leave rounding (H·H has 0.9999999999999998 on its
    # diagonal); fused and dropped they leave the initial state exactly.
    sv = state_of(3, ops)
    assert np.array_equal(sv, [1, 0, 0, 0, 0, 0, 0, 0])


def test_phase_run_is_applied_as_one_diagonal_product():
    # CZ flushes the pending H; the run S, T, Z that follows is one diagonal whose |0> factor
    # is exactly 1, so amplitudes with qubit 0 clear keep their bits.
    ops = [
        ("h", [0], []),
        ("h", [1], []),
        ("cz", [0, 1], []),
        ("s", [0], []),
        ("t", [0], []),
        ("z", [0], []),
    ]
    sv = state_of(2, ops)
    np.testing.assert_allclose(sv, oracle.statevector(2, ops), atol=1e-15)
    before = state_of(2, ops[:3])
    assert sv[0] == before[0] and sv[2] == before[2]


def test_unbound_parameter_fails_until_bound():
    dag = ov.QuantumDAG(1, 0)
    dag.add_gate("rx", [0], ["theta"])
    for method in (dag.simulate, dag.simulate_msb, lambda: dag.simulate_on("cpu")):
        with pytest.raises(BaseException, match="Cannot evaluate unbound variable 'theta'") as info:
            method()
        assert not isinstance(info.value, Exception)
    np.testing.assert_allclose(dag.bind({"theta": np.pi}).simulate(), [0, -1j], atol=1e-15)


@pytest.mark.parametrize(
    "setup",
    [
        lambda d: d.add_gate("h", [0, 1], []),
        lambda d: d.add_gate("cx", [0, 1, 2], []),
        lambda d: d.add_unitary([0], np.eye(4, dtype=complex)),
        lambda d: d.add_unitary([0, 1, 2, 3], np.eye(8, dtype=complex)),
    ],
)
def test_matrix_that_does_not_fit_its_qubits_is_refused(setup):
    dag = ov.QuantumDAG(4, 0)
    setup(dag)
    with pytest.raises(BaseException, match="does not fit") as info:
        dag.simulate()
    assert not isinstance(info.value, Exception)


def test_devices_and_gpu_queries():
    dag = build(3, random_ops(3, 10, np.random.default_rng(5)))
    assert np.array_equal(dag.simulate_on("cpu"), dag.simulate())
    with pytest.raises(
        RuntimeError, match=r"^GPU support not compiled. Rebuild with --features gpu$"
    ):
        dag.simulate_on("gpu")
    with pytest.raises(RuntimeError, match=r"^Unknown device 'CPU'. Use 'cpu' or 'gpu'.$"):
        dag.simulate_on("CPU")
    assert ov.gpu_available() is False and ov.QuantumDAG.gpu_available() is False
    assert ov.gpu_diagnose() == "GPU feature not compiled"


def test_result_is_an_aligned_writeable_array_owned_by_numpy():
    sv = ov.QuantumDAG(12, 0).simulate()
    assert sv.ctypes.data % 64 == 0
    assert sv.flags.writeable and sv.flags.c_contiguous
    sv[0] = 5  # independent of any core object
    assert ov.QuantumDAG(12, 0).simulate()[0] == 1


def test_size_limits():
    # 2^31 amplitudes need 32 GiB, more than this machine has: refused before any work.
    with pytest.raises(MemoryError, match="32.0 GiB"):
        ov.QuantumDAG(31, 0).simulate()
    with pytest.raises(BaseException, match="fewer than 60 qubits") as info:
        ov.QuantumDAG(60, 0).simulate()
    assert not isinstance(info.value, Exception)


def _simulate_in_child(queue):
    dag = ov.QuantumDAG(20, 0)
    for q in range(20):
        dag.add_gate("h", [q], [])
    queue.put(float(abs(dag.simulate()[123]) ** 2 * 2**20))


@pytest.mark.skipif(sys.platform != "linux", reason="fork start method")
def test_forked_child_after_parallel_use_does_not_hang():
    parent = ov.QuantumDAG(20, 0)
    parent.add_gate("h", [19], [])
    parent.simulate()  # starts the worker pool in the parent
    ctx = multiprocessing.get_context("fork")
    queue = ctx.Queue()
    child = ctx.Process(target=_simulate_in_child, args=(queue,))
    child.start()
    child.join(timeout=60)
    if child.is_alive():
        child.kill()
        pytest.fail("forked child hung")
    assert child.exitcode == 0
    assert queue.get(timeout=5) == pytest.approx(1.0)
