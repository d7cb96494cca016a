"""State handles: one circuit, four methods, one answer; reduced states, fidelity, the errors
each method raises, and the quantum Fisher information."""

import math
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _ov_core as ov

METHODS = ["statevector", "density_matrix", "mps", "stabilizer"]


def clifford_circuit():
    """Clifford gates with a long-range CX, so the MPS routes lazily."""
    dag = ov.QuantumDAG(4, 1)
    for name, qubits in [("h", [0]), ("s", [0]), ("x", [2]), ("cx", [0, 3]), ("h", [1]),
                         ("cz", [1, 2]), ("sdg", [3]), ("swap", [2, 3])]:  # fmt: skip
        dag.add_gate(name, qubits, [])
    dag.add_measure(1, 0)
    return dag


TERMS = [
    [([3, 0, 0, 0], 1.0, 0.0)],
    [([0, 0, 3, 0], 0.5, 2.0)],  # complex coefficient: its real part counts
    [([1, 0, 0, 2], 1.0, 0.0)],
    [([2, 0, 0, 1], -1.5, 0.0), ([0, 1, 3, 0], 0.25, -1.0)],
    [([2, 3, 3, 2], 1.0, 0.0)],
]


def test_four_methods_give_one_answer():
    dag = clifford_circuit()
    states = {m: dag.simulate_to_state(m) for m in METHODS}
    for terms in TERMS:
        values = [states[m].expectation(terms) for m in METHODS]
        assert values == pytest.approx([values[0]] * 4, abs=1e-12), terms
    support = {k for k in states["statevector"].sample(300)}
    for m in METHODS[1:]:
        keys = set(states[m].sample(300))
        assert keys <= support and len(keys) == len(support), m
    np.testing.assert_allclose(
        states["density_matrix"].probabilities(), states["statevector"].probabilities(), atol=1e-12
    )
    np.testing.assert_allclose(states["mps"].numpy(), states["statevector"].numpy(), atol=1e-12)
    assert dag.evolve_mps(64).perm() != [0, 1, 2, 3]
    # Y on (|0> + i|1>)/sqrt(2) is +1 on every handle.
    y = ov.QuantumDAG(1, 0)
    y.add_gate("h", [0], [])
    y.add_gate("s", [0], [])
    assert [
        y.simulate_to_state(m).expectation([([2], 1.0, 0.0)]) for m in METHODS
    ] == pytest.approx([1.0] * 4)


def truncated_bell_and_one():
    """A Bell pair on qubits 0 and 1, qubit 2 flipped: with bond_dim 1 the MPS keeps the |00>
    part alone, with half the norm."""
    dag = ov.QuantumDAG(3, 0)
    dag.add_gate("x", [2], [])
    dag.add_gate("h", [0], [])
    dag.add_gate("cx", [0, 1], [])
    return dag


@pytest.mark.parametrize("method", METHODS)
def test_every_handle_keys_normalises_and_refuses_alike(method):
    dag = truncated_bell_and_one()
    state = dag.simulate_to_state(method, bond_dim=1)
    counts = state.sample(400, 5)
    # Qubit 0 is the last character, whatever the method.
    assert sum(counts.values()) == 400 and {k[0] for k in counts} == {"1"}
    # <Z2> and <Z0 Z1> are fixed by every handle's own samples; the truncated MPS answers for
    # its normalised state, as its samples do.
    assert {k[1] == k[2] for k in counts} == {True}
    assert state.expectation([([0, 0, 3], 1.0, 0.0)]) == pytest.approx(-1.0, abs=1e-12)
    assert state.expectation([([3, 3, 0], 2.0, 0.0)]) == pytest.approx(2.0, abs=1e-12)
    # Identities past n are padding; a Pauli past n is the same ValueError for every method,
    # found before any term is evaluated.
    assert state.expectation([([0, 0, 3, 0, 0], 1.0, 0.0)]) == pytest.approx(-1.0, abs=1e-12)
    for code, name in ((1, "X"), (2, "Y"), (3, "Z")):
        bad = [([3, 0, 0], 1.0, 0.0), ([0, 0, 0, 0, code], 1.0, 0.0)]
        with pytest.raises(
            ValueError, match=f"^Pauli string has {name} on qubit 4, but the state has only 3 "
        ):
            state.expectation(bad)
    with pytest.raises(ValueError, match="on qubit 3"):
        state.expectation([([0, 0, 0, 1], 1.0, 0.0)])
    assert state.truncation_error == (pytest.approx(0.5) if method == "mps" else 0.0)


