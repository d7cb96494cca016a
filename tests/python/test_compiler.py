"""The compiler driver: pass lists, routing, twirling, errors and the Python logging bridge."""

import itertools
import logging

import _ov_core as ov
import numpy as np
import pytest
from circuits import build, random_ops

LINE4 = [(0, 1), (1, 2), (2, 3)]
NATIVE = ["rz", "sx", "x", "cx"]


def logical_circuit(n, count, seed):
    rng = np.random.default_rng(seed)
    ops = [
        op
        for op in random_ops(n, count, rng, max_unitary=2)
        if not isinstance(op[0], str) or op[0] not in ("ccx", "cswap", "measure", "reset")
    ]
    return build(n, ops)


def permutation(layout):
    n = len(layout)
    p = np.zeros((1 << n, 1 << n))
    for x in range(1 << n):
        p[sum(((x >> q) & 1) << layout[q] for q in range(n)), x] = 1
    return p


def equal_up_to_placements(out, u):
    """Whether out = e^{ia}·P_final·u·P_initialᵀ for some placements (searched exhaustively)."""
    n = int(np.log2(u.shape[0]))
    perms = [permutation(p) for p in itertools.permutations(range(n))]
    for pf in perms:
        left = pf.T @ out
        for pi in perms:
            cand = left @ pi
            k = np.argmax(np.abs(u))
            phase = cand.flat[k] / u.flat[k]
            if abs(abs(phase) - 1) < 1e-8 and np.allclose(cand, phase * u, atol=1e-8):
                return True
    return False


@pytest.mark.parametrize("level", [None, 0, 1, 2])
@pytest.mark.parametrize("seed", range(4))
def test_compiled_circuits_equal_their_input(level, seed):
    dag = logical_circuit(4, 40, seed)
    compiler = ov.Compiler("dev", NATIVE, 4, LINE4, level)
    out = compiler.compile(dag)
    names = {r[0] for r in out.to_gate_records()}
    # Controlled rotations and lone two-qubit matrices have no translation rule and stay as they
    # are; twirling comes last.
    allowed = (
        set(NATIVE) | {"barrier", "crx", "crz", "unknown"} | ({"y", "z"} if level == 2 else set())
    )
    assert names <= allowed, names
    for name, qubits, _ in out.to_gate_records():
        if len(qubits) == 2:
            assert tuple(sorted(qubits)) in LINE4
    assert equal_up_to_placements(out.to_unitary(), dag.to_unitary())


def test_unrouted_compiles_keep_the_matrix_and_levels_0_1_agree():
    dag = logical_circuit(3, 60, 9)
    results = []
    for level in (None, 0, 1):
        out = ov.Compiler("dev", NATIVE, 3, [], level).compile(dag)
        k = np.argmax(np.abs(dag.to_unitary()))
        u, v = out.to_unitary(), dag.to_unitary()
        assert np.allclose(u, u.flat[k] / v.flat[k] * v, atol=1e-8)
        results.append(out.to_gate_records())
    assert results[0] == results[1] == results[2]
    twirled = ov.Compiler("dev", NATIVE, 3, [], 2)
    cx = ov.QuantumDAG(2, 0)
    for _ in range(12):
        cx.add_gate("cx", [0, 1], [])
        cx.add_gate("h", [1], [])
    assert twirled.compile(cx).to_gate_records() != twirled.compile(cx).to_gate_records()


def test_input_is_never_changed():
    dag = logical_circuit(4, 30, 1)
    before = dag.to_json()
    ov.Compiler("dev", NATIVE, 4, LINE4, 2).compile(dag)
    dag.add_gate("ccx", [0, 1, 2], [])
    failing = dag.to_json()
    with pytest.raises(RuntimeError):
        ov.Compiler("dev", NATIVE, 4, LINE4).compile(dag)
    assert dag.to_json() == failing != before


