"""No leaks: the main method of every class and every function, called 100,000 times on small
inputs (errors included), leaves the process's resident memory where the warm-up left it."""

import os
import pickle
import subprocess
import sys
import types

import _ov_core as ov
import numpy as np
import pytest

CALLS = 100_000
WARM_UP = 5_000
# A leak of 16 bytes per call would grow 1.6 MB; allocator noise stays well below this.
BOUND = 1 << 20

PAGE = os.sysconf("SC_PAGE_SIZE")


def under_address_sanitizer():
    with open("/proc/self/maps") as f:
        return "libasan" in f.read()


# AddressSanitizer keeps freed memory in quarantine, so resident memory grows with any
# allocation; under `make test-asan` its leak checker covers the C++ tests instead.
pytestmark = pytest.mark.skipif(
    under_address_sanitizer(), reason="resident memory is not a measure under AddressSanitizer"
)


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def bell(params=()):
    d = ov.QuantumDAG(2, 1)
    d.add_gate("h", [0], [])
    d.add_gate("cx", [0, 1], [])
    for p in params:
        d.add_gate("rz", [1], [p])
    return d


BELL = bell()
PARAMETRIC = bell(["theta"])
ZZ = [([3, 3], 1.0, 0.0)]
LINE = ov.CouplingMap.linear(3)
ROUTER = ov.Router(LINE)
SPREAD = ov.QuantumDAG(3, 0)
SPREAD.add_gate("cx", [0, 2], [])
COMPILER = ov.Compiler("line", ["rz", "sx", "x", "cx"], 3, LINE.edges())
DECODERS = [ov.MWPMDecoder.for_repetition(5), ov.UnionFindDecoder.for_repetition(5)]
GRAPH = ov.MatchingGraph.from_code(ov.QECCode.surface(3), "X", 0.1, 0.05, 2)
GRAPH_DECODER = ov.GraphDecoder(GRAPH)
BPOSD = ov.BPOSDDecoder.from_dem("error(0.1) D0 D1 D2 L0\nerror(0.2) D0 D2\nerror(0.1) D1")
EVENTS = GRAPH.sample(4, seed=2)[0]
SV = BELL.simulate()
CIRCUIT = types.SimpleNamespace(_gates=[types.SimpleNamespace(name="cx", qubits=[0, 1], params=[])])
PICKLED = pickle.dumps(PARAMETRIC)


def refused(call, error):
    def run():
        try:
            call()
        except error:
            return
        raise AssertionError("expected an error")

    return run


def schedule():
    p = ov.PulseSchedule("p")
    p.play_gaussian(0, 16, 4.0, 0.1)
    p.barrier()
    return p.duration()


# One small call per class and function, and the paths that raise.
CASES = {
    "QuantumDAG.simulate": lambda: bell().simulate(),
    "QuantumDAG.bind+adjoint_grad": lambda: PARAMETRIC.adjoint_grad(ZZ, {"theta": 0.1}),
    "QuantumDAG.to_json+from_json": lambda: ov.QuantumDAG.from_json(BELL.to_json()),
    "QuantumDAG pickle": lambda: pickle.loads(PICKLED),
    "GateSequence.extend+to_dag": lambda: ov.GateSequence(2, 0).extend(
        [("h", [0], []), ("cx", [0, 1], [])]
    ),
    "MPSState.pauli_expval": lambda: BELL.evolve_mps(4).pauli_expval([3, 3]),
    "State.expectation": lambda: BELL.simulate_to_state().expectation(ZZ),
    "StabilizerTableau.sample": lambda: ov.StabilizerTableau.from_gate_list(
        2, [("H", [0]), ("CX", [0, 1])]
    ).sample(8, 1),
    "pauli_twirl": lambda: ov.pauli_twirl([("cx", [0, 1])], 3),
    "pauli_twirl_circuit": lambda: ov.pauli_twirl_circuit(CIRCUIT, 3),
    "Compiler.compile": lambda: COMPILER.compile(BELL),
    "CouplingMap.from_edges+distance": lambda: ov.CouplingMap.from_edges(3, [(0, 1)]).distance(
        0, 1
    ),
    "Router.route": lambda: ROUTER.route_detailed(SPREAD, 1),
    "PulseSchedule.play": schedule,
    "QECCode.stabilizers": lambda: ov.QECCode.surface(3).stabilizers(),
    "decoders": lambda: [d.decode(b"\x01\x00\x00\x01") for d in DECODERS],
    "MatchingGraph.from_dem+sample": lambda: ov.MatchingGraph.from_dem(
        "error(0.1) D0 D1 L0\nerror(0.2) D1"
    ).sample(4, 1),
    "GraphDecoder.decode_batch+decode_to_edges": lambda: (
        GRAPH_DECODER.decode_batch(EVENTS),
        GRAPH_DECODER.decode_to_edges(EVENTS[0]),
        GRAPH_DECODER.logical_error_rate(8, seed=1),
    ),
    "BPOSDDecoder.decode_batch+logical_error_rate": lambda: (
        BPOSD.decode_batch(np.array([[1, 0, 1], [0, 1, 0]], dtype=np.uint8)),
        BPOSD.decode([1, 1, 1]),
        BPOSD.logical_error_rate(8, seed=1),
    ),
    "BPOSDDecoder refused path": refused(lambda: BPOSD.decode([1]), ValueError),
    "hyperedge refused path": refused(lambda: ov.MatchingGraph.from_dem("error(0.1) D0 D1 D2"), ValueError),
    "gpu_available+gpu_diagnose": lambda: (ov.gpu_available(), ov.gpu_diagnose()),
    "hamiltonian_expval": lambda: ov.hamiltonian_expval(SV, ZZ),
    "ValueError path": refused(lambda: ov.QuantumDAG(1, 0).add_gate("nope", [0], []), ValueError),
    "TypeError path": refused(lambda: ov.QuantumDAG(1, 0).add_gate("h", "0", []), TypeError),
    "damaged pickle path": refused(lambda: ov._restore(PICKLED[40:-40]), ValueError),
    "RuntimeError path": refused(lambda: ROUTER.route(ov.QuantumDAG(5, 0)), RuntimeError),
}


@pytest.mark.parametrize("call", CASES.values(), ids=CASES.keys())
def test_repeated_calls_do_not_grow_resident_memory(call):
    for _ in range(WARM_UP):
        call()
    before = resident_bytes()
    for _ in range(CALLS):
        call()
    grown = resident_bytes() - before
    assert grown < BOUND, f"resident memory grew by {grown} bytes over {CALLS} calls"


def test_the_measure_sees_a_leak():
    # The same loop over a call that keeps what it makes must fail the bound. In a fresh
    # process: memory that earlier tests freed stays resident and would absorb the kept arrays.
    code = (
        "import sys; sys.path.insert(0, {here!r})\n"
        "import numpy as np\n"
        "from test_leaks import CALLS, resident_bytes\n"
        "kept = []\n"
        "before = resident_bytes()\n"
        "for _ in range(CALLS):\n"
        "    kept.append(np.empty(4))\n"
        "print(resident_bytes() - before)\n"
    ).format(here=os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=300
    )
    assert out.returncode == 0, out.stderr
    assert int(out.stdout) > BOUND
