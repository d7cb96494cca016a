"""Python code that runs while a call of the module is under way: a signal handler at one of the
call's interrupt points, and another thread that the handler lets in. Long calls stop there;
an object that a running call holds cannot be changed (RuntimeError, nothing changed), only read;
and it is free again once the call ends, however it ends.

Every long call here would run for seconds or more; a handler ends it early by raising Stop.
Nothing is timed: the handler acts only while the call is known to be running (from the
interpreter's profile events), so a call that never reaches an interrupt point fails the test
by returning instead of raising."""

import contextlib
import gc
import os
import pickle
import signal
import threading

import numpy as np
import pytest

import _ov_core as ov
from interrupts import Running, interrupt_each

BUSY = "object is in use by a running call"
X = np.array([[0, 1], [1, 0]], dtype=np.complex128)


class Stop(Exception):
    """Raised by a handler to end the running call."""


@contextlib.contextmanager
def alarms(handler):
    """SIGALRM every 20 ms, so the first one inside the call comes soon after it starts."""
    old = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.02, 0.02)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)


@contextlib.contextmanager
def gc_callbacks_aside():
    """A collection inside a call that builds many objects runs the gc callbacks (hypothesis
    keeps one), which are Python code: a handler could run there, and what it raises is lost."""
    callbacks = gc.callbacks[:]
    gc.callbacks.clear()
    try:
        yield
    finally:
        gc.callbacks[:] = callbacks


def stop_inside(name, call, on_entry=lambda: None):
    """Runs call() and ends it from a handler at its first interrupt point after an alarm;
    on_entry runs in that handler first. Fails if the call returns."""
    with gc_callbacks_aside(), Running(name) as running:

        def handler(signum, frame):
            if running.inside(frame):
                signal.setitimer(signal.ITIMER_REAL, 0)  # one visit is enough
                on_entry()
                raise Stop

        with alarms(handler), pytest.raises(Stop):
            call()


def brickwork(n, layers, seed=7):
    """H on every qubit, then CX on random pairs, `layers` times: nothing fuses away, and the
    random pairs make routing and the MPS's lazy swaps work hard."""
    rng = np.random.default_rng(seed)
    gates = []
    for _ in range(layers):
        gates += [("H", [q], []) for q in range(n)]
        pairs = rng.permutation(n)
        gates += [("CX", [int(a), int(b)], []) for a, b in zip(pairs[::2], pairs[1::2])]
    seq = ov.GateSequence(n, 1)
    seq.extend(gates)
    return seq.to_dag()


def linear_compiler(n):
    return ov.Compiler("dev", ["rz", "sx", "x", "cx"], n, [(q, q + 1) for q in range(n - 1)], 1)


def eagle_cx(count, seed=3):
    rng = np.random.default_rng(seed)
    dag = ov.QuantumDAG(127, 0)
    for _ in range(count):
        a, b = rng.choice(127, 2, replace=False)
        dag.add_gate("cx", [int(a), int(b)], [])
    return dag


def eagle_router():
    return ov.Router(ov.CouplingMap.ibm_eagle())


def pauli_terms(n, count):
    return [([3] * n, 1.0, 0.0)] * count


def ghz(n):
    dag = ov.QuantumDAG(n, 0)
    dag.add_gate("h", [0], [])
    for q in range(n - 1):
        dag.add_gate("cx", [q, q + 1], [])
    return dag


HUGE = 2**62  # shots no call could finish: samplers stream, so only a signal ends them
SAMPLERS = [
    (f"State.sample, {m}", "sample", lambda m=m: ghz(3).simulate_to_state(m), lambda s: s.sample(HUGE))
    for m in ("statevector", "density_matrix", "mps", "stabilizer")
] + [
    ("sample_mps", "sample_mps", lambda: ghz(3), lambda d: d.sample_mps(4, HUGE, 1)),
    (
        "StabilizerTableau.sample",
        "sample",
        lambda: ov.StabilizerTableau.from_gate_list(3, [("H", [0]), ("CX", [0, 1])]),
        lambda t: t.sample(HUGE, 1),
    ),
]


