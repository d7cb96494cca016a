"""The statevector spread over ranks (simulate_to_state(comm=...)): the same bits as one process
for amplitudes, seeded counts and expectation values, on threads that play the ranks in one
process (fake_comm) and on real processes under mpirun; the exchange plan's edge cases and every
refusal, which must reach every rank instead of leaving one waiting."""

import importlib.util
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import _ov_core as ov
import circuits
from fake_comm import FakeComm, World, run_ranks

HERE = os.path.dirname(__file__)


def bits(a):
    return np.ascontiguousarray(a).view(np.uint64)


def observable(n, rng):
    terms = [([int(x) for x in rng.integers(0, 4, n)], float(rng.normal()), float(rng.normal()))
             for _ in range(3)]
    return terms + [([0] * (n - 1) + [2], 0.5, 0.0), ([3] * n, 1.0, -1.0)]


def read_all(state, obs, seed):
    return (state.local_amplitudes(), state.numpy(), state.sample(2000, seed),
            state.expectation(obs), state.exchange_stats())


def assert_same_as_one_process(dag, ranks, seed=5):
    one = dag.simulate_to_state()
    ref = one.numpy()
    obs = observable(dag.n_qubits(), np.random.default_rng(seed))
    counts, value = one.sample(2000, seed), one.expectation(obs)
    results = run_ranks(ranks, lambda comm: read_all(dag.simulate_to_state(comm=comm), obs, seed))
    size = len(ref) // ranks
    for rank, got in enumerate(results):
        assert not isinstance(got, BaseException), got
        local, whole, got_counts, got_value, stats = got
        assert np.array_equal(bits(local), bits(ref[rank * size:(rank + 1) * size])), rank
        assert np.array_equal(bits(whole), bits(ref))
        assert got_counts == counts and list(got_counts) == list(counts)
        assert got_value == value
        assert stats["ranks"] == ranks and stats["rank"] == rank
        assert stats["local_qubits"] == dag.n_qubits() - (ranks.bit_length() - 1)
    return [r[4] for r in results]


# n = 7 keeps every block of the expectation sum on one rank or none; n = 15 and 16 give the
# ranks whole blocks of their own (the summation order handed from rank to rank).
@pytest.mark.parametrize("n, ranks, seed", [(7, 1, 1), (7, 2, 2), (7, 4, 3), (7, 8, 4),
                                            (15, 2, 5), (16, 4, 6)])
def test_random_circuits_give_the_one_process_bits(n, ranks, seed):
    rng = np.random.default_rng(seed)
    dag = circuits.build(n, circuits.random_ops(n, 90, rng, max_unitary=3))
    stats = assert_same_as_one_process(dag, ranks, seed)
    assert len({(s["exchanges"], s["lower_bound"], s["bytes_sent"]) for s in stats}) == 1


@pytest.mark.parametrize("ranks", [2, 4])
def test_every_qubit_global_in_turn(ranks):
    # One circuit relabelled so that each qubit in turn lands on the top (global) position.
    n = 6
    base = circuits.random_ops(n, 40, np.random.default_rng(9), max_unitary=2)
    for q in range(n):
        swap = {q: n - 1, n - 1: q}
        ops = [(name, [swap.get(x, x) for x in qubits], params) for name, qubits, params in base]
        assert_same_as_one_process(circuits.build(n, ops), ranks)


def test_exchange_counts_and_their_bound():
    dag = ov.QuantumDAG(5, 0)
    for q in range(4):
        dag.add_gate("h", [q], [])
    dag.add_gate("cx", [0, 1], [])
    (stats,) = [s for s in assert_same_as_one_process(dag, 2)[:1]]
    assert (stats["exchanges"], stats["lower_bound"], stats["bytes_sent"]) == (0, 0, 0)
    dag.add_gate("h", [4], [])  # the top qubit: one swap in, one back at the end
    stats = assert_same_as_one_process(dag, 2)[0]
    assert (stats["exchanges"], stats["restore_exchanges"], stats["lower_bound"]) == (2, 1, 1)
    assert stats["bytes_sent"] == 2 * 16 * 2**3  # half of the 16 local amplitudes, twice


def test_one_rank_of_zero_qubits_and_no_room_for_a_swap():
    empty = ov.QuantumDAG(0, 0)
    (state,) = run_ranks(1, lambda comm: empty.simulate_to_state(comm=comm))
    assert state.numpy().tolist() == [1] and state.sample(5, 1) == {"": 5}
    one = ov.QuantumDAG(1, 0)
    one.add_gate("h", [0], [])
    every_rank_raises(2, lambda c: one.simulate_to_state(comm=c), ValueError, "0 local qubit(s)")


def test_state_handles_without_ranks():
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("h", [0], [])
    one = dag.simulate_to_state()
    assert np.array_equal(one.local_amplitudes(), one.numpy())
    with pytest.raises(RuntimeError, match="exchange_stats"):
        one.exchange_stats()
    with pytest.raises(RuntimeError, match="local_amplitudes.*mps"):
        dag.simulate_to_state("mps").local_amplitudes()
    spread = run_ranks(2, lambda comm: dag.simulate_to_state(comm=comm).purity())
    assert spread == [1.0, 1.0]