def passes_run(caplog, native, connectivity, level=None, n=3):
    dag = ov.QuantumDAG(n, 0)
    dag.add_gate("h", [0], [])
    caplog.clear()
    with caplog.at_level(logging.INFO, logger="ov_compiler"):
        ov.Compiler("dev", native, n, connectivity, level).compile(dag)
    return [r.getMessage().removeprefix("Running pass: ") for r in caplog.records]


def test_pass_lists_reach_python_logging(caplog):
    first = ["GateCancellationPass", "BasicDecomposePass", "RotationMergingPass", "GateFusion"]
    assert passes_run(caplog, [], []) == first
    translated = first[:2] + ["BasisTranslationPass"] + first[2:]
    assert passes_run(caplog, ["rz", "sx", "cx"], []) == translated
    both = first[:2] + ["SuperconductingDecomposePass", "BasisTranslationPass"] + first[2:]
    assert passes_run(caplog, ["RZ", "SX", "CX"], []) == both
    assert passes_run(caplog, ["SX", "CNOT"], [])[2] == "SuperconductingDecomposePass"
    assert "SuperconductingDecomposePass" not in passes_run(caplog, ["SX"], [])
    routed = passes_run(caplog, [], [(0, 1), (1, 2)], level=2)
    assert routed == first + [
        "GateCancellationPass", "CommutativeCancellationPass", "KakSynthesis",
        "RotationMergingPass", "GateFusion", "GateCancellationPass", "PauliTwirlPass",
    ]  # fmt: skip
    assert all(r.name == "ov_compiler" and r.levelno == logging.INFO for r in caplog.records)


def test_nothing_is_logged_when_info_is_off(caplog):
    with caplog.at_level(logging.WARNING, logger="ov_compiler"):
        ov.Compiler("dev", NATIVE, 3, [(0, 1)]).compile(logical_circuit(2, 10, 0))
    assert caplog.records == []


def test_errors():
    ccx = ov.QuantumDAG(3, 0)
    ccx.add_gate("ccx", [0, 1, 2], [])
    for native, conn in (([], []), (NATIVE, []), (NATIVE, [(0, 1), (1, 2)])):
        with pytest.raises(RuntimeError, match="^Encountered unsupported gate CCX/Toffoli after"):
            ov.Compiler("dev", native, 3, conn).compile(ccx)
    cswap = ov.QuantumDAG(3, 0)
    cswap.add_gate("cswap", [0, 1, 2], [])
    with pytest.raises(RuntimeError, match="^Encountered unsupported gate CSWAP"):
        ov.Compiler("dev", [], 3, [(0, 1), (1, 2)]).compile(cswap)
    wide = ov.QuantumDAG(4, 0)
    with pytest.raises(RuntimeError, match="^Routing failed: Cannot route: circuit has 4 qubits"):
        ov.Compiler("dev", [], 3, [(0, 1)]).compile(wide)
    split = ov.QuantumDAG(4, 0)
    for a, b in [(0, 1), (1, 2), (2, 3), (3, 0)]:  # every placement splits one of these pairs
        split.add_gate("cx", [a, b], [])
    with pytest.raises(RuntimeError, match=r"^Routing failed: No valid SWAP .*\[\]\)$"):
        ov.Compiler("dev", [], 4, [(0, 1), (2, 3)]).compile(split)
    with pytest.raises(ValueError, match="outside"):
        ov.Compiler("dev", [], 3, [(0, 3)])
    free = ov.QuantumDAG(1, 0)
    free.add_gate("rz", [0], ["theta"])
    with pytest.raises(BaseException):
        ov.Compiler("dev", [], 1, []).compile(free)