# (id, name of the call, what it is called on, the call): each runs for seconds unless stopped.
LONG_CALLS = [
    ("to_unitary", "to_unitary", lambda: brickwork(11, 300), lambda d: d.to_unitary()),
    (
        "hamiltonian_expval",
        "hamiltonian_expval",
        lambda: np.full(1 << 20, 2**-10, dtype=np.complex128),
        lambda sv: ov.hamiltonian_expval(sv, pauli_terms(20, 5000)),
    ),
    (
        "simulate_pauli_expval_batch",
        "simulate_pauli_expval_batch",
        lambda: brickwork(20, 2),
        lambda d: d.simulate_pauli_expval_batch([[3] * 20] * 5000),
    ),
    (
        "expectation on a density matrix",
        "expectation",
        lambda: brickwork(10, 2).simulate_to_state("density_matrix"),
        lambda s: s.expectation(pauli_terms(10, 200_000)),
    ),
    ("route", "route", lambda: eagle_cx(2000), lambda d: eagle_router().route(d)),
    (
        "extend converting its list",
        "extend",
        lambda: ov.GateSequence(2, 0),
        lambda s: s.extend([("H", [0], [])] * 3_000_000),
    ),
    (
        "pauli_twirl converting its list",
        "pauli_twirl",
        lambda: None,
        lambda _: ov.pauli_twirl([("cx", [0, 1])] * 2_000_000, 1),
    ),
    (
        "from_dem reading its lines",
        "from_dem",
        lambda: "error(0.1) D0 D1 L0\n" * 3_000_000,
        lambda text: ov.MatchingGraph.from_dem(text),
    ),
    (
        "from_dem walking a repeat",
        "from_dem",
        lambda: "repeat 2000000 {\nerror(0.1) D0 D1\n}",
        lambda text: ov.MatchingGraph.from_dem(text),
    ),
]


def wide_graph():
    """About two million edges and a million detectors: a repetition code of 1001 qubits over
    1000 rounds with measurement errors."""
    return ov.MatchingGraph.from_code(ov.QECCode.repetition(1001), "Z", 0.01, 0.01, 1000)


class Payload:
    """Pickled bytes behind a short repr."""

    def __init__(self, data):
        self.data = data


# Each walks every edge, mechanism or detector of a large graph.
LONG_CALLS += [
    # The copy builds a second decoder: the constructor's layout of the graph is what runs.
    (
        "GraphDecoder's layout",
        "__copy__",
        lambda: ov.GraphDecoder(wide_graph()),
        lambda d: d.__copy__(),
    ),
    (
        "the matcher's layout",
        "__copy__",
        lambda: ov.GraphDecoder(wide_graph(), "matching"),
        lambda d: d.__copy__(),
    ),
    ("MatchingGraph.edges", "edges", wide_graph, lambda g: g.edges()),
    ("pickling a MatchingGraph", "dumps", wide_graph, pickle.dumps),
    (
        "unpickling a MatchingGraph",
        "loads",
        lambda: Payload(pickle.dumps(wide_graph())),
        lambda p: pickle.loads(p.data),
    ),
    (
        "MatchingGraph.detector_coordinates",
        "detector_coordinates",
        lambda: ov.MatchingGraph.from_dem(
            "repeat 2000000 {\ndetector(1) D0\nshift_detectors 1\n}"
        ),
        lambda g: g.detector_coordinates(),
    ),
]


def gross_syndromes(shots, p):
    """A BP+OSD decoder of the gross code's Z checks and syndromes of X errors of rate p."""
    code = ov.QECCode.bivariate_bicycle(12, 6, [(3, 0), (0, 1), (0, 2)], [(0, 3), (1, 0), (2, 0)])
    h = code.check_matrix("Z")
    errors = (np.random.default_rng(1).random((shots, 144)) < p).astype(np.int64)
    return h, (errors @ h.T % 2).astype(np.uint8)


# Decoding: BP's iterations over many shots, and exhaustive OSDs of 2^20 candidates a shot.
LONG_CALLS += [
    (
        "BPOSDDecoder.decode_batch",
        "decode_batch",
        lambda: (lambda h, s: (ov.BPOSDDecoder(h, 0.1), s))(*gross_syndromes(200000, 0.1)),
        lambda x: x[0].decode_batch(x[1]),
    ),
    (
        "BPOSDDecoder's exhaustive OSD",
        "decode_batch",
        lambda: (
            lambda h, s: (ov.BPOSDDecoder(h, 0.1, max_iter=1, osd_method="osd_e", osd_order=20), s)
        )(*gross_syndromes(1000, 0.15)),
        lambda x: x[0].decode_batch(x[1]),
    ),
]
LONG_CALLS += SAMPLERS
LONG_IDS = [c[0] for c in LONG_CALLS]
LONG_CASES = [c[1:] for c in LONG_CALLS]


@pytest.mark.parametrize("name,make,call", LONG_CASES, ids=LONG_IDS)
def test_long_calls_stop_at_a_signal(name, make, call):
    subject = make()
    before = repr(subject)
    stop_inside(name, lambda: call(subject))
    assert repr(subject) == before  # an interrupted extend appends nothing


def dag_mutations(dag):
    return [
        lambda: dag.add_gate("x", [0], []),
        lambda: dag.add_unitary([0], X),
        lambda: dag.add_measure(0, 0),
        lambda: dag.update_parameters({}),
    ]


def dag_state(dag):
    return dag.to_gate_records()


ON_A_DAG = (dag_mutations, dag_state)


def tableau():
    t = ov.StabilizerTableau(300)
    t.apply_gate("H", [0])
    for q in range(299):
        t.apply_gate("CX", [q, q + 1])
    return t