@pytest.mark.parametrize("method", METHODS)
def test_zero_qubit_handles_agree(method):
    state = ov.QuantumDAG(0, 0).simulate_to_state(method)
    assert state.n_qubits == 0
    assert state.sample(7, 3) == {"": 7} and state.sample(0) == {}
    assert state.expectation([([], 2.0, 0.5)]) == 2.0
    assert state.expectation([([0, 9], 1.0, 0.0)]) == 1.0
    with pytest.raises(ValueError, match="on qubit 0"):
        state.expectation([([3], 1.0, 0.0)])


def test_reduced_states_and_values():
    bell = ov.QuantumDAG(2, 0)
    bell.add_gate("h", [0], [])
    bell.add_gate("cx", [0, 1], [])
    s = bell.simulate_to_state()
    assert repr(s) == "State(n_qubits=2, method='statevector', device='cpu')"
    assert s.shape == [4] and s.purity() == 1.0 and s.entropy() == 0.0
    r = s.partial_trace([0])
    assert r.method == "density_matrix" and r.n_qubits == 1 and r.shape == [2, 2]
    np.testing.assert_allclose(r.numpy(), [0.5, 0, 0, 0.5], atol=1e-15)
    assert r.purity() == pytest.approx(0.5) and r.entropy() == pytest.approx(math.log(2))
    whole = bell.simulate_to_state("density_matrix").partial_trace([])
    np.testing.assert_allclose(whole.numpy(), [1.0], atol=1e-15)
    basis2 = ov.State.from_numpy(np.array([0, 0, 1, 0], dtype=complex), 2)
    reduced = basis2.partial_trace([1, 0]).numpy().reshape(4, 4)
    assert np.flatnonzero(reduced).tolist() == [5]  # qubit 1 became reduced bit 0
    for bad in ([0, 0], [2], [0] * 40):
        with pytest.raises(ValueError, match="partial_trace"):
            s.partial_trace(bad)
    # Uhlmann fidelity: F(I/2, I/2) = 1, pure states |<phi|psi>|^2.
    assert r.fidelity(r) == pytest.approx(1.0)
    plus = ov.QuantumDAG(1, 0)
    plus.add_gate("h", [0], [])
    zero_dm = ov.QuantumDAG(1, 0).simulate_to_state("density_matrix")
    assert plus.simulate_to_state("density_matrix").fidelity(zero_dm) == pytest.approx(0.5)
    assert r.fidelity(zero_dm) == pytest.approx(0.5)
    assert s.fidelity(s) == pytest.approx(1.0)
    rho_numpy = bell.simulate_to_state("density_matrix").numpy()
    np.testing.assert_allclose(rho_numpy, np.conj(bell.simulate_dm()), atol=1e-15)


def random_pure(n, seed):
    rng = np.random.default_rng(seed)
    dag = ov.QuantumDAG(n, 0)
    for _ in range(3):
        for q in range(n):
            dag.add_gate("u", [q], [float(a) for a in rng.uniform(-3, 3, 3)])
        for q in range(n - 1):
            dag.add_gate("cx", [q, q + 1], [])
    return dag


