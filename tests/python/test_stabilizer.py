"""The stabilizer tableau against a dense oracle: Pauli expectation values, the support and the
fixed bits of its samples, on random Clifford circuits over every gate name; the name table,
the limits, and the mends (repeated qubits, qubits past n)."""

import numpy as np
import pytest

import _ov_core as ov
import oracle

NAMES = {
    "H": "h", "S": "s", "SDG": "sdg", "X": "x", "Y": "y", "Z": "z", "SX": "sx", "SXDG": "sxdg",
    "CX": "cx", "CNOT": "cx", "CZ": "cz", "CY": "cy", "SWAP": "swap",
}  # fmt: skip
TWO = {"CX", "CNOT", "CZ", "CY", "SWAP"}
PAULI = {0: np.eye(2), 1: np.array([[0, 1], [1, 0]]), 2: np.array([[0, -1j], [1j, 0]]),
         3: np.diag([1, -1])}  # fmt: skip


def random_gates(n, count, rng):
    gates = []
    for _ in range(count):
        name = sorted(NAMES)[rng.integers(len(NAMES))]
        k = 2 if name in TWO else 1
        if k > n:
            continue
        gates.append((name, [int(q) for q in rng.permutation(n)[:k]]))
    return gates


def dense_pauli(codes):
    """P for codes[q] in {0: I, 1: X, 2: Y, 3: Z} on qubit q (qubit 0 the lowest index bit)."""
    out = np.eye(1)
    for code in reversed(codes):
        out = np.kron(out, PAULI[code])
    return out


@pytest.mark.parametrize("seed", range(12))
def test_random_cliffords_against_the_dense_oracle(seed):
    rng = np.random.default_rng(seed)
    n = 1 + seed % 6
    gates = random_gates(n, 30, rng)
    t = ov.StabilizerTableau.from_gate_list(n, gates)
    psi = oracle.statevector(n, [(NAMES[g], q, []) for g, q in gates])
    for _ in range(20):
        codes = [int(c) for c in rng.integers(0, 4, n)]
        px = [c in (1, 2) for c in codes]
        pz = [c in (2, 3) for c in codes]
        want = np.vdot(psi, dense_pauli(codes) @ psi).real
        assert t.pauli_expval(px, pz) == pytest.approx(want, abs=1e-9)
    probs = np.abs(psi) ** 2
    counts = t.sample(400, seed=seed)
    assert sum(counts.values()) == 400
    for key in counts:  # qubit 0 is the first character
        assert probs[int(key[::-1], 2)] > 1e-9
    for q in range(n):
        p1 = sum(p for i, p in enumerate(probs) if (i >> q) & 1)
        seen = {key[q] for key in counts}
        if p1 < 1e-9 or p1 > 1 - 1e-9:
            assert seen == {"1" if p1 > 0.5 else "0"}
        else:
            assert seen == {"0", "1"}  # 400 shots of a fair bit


def test_ghz_on_130_qubits_and_y_strings_across_word_boundaries():
    n = 130
    t = ov.StabilizerTableau(n)
    t.apply_gate("H", [0])
    for q in range(n - 1):
        t.apply_gate("CX", [q, q + 1])
    counts = t.sample(200, seed=3)
    assert set(counts) == {"0" * n, "1" * n}
    for m in (64, 65):
        g = ov.StabilizerTableau(m)
        g.apply_gate("H", [0])
        for q in range(m - 1):
            g.apply_gate("CX", [q, q + 1])
        # Y on every qubit of a GHZ state: i^m times X^m with a phase from the Y = iXZ factors.
        ones = [1] * m
        assert g.pauli_expval(ones, ones) == {0: 1.0, 1: 0.0, 2: -1.0, 3: 0.0}[m % 4]
        assert g.pauli_expval(ones, [0] * m) == 1.0
        zz = [0] * m
        zz[62], zz[m - 1] = 1, 1  # for m = 65 the pair spans two words
        assert g.pauli_expval([0] * m, zz) == 1.0


def test_the_documented_small_cases():
    t = ov.StabilizerTableau(2)
    t.apply_gate("H", [0])
    t.apply_gate("CX", [0, 1])
    assert set(t.sample(100, seed=5)) == {"00", "11"}
    cases = {
        ((0, 0), (1, 1)): 1.0,
        ((0, 0), (1, 0)): 0.0,
        ((1, 1), (0, 0)): 1.0,
        ((1, 1), (1, 1)): -1.0,
    }
    for (px, pz), want in cases.items():
        assert t.pauli_expval(list(px), list(pz)) == want
    x = ov.StabilizerTableau(3)
    x.apply_gate("X", [0])
    assert x.sample(10, seed=1) == {"100": 10}
    assert t.sample(0) == {} and t.sample(50, seed=7) == t.sample(50, seed=7)
    assert ov.StabilizerTableau(0).sample(3, seed=1) == {"": 3}
    assert ov.StabilizerTableau(0).pauli_expval([], []) == 1.0
    xs, zs, rs = ov.StabilizerTableau(2).to_numpy()
    assert xs.dtype == np.uint8 and xs.shape == (4, 2) and rs.shape == (4,)
    assert xs.tolist() == [[1, 0], [0, 1], [0, 0], [0, 0]]
    assert zs.tolist() == [[0, 0], [0, 0], [1, 0], [0, 1]] and rs.tolist() == [0] * 4
    assert repr(t) == "StabilizerTableau(n=2)" and t.n == 2


def test_names_limits_and_refusals():
    t = ov.StabilizerTableau(2)
    before = t.to_numpy()
    for name in ("cx", "h", "Cnot", "T", "RX"):
        with pytest.raises(ValueError, match=f"^Unsupported gate: {name}$"):
            t.apply_gate(name, [0, 1])
    for name in ("ID", "RESET", "BARRIER", "MEASURE"):
        t.apply_gate(name, [])
    with pytest.raises(ValueError, match="two different qubits"):
        t.apply_gate("CX", [1, 1])
    with pytest.raises(ValueError, match="qubit 2 is outside"):
        t.apply_gate("H", [2])
    with pytest.raises(BaseException, match="needs 2 qubit"):
        t.apply_gate("SWAP", [0])
    with pytest.raises(BaseException, match="lengths 1 and 2"):
        t.pauli_expval([0], [0, 0])
    assert all((a == b).all() for a, b in zip(t.to_numpy(), before))  # nothing changed
    assert ov.StabilizerTableau(1024).n == 1024
    with pytest.raises(BaseException, match="^Tableau supports n ≤ 1024$"):
        ov.StabilizerTableau(1025)
    with pytest.raises(ValueError, match="^Unsupported gate: T$"):
        ov.StabilizerTableau.from_gate_list(2, [("H", [0]), ("T", [1])])
    unseeded = ov.StabilizerTableau.from_gate_list(8, [("H", [q]) for q in range(8)])
    assert unseeded.sample(64) != unseeded.sample(64)  # fresh entropy each call