# (id, name of the call, the object it holds, the call, mutations of that object, its state).
HOLDERS = [
    ("simulate", "simulate", lambda: brickwork(20, 1000), lambda d: d.simulate(), *ON_A_DAG),
    (
        "sample_mps",
        "sample_mps",
        lambda: brickwork(24, 1000),
        lambda d: d.sample_mps(64, 1000, 1),
        *ON_A_DAG,
    ),
    (
        "compile, on its argument",
        "compile",
        lambda: brickwork(20, 1000),
        lambda d: linear_compiler(20).compile(d),
        *ON_A_DAG,
    ),
    (
        "route, on its argument",
        "route",
        lambda: eagle_cx(2000),
        lambda d: eagle_router().route(d),
        *ON_A_DAG,
    ),
    (
        "StabilizerTableau.sample",
        "sample",
        tableau,
        lambda t: t.sample(10**8, 1),
        lambda t: [lambda: t.apply_gate("X", [0])],
        lambda t: [a.tolist() for a in t.to_numpy()],
    ),
    (
        "GateSequence.extend, during its own conversion",
        "extend",
        lambda: ov.GateSequence(2, 0),
        lambda s: s.extend([("H", [0], [])] * 3_000_000),
        lambda s: [
            lambda: s.add_gate("x", [0], []),
            lambda: s.extend([]),
            lambda: s.add_unitary([0], X),
        ],
        lambda s: s.to_gate_records(),
    ),
]
HOLDER_IDS = [h[0] for h in HOLDERS]
HOLDER_CASES = [h[1:] for h in HOLDERS]


def attempt(mutations):
    """What each mutation did: the refusal's message, or "changed"."""
    outcomes = []
    for mutate in mutations:
        try:
            mutate()
            outcomes.append("changed")
        except RuntimeError as e:
            outcomes.append(str(e))
    return outcomes


@pytest.mark.parametrize("name,make,call,mutations,state", HOLDER_CASES, ids=HOLDER_IDS)
def test_a_signal_handler_cannot_change_what_a_running_call_holds(
    name, make, call, mutations, state
):
    subject = make()
    seen = {}

    def inside():
        before = state(subject)
        seen["outcomes"] = attempt(mutations(subject))
        seen["unchanged"] = state(subject) == before
        seen["read"] = repr(subject)  # reading is allowed

    stop_inside(name, lambda: call(subject), inside)
    assert seen["outcomes"] == [BUSY] * len(mutations(subject))
    assert seen["unchanged"] and seen["read"] == repr(subject)
    assert attempt(mutations(subject)[:1]) == ["changed"]  # free again after the call


@pytest.mark.parametrize("name,make,call,mutations,state", HOLDER_CASES, ids=HOLDER_IDS)
def test_another_thread_cannot_change_what_a_running_call_holds(
    name, make, call, mutations, state
):
    subject = make()
    inside, done = threading.Event(), threading.Event()
    seen = {}

    def other():
        try:
            if inside.wait(120):
                before = state(subject)
                seen["outcomes"] = attempt(mutations(subject))
                seen["unchanged"] = state(subject) == before
        finally:
            done.set()

    thread = threading.Thread(target=other)
    thread.start()
    try:
        # Waiting releases the interpreter lock: the other thread runs while the call is held
        # at its interrupt point.
        stop_inside(name, lambda: call(subject), lambda: (inside.set(), done.wait(120)))
    finally:
        inside.set()
        thread.join(120)
    assert seen["outcomes"] == [BUSY] * len(mutations(subject))
    assert seen["unchanged"]
    assert attempt(mutations(subject)[:1]) == ["changed"]


def test_conversion_code_cannot_change_the_object_being_called():
    dag = ov.QuantumDAG(1, 1)
    dag.add_gate("rx", [0], ["a"])

    class Sneaky:
        def __float__(self):
            dag.add_gate("x", [0], [])
            return 0.5

    with pytest.raises(RuntimeError, match=BUSY):
        dag.update_parameters({"a": Sneaky()})
    with pytest.raises(RuntimeError, match=BUSY):
        dag.bind({"a": Sneaky()})  # a read holds its object too
    assert dag.gate_count() == 1
    dag.update_parameters({"a": 0.25})
    assert dag.to_gate_records() == [("rx", [0], [0.25])]


# Real Ctrl-C, from another process: every call that would run for ages stops, leaves its subject
# as it was, and (counts of a GHZ state have two keys) held nothing that grows with shots.
def h_on_three():
    dag = ov.QuantumDAG(3, 0)
    dag.add_gate("h", [0], [])
    return dag


SIGINT_CASES = SAMPLERS + [
    ("simulate_and_sample", "simulate_and_sample", h_on_three, lambda d: d.simulate_and_sample(HUGE, 1)),
]


def test_huge_calls_stop_at_a_real_sigint_holding_only_their_counts():
    rows = interrupt_each("test_running_calls", "SIGINT_CASES")
    assert [(r[0], r[1], r[3]) for r in rows] == [(c[0], "interrupted", True) for c in SIGINT_CASES]
    grown_kib = {r[0]: r[2] for r in rows}
    assert max(grown_kib.values()) < 32 * 1024, grown_kib