def test_density_fidelity_keeps_its_digits():
    # Pure pairs: |<phi|psi>|^2 to 1e-14 (a square root of rounding noise would leave 1e-8).
    for seed in range(4):
        a, b = random_pure(4, seed), random_pure(4, seed + 10)
        want = abs(np.vdot(a.simulate(), b.simulate())) ** 2
        da, db = a.simulate_to_state("density_matrix"), b.simulate_to_state("density_matrix")
        assert da.fidelity(db) == pytest.approx(want, abs=1e-14)
        assert db.fidelity(da) == pytest.approx(want, abs=1e-14)
        assert da.fidelity(da) == pytest.approx(1.0, abs=1e-14)
    # Mixed pairs against the NumPy definition; F(rho, rho) is Tr(rho)^2, 1 for a trace of 1.
    bell = ov.QuantumDAG(2, 0)
    bell.add_gate("h", [0], [])
    bell.add_gate("cx", [0, 1], [])
    half = bell.simulate_to_state().partial_trace([1])
    assert half.fidelity(half) == 1.0
    # Two traced qubits: full rank, so no eigenvalue near zero makes the reference inexact.
    mixed = random_pure(4, 1).simulate_to_state().partial_trace([0, 2])
    other = random_pure(4, 2).simulate_to_state().partial_trace([3, 1])

    def root(m):
        w, v = np.linalg.eigh(m)
        return v @ np.diag(np.sqrt(np.clip(w, 0, None))) @ v.conj().T

    rho, sigma = (s.numpy().reshape(4, 4) for s in (mixed, other))
    want = np.trace(root(root(rho) @ sigma @ root(rho))).real ** 2
    assert mixed.fidelity(other) == pytest.approx(want, abs=1e-12)


def test_density_handle_passes_nan_on():
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("rx", [0], [float("nan")])
    state = dag.simulate_to_state("density_matrix")
    assert math.isnan(state.entropy()) and math.isnan(state.purity())
    assert math.isnan(state.fidelity(ov.QuantumDAG(2, 0).simulate_to_state("density_matrix")))
    assert np.isnan(state.numpy()).any() and np.isnan(state.partial_trace([1]).numpy()).any()


def test_density_handle_arrays_on_a_larger_state():
    # A mixed 7-qubit state (128 x 128, more than one tile of the transposing passes).
    psi = random_pure(8, 3).simulate()
    m = psi.reshape(2, 128)
    rho = m.T @ m.conj()  # qubit 7 traced out
    state = ov.State.from_numpy(psi, 8).partial_trace(list(range(7)))
    np.testing.assert_allclose(state.numpy(), rho.ravel(), atol=1e-15)
    assert state.purity() == pytest.approx(np.trace(rho @ rho).real, abs=1e-14)
    keep = [5, 0, 3]
    traced = [q for q in range(7) if q not in keep]

    def place(v, f):
        i = sum(((v >> j) & 1) << q for j, q in enumerate(keep))
        return i | sum(((f >> s) & 1) << q for s, q in enumerate(traced))

    want = np.array(
        [
            [sum(rho[place(v, f), place(w, f)] for f in range(16)) for w in range(8)]
            for v in range(8)
        ]
    )
    np.testing.assert_allclose(state.partial_trace(keep).numpy(), want.ravel(), atol=1e-15)


@pytest.mark.parametrize(
    "n, keep",
    [
        (6, []),  # everything traced: the squared norm
        (6, list(range(6))),  # nothing traced: |psi><psi|
        (9, [0, 1, 2]),  # the low qubits in order: no reordered copy
        (9, [7, 0, 4, 2]),  # reordered, kept bits above and below traced ones
        (15, [14, 3]),  # two chunks of traced columns
        (10, [9, 1, 5, 0, 7, 2, 8, 4]),  # four bands of kept rows
    ],
)
def test_statevector_partial_trace_against_numpy(n, keep):
    rng = np.random.default_rng(n + len(keep))
    psi = rng.normal(size=2**n) + 1j * rng.normal(size=2**n)
    psi /= np.linalg.norm(psi)
    # Axis a of the reshaped tensor is qubit n - 1 - a; reduced bit j is keep[j].
    kept_axes = [n - 1 - q for q in reversed(keep)]
    traced_axes = [a for a in range(n) if a not in kept_axes]
    m = psi.reshape([2] * n).transpose(kept_axes + traced_axes).reshape(2 ** len(keep), -1)
    want = m @ m.conj().T
    got = ov.State.from_numpy(psi, n).partial_trace(keep)
    assert got.n_qubits == len(keep)
    np.testing.assert_allclose(got.numpy(), want.ravel(), atol=1e-14)