def test_constructor_and_repr():
    assert repr(ov.Compiler("dev", [], 3, [])) == "Compiler(backend='dev', n_qubits=3, gates=[])"
    assert (
        repr(ov.Compiler("dev", ["rz", "sx", "cx"], 5, []))
        == 'Compiler(backend=\'dev\', n_qubits=5, gates=["rz", "sx", "cx"])'
    )
    for args, error in [
        ((1, [], 3, []), TypeError),
        (("dev", "rz", 3, []), TypeError),
        (("dev", [], -1, []), OverflowError),
        (("dev", [], 3, [(0, 1, 2)]), (TypeError, ValueError)),
        (("dev", [], 3, [], 256), OverflowError),
    ]:
        with pytest.raises(error):
            ov.Compiler(*args)
    with pytest.raises(TypeError):
        ov.Compiler("dev", [], 3, []).compile("circuit")


def test_routing_repeats_without_a_seed_and_follows_a_given_one():
    dag = logical_circuit(6, 80, 4)
    grid = [(0, 1), (1, 2), (3, 4), (4, 5), (0, 3), (1, 4), (2, 5)]
    outputs = {
        level: ov.Compiler("dev", NATIVE, 6, grid, level).compile(dag).to_gate_records()
        for level in (None, 0, 1)
    }
    assert outputs[None] == outputs[0] == outputs[1]
    assert ov.Compiler("dev", NATIVE, 6, grid, 1).compile(dag).to_gate_records() == outputs[1]
    seeded = ov.Compiler("dev", NATIVE, 6, grid, 1, seed=99)
    assert seeded.compile(dag).to_gate_records() == seeded.compile(dag).to_gate_records()
    with pytest.raises(TypeError):
        ov.Compiler("dev", NATIVE, 6, grid, 1, 99)  # the seed is keyword-only
    with pytest.raises(OverflowError):
        ov.Compiler("dev", NATIVE, 6, grid, 1, seed=-1)


def test_a_seed_fixes_the_twirl_and_survives_pickling():
    import pickle

    cx = ov.QuantumDAG(2, 0)
    for _ in range(12):
        cx.add_gate("cx", [0, 1], [])
        cx.add_gate("h", [1], [])
    twirled = ov.Compiler("dev", NATIVE, 2, [], 2, seed=5)
    first = twirled.compile(cx).to_gate_records()
    assert twirled.compile(cx).to_gate_records() == first
    assert pickle.loads(pickle.dumps(twirled)).compile(cx).to_gate_records() == first
    assert ov.Compiler("dev", NATIVE, 2, [], 2, seed=6).compile(cx).to_gate_records() != first
    assert repr(twirled) == repr(ov.Compiler("dev", NATIVE, 2, [], 2))


@pytest.mark.parametrize("level", [None, 2])
def test_compile_detailed_layouts_read_the_routed_circuit(level):
    dag = logical_circuit(4, 40, 7)
    compiler = ov.Compiler("dev", NATIVE, 4, LINE4, level, seed=3)
    out, initial, final = compiler.compile_detailed(dag)
    assert sorted(initial) == sorted(final) == [0, 1, 2, 3]
    expected = permutation(final) @ dag.to_unitary() @ permutation(initial).T
    got = out.to_unitary()
    k = np.argmax(np.abs(expected))
    assert np.allclose(got, got.flat[k] / expected.flat[k] * expected, atol=1e-8)
    unrouted = ov.Compiler("dev", NATIVE, 4, [], level).compile_detailed(logical_circuit(3, 20, 1))
    assert unrouted[1] == unrouted[2] == [0, 1, 2]


def test_a_lone_two_qubit_gate_with_a_free_angle_is_copied_by_kak():
    dag = ov.QuantumDAG(3, 0)
    dag.add_gate("h", [0], [])
    dag.add_gate("rzz", [0, 2], ["theta"])
    out, initial, final = ov.Compiler("dev", NATIVE, 3, [(0, 1), (1, 2)], 1).compile_detailed(dag)
    assert out.parameter_names() == ["theta"]
    bound, logical = out.bind({"theta": 0.7}), dag.bind({"theta": 0.7})
    expected = permutation(final) @ logical.to_unitary() @ permutation(initial).T
    got = bound.to_unitary()
    k = np.argmax(np.abs(expected))
    assert np.allclose(got, got.flat[k] / expected.flat[k] * expected, atol=1e-8)