def every_rank_raises(ranks, work, error, match):
    results = run_ranks(ranks, work)
    for got in results:
        assert isinstance(got, error), got
    assert any(match in str(got) for got in results), results
    return results


def test_refusals_reach_every_rank():
    small = ov.QuantumDAG(3, 0)
    small.add_gate("ccx", [0, 1, 2], [])
    every_rank_raises(3, lambda c: small.simulate_to_state(comm=c), ValueError, "power-of-two")
    every_rank_raises(2, lambda c: small.simulate_to_state(comm=c), ValueError, "at most 1 ranks")
    every_rank_raises(2, lambda c: small.simulate_to_state("mps", comm=c), ValueError,
                      "'statevector' method only")
    every_rank_raises(2, lambda c: small.simulate_to_state(device="gpu", comm=c), RuntimeError,
                      "GPU")
    # Memory is checked before anything is allocated, and the size is named on every rank.
    huge = ov.QuantumDAG(48, 0)
    huge.add_gate("h", [47], [])
    results = every_rank_raises(2, lambda c: huge.simulate_to_state(comm=c), MemoryError,
                                "bytes")
    assert all(str(16 * 2**47 + 2 * 16 * 2**22) in str(e) for e in results)
    with pytest.raises(TypeError, match="Get_rank method"):
        small.simulate_to_state(comm=object())


def test_a_failure_on_one_rank_ends_every_rank():
    def work(comm):
        dag = ov.QuantumDAG(6, 0)
        dag.add_gate("h", [5], [])
        dag.add_gate("rx", [0], ["theta" if comm.Get_rank() == 1 else 0.25])
        return dag.simulate_to_state(comm=comm)

    results = run_ranks(4, work)
    assert "unbound variable" in str(results[1])
    for rank in (0, 2, 3):
        assert isinstance(results[rank], RuntimeError)
        assert "rank 1 of 4 failed" in str(results[rank])


def test_a_broken_exchange_aborts_every_rank():
    class Broken(FakeComm):
        def Sendrecv(self, *args):
            if self.rank == 0:
                raise OSError("link down")
            return super().Sendrecv(*args)

    world = World(2)
    dag = ov.QuantumDAG(6, 0)
    dag.add_gate("h", [5], [])
    results = run_ranks(2, lambda c: dag.simulate_to_state(comm=Broken(world, c.rank)))
    assert isinstance(results[0], OSError)
    assert isinstance(results[1], Exception) and world.aborted


MPIRUN = shutil.which("mpirun")
needs_mpi = pytest.mark.skipif(
    MPIRUN is None or importlib.util.find_spec("mpi4py") is None,
    reason="mpirun or mpi4py is missing (the Makefile's set-up step installs both)",
)


def mpirun(ranks, *args):
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMP_NUM_THREADS="1")
    cmd = [MPIRUN, "--oversubscribe", "-np", str(ranks), sys.executable,
           os.path.join(HERE, "distributed_worker.py"), *args]
    return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=300)


@needs_mpi
@pytest.mark.parametrize("ranks", [2, 4])
def test_mpirun_gives_the_one_process_bits(ranks):
    out = mpirun(ranks)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok", out.stdout + out.stderr


@needs_mpi
def test_mpirun_failure_on_one_rank_ends_every_rank():
    out = mpirun(2, "fail")
    assert out.returncode == 0, out.stderr
    lines = sorted(out.stdout.strip().splitlines())
    assert lines[0] == "rank 0: RuntimeError: rank 1 of 2 failed, so rank 0 stopped too"
    assert lines[1].startswith("rank 1: InternalFailure: Cannot evaluate unbound variable")


def test_ctrl_c_on_one_rank_ends_every_rank():
    # Rank 0 runs on the main thread, where Ctrl-C lands; rank 1 presses it as its first exchange
    # begins. Rank 0 stops with KeyboardInterrupt: at an interrupt point of its own work, after
    # which the other rank hears of it at the next agreement; or (a fake's methods are Python
    # code, where the signal can land too) inside a communication call, which aborts the world.
    # Either way rank 1 ends with an error instead of waiting.
    import _thread
    import threading

    world = World(2)
    pressed = []

    class Pressing(FakeComm):
        def Sendrecv(self, *args):
            if self.rank == 1 and not pressed:
                pressed.append(True)
                _thread.interrupt_main()
            return super().Sendrecv(*args)

    n = 14
    dag = ov.QuantumDAG(n, 0)
    for layer in range(60):
        for q in range(n):
            dag.add_gate("ry", [q], [0.1 * layer + q])
        for q in range(layer % 2, n - 1, 2):
            dag.add_gate("cx", [q, q + 1], [])
    out = [None, None]

    def rank(r):
        try:
            out[r] = dag.simulate_to_state(comm=Pressing(world, r))
        except BaseException as e:  # noqa: BLE001
            out[r] = e

    other = threading.Thread(target=rank, args=(1,))
    other.start()
    rank(0)
    other.join(120)
    assert not other.is_alive()
    assert isinstance(out[0], KeyboardInterrupt), out
    if world.aborted:
        assert isinstance(out[1], Exception), out
    else:
        assert isinstance(out[1], RuntimeError) and "rank 0 of 2 failed" in str(out[1]), out