MESSAGES = (
    [
        ("density_matrix", "grad", "grad() not supported for density_matrix method"),
        ("density_matrix", "qfim", "qfim() not supported for density_matrix method"),
    ]
    + [
        (m, op, f"{op}() not supported for {m} method")
        for m in ("mps", "stabilizer")
        for op in (
            "partial_trace",
            "probabilities",
            "grad",
            "qfim",
            "purity",
            "entropy",
            "fidelity",
        )
    ]
    + [("stabilizer", "numpy", "to_vec() not supported for stabilizer method (exponential memory)")]
)


def call(state, op, dag):
    args = {
        "grad": ([([3], 1.0, 0.0)], dag, {}),
        "qfim": (dag, {}),
        "partial_trace": ([0],),
        "fidelity": (state,),
    }.get(op, ())
    return getattr(state, op)(*args)


@pytest.mark.parametrize("method, op, message", MESSAGES)
def test_method_errors(method, op, message):
    dag = ov.QuantumDAG(1, 0)
    dag.add_gate("h", [0], [])
    state = dag.simulate_to_state(method)
    with pytest.raises(
        RuntimeError, match="^" + message.replace("(", r"\(").replace(")", r"\)") + "$"
    ):
        call(state, op, dag)


def test_method_error_comes_from_the_package(tmp_path):
    pkg = tmp_path / "orvanta" / "utils"
    pkg.mkdir(parents=True)
    (tmp_path / "orvanta" / "__init__.py").write_text("")
    (pkg / "__init__.py").write_text("")
    (pkg / "exceptions.py").write_text("class MethodError(Exception):\n    pass\n")
    code = textwrap.dedent(
        """
        import _ov_core as ov
        from orvanta.utils.exceptions import MethodError
        s = ov.QuantumDAG(1, 0).simulate_to_state("mps")
        try:
            s.purity()
        except MethodError as e:
            print("MethodError:", e)
        """
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path)] + sys.path))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert out.stdout.strip() == "MethodError: purity() not supported for mps method", out.stderr


def test_fidelity_and_construction_errors():
    s2 = ov.QuantumDAG(2, 0).simulate_to_state()
    s1 = ov.QuantumDAG(1, 0).simulate_to_state()
    dm = ov.QuantumDAG(2, 0).simulate_to_state("density_matrix")
    with pytest.raises(
        RuntimeError, match="^fidelity\\(\\) requires both states to be the same type$"
    ):
        s2.fidelity(dm)
    with pytest.raises(RuntimeError, match="^fidelity\\(\\) requires same number of qubits$"):
        s2.fidelity(s1)
    with pytest.raises(RuntimeError, match="requires both to be density_matrix"):
        dm.fidelity(s2)
    with pytest.raises(TypeError):
        s2.fidelity("not a state")
    with pytest.raises(ValueError, match=r"^array length 3 doesn't match 2\^2 = 4$"):
        ov.State.from_numpy(np.ones(3, dtype=complex), 2)
    with pytest.raises(
        ValueError, match=r"^array length 1 doesn't match 2\^64 = 18446744073709551616$"
    ):
        ov.State.from_numpy(np.ones(1, dtype=complex), 64)
    with pytest.raises(TypeError, match="not contiguous"):
        ov.State.from_numpy(np.ones(8, dtype=complex)[::2], 2)
    with pytest.raises(ValueError, match="total probability is 0"):
        ov.State.from_numpy(np.zeros(4, dtype=complex), 2).sample(10)
    fresh = ov.State.from_numpy(np.array([1, 0], dtype=complex), 1)
    assert fresh.device == "cpu" and fresh.sample(100) == {"0": 100}
    bell = ov.QuantumDAG(2, 1)
    bell.add_gate("h", [0], [])
    bell.add_gate("cx", [0, 1], [])
    bell.add_measure(0, 0)
    assert bell.simulate_to_state("stabilizer").method == "stabilizer"
    assert bell.simulate_to_state("density_matrix", "gpu").device == "gpu"
    with pytest.raises(RuntimeError, match="GPU support not compiled"):
        bell.simulate_to_state("statevector", "gpu")
    with pytest.raises(ValueError, match="^Unknown method 'tensor'. Use 'statevector'"):
        bell.simulate_to_state("tensor")
    bell.add_gate("rx", [0], [0.3])
    with pytest.raises(ValueError, match="^Unsupported gate: RX$"):
        bell.simulate_to_state("stabilizer")
    big = ov.QuantumDAG(100, 0).simulate_to_state("stabilizer")
    assert (
        big.shape == [2**100]
        and repr(big) == "State(n_qubits=100, method='stabilizer', device='cpu')"
    )
    s = bell.simulate_to_state()
    assert s.sample(100) == s.sample(100)


def qfim_of(ops, values):
    dag = ov.QuantumDAG(1, 0)
    for name, param in ops:
        dag.add_gate(name, [0], [param])
    return ov.QuantumDAG(1, 0).simulate_to_state().qfim(dag, values)  # the handle is not read


def test_qfim_cases_and_grad_on_the_handle():
    np.testing.assert_allclose(qfim_of([("rx", "a")], {"a": 0.3}), [[1.0]], atol=1e-12)
    np.testing.assert_allclose(qfim_of([("rz", "a")], {"a": 0.3}), [[0.0]], atol=1e-12)
    np.testing.assert_allclose(
        qfim_of([("rx", "a"), ("rx", "b")], {"a": 0.3, "b": 1.1}), np.ones((2, 2)), atol=1e-12
    )
    a = 0.7
    np.testing.assert_allclose(
        qfim_of([("ry", "a"), ("rz", "b")], {"a": a, "b": 0.4}),
        np.diag([1.0, np.sin(a) ** 2]),
        atol=1e-12,
    )
    empty = ov.QuantumDAG(1, 0)
    assert empty.simulate_to_state().qfim(empty, {}).shape == (0, 0)
    dag = ov.QuantumDAG(1, 0)
    dag.add_gate("rx", [0], ["t"])
    with pytest.raises(RuntimeError, match="^parameter 't' not found in param_values$"):
        ov.QuantumDAG(1, 0).simulate_to_state().qfim(dag, {})
    grads = ov.QuantumDAG(1, 0).simulate_to_state().grad([([3], 1.0, 0.0)], dag, {"t": 0.5})
    assert grads == {"t": pytest.approx(-math.sin(0.5))}


def test_qfim_against_finite_differences_of_the_state():
    rng = np.random.default_rng(8)
    dag = ov.QuantumDAG(4, 0)
    names = [f"p{i}" for i in range(8)]
    for layer in range(2):
        for q in range(4):
            dag.add_gate(["ry", "rz"][layer], [q], [names[4 * layer + q]])
        for q in range(3):
            dag.add_gate("cx", [q, q + 1], [])
    values = {n: float(v) for n, v in zip(names, rng.uniform(-2, 2, 8))}
    q = ov.QuantumDAG(4, 0).simulate_to_state().qfim(dag, values)
    psi = dag.bind(values).simulate()
    h = 1e-6
    derivs = []
    for n in names:
        up, down = dict(values), dict(values)
        up[n] += h
        down[n] -= h
        derivs.append((dag.bind(up).simulate() - dag.bind(down).simulate()) / (2 * h))
    want = np.array(
        [
            [4 * (np.vdot(da, db) - np.vdot(da, psi) * np.vdot(psi, db)).real for db in derivs]
            for da in derivs
        ]
    )
    np.testing.assert_allclose(q, want, atol=1e-6)
