"""The MPS engine against the statevector engine, its routing and truncation rules (the QR cut
and the SVD cut against a dense oracle), and its seeded sampler."""

import math
import os

import numpy as np
import pytest

import _ov_core as ov
import oracle
from children import stdout_per_thread_count
from test_sampling import reference_u64s


def state_of(mps):
    """Amplitudes in circuit-qubit order from the exported tensors (site j = bit perm^-1)."""
    tensors, perm = mps.tensors(), mps.perm()
    n = len(tensors)
    out = np.zeros(1 << n, dtype=complex)
    for x in range(1 << n):
        v = np.ones((1, 1), dtype=complex)
        site_index = 0
        for v_qubit in range(n):
            site_index |= ((x >> v_qubit) & 1) << perm[v_qubit]
        for j, t in enumerate(tensors):
            dl = t.shape[0] // 2
            s = (site_index >> j) & 1
            v = v @ t[s * dl : (s + 1) * dl]
        out[x] = v[0, 0]
    return out


def brickwork(n, depth, rng, long_range=True):
    dag = ov.QuantumDAG(n, 0)
    for layer in range(depth):
        for q in range(n):
            dag.add_gate("u", [q], list(rng.uniform(-3, 3, 3)))
        for q in range(layer % 2, n - 1, 2):
            dag.add_gate(["cx", "cy", "iswap", "rzz", "ecr"][(q + layer) % 5], [q + 1, q], [0.7])
        if long_range:
            a, b = (int(x) for x in rng.permutation(n)[:2])
            dag.add_gate("crx", [a, b], [1.1])
    return dag


@pytest.mark.parametrize("truncation", ["qr", "svd"])
@pytest.mark.parametrize("n, long_range", [(5, False), (5, True), (6, True)])
def test_matches_the_statevector_engine(n, long_range, truncation):
    rng = np.random.default_rng(n)
    dag = brickwork(n, 6, rng, long_range)
    if long_range:  # three-qubit kinds always span a gap, so they route too
        dag.add_gate("ccx", [0, n - 1, 2], [])
        dag.add_gate("cswap", [n - 1, 1, 3], [])
    mps = dag.evolve_mps(64, truncation=truncation)
    np.testing.assert_allclose(state_of(mps), dag.simulate(), atol=1e-10)
    assert (mps.perm() != list(range(n))) == long_range
    for t, nxt in zip(mps.tensors(), mps.tensors()[1:]):
        assert t.shape[1] == nxt.shape[0] // 2 and t.shape[1] <= 64
    assert mps.tensors()[0].shape[0] == 2 and mps.tensors()[-1].shape[1] == 1
    assert dag.mps_norm_sq(64) == pytest.approx(1.0, abs=1e-10)
    assert mps.truncation_error < 1e-20  # nothing but rounding cut


def paired_then_crossed(n, cross, rng, reverse):
    """Random rotations, CX on the neighbouring pairs (0, 1), (2, 3), ..., rotations again, then
    one random two-qubit unitary on (cross, cross + 1), cross odd: only that bond's Schmidt rank
    can pass 2, so a cap of 2 or 3 makes one cut, there, with orthonormal surroundings only if
    the engine keeps them so (the QR updates leave the right end of each pair carrying norm)."""
    dag = ov.QuantumDAG(n, 0)
    for _ in range(2):
        for q in range(n):
            dag.add_gate("u", [q], list(rng.uniform(-3, 3, 3)))
        for q in range(0, n - 1, 2):
            dag.add_gate("cx", [q, q + 1], [])
    pair = [cross + 1, cross] if reverse else [cross, cross + 1]
    dag.add_unitary(pair, oracle.random_unitary(4, rng))
    return dag


def best_cut(psi, n, bond, chi):
    """The best rank-chi approximation of psi across the cut between qubits bond and bond + 1
    (Eckart-Young), and the share of the weight it drops."""
    m = psi.reshape(2 ** (n - bond - 1), 2 ** (bond + 1)).T  # rows: qubits 0 .. bond
    u, s, vh = np.linalg.svd(m, full_matrices=False)
    kept = (u[:, :chi] * s[:chi]) @ vh[:chi]
    return kept.T.reshape(-1), float((s[chi:] ** 2).sum() / (s**2).sum())


def fidelity(a, b):
    return abs(np.vdot(a, b)) ** 2 / (np.vdot(a, a).real * np.vdot(b, b).real)


@pytest.mark.parametrize(
    "n, cross, chi, reverse", [(4, 1, 2, False), (5, 1, 2, True), (6, 3, 2, True), (6, 1, 3, False)]
)
def test_svd_cut_is_the_best_cut_of_its_bond(n, cross, chi, reverse):
    dag = paired_then_crossed(n, cross, np.random.default_rng(10 * n + cross + chi), reverse)
    exact = dag.simulate()
    want, dropped = best_cut(exact, n, cross, chi)
    assert dropped > 1e-4  # the fixture cuts
    mps = dag.evolve_mps(chi, truncation="svd")
    got = state_of(mps)
    assert fidelity(want, got) == pytest.approx(1.0, abs=1e-10)
    assert np.linalg.norm(got) == pytest.approx(1.0, abs=1e-12)  # the kept part renormalised
    assert mps.truncation_error == pytest.approx(dropped, abs=1e-12)
    assert mps.truncation_error == pytest.approx(1 - fidelity(exact, got), abs=1e-12)
    # The pivoted-QR cut of the same bond keeps less of the state.
    assert fidelity(exact, state_of(dag.evolve_mps(chi))) < 1 - dropped - 1e-6
    handle = dag.simulate_to_state("mps", bond_dim=chi, truncation="svd")
    assert handle.truncation_error == mps.truncation_error


def test_truncation_modes_on_every_entry_point():
    bell = ov.QuantumDAG(2, 0)  # cos(0.5)|00> + sin(0.5)|11>
    bell.add_gate("ry", [0], [1.0])
    bell.add_gate("cx", [0, 1], [])
    cut = math.sin(0.5) ** 2
    # One cut of the smaller weight in either mode; QR keeps the |00> part unnormalised, SVD
    # renormalised.
    for mode, norm in (("qr", 1 - cut), ("svd", 1.0)):
        m = bell.evolve_mps(1, truncation=mode)
        assert m.truncation_error == pytest.approx(cut, abs=1e-15)
        assert m.pauli_expval([]) == pytest.approx((norm, 0.0))
        assert bell.simulate_mps_pauli_expval(1, [3, 0], truncation=mode) == pytest.approx(
            (norm, 0.0)
        )
        assert bell.simulate_mps_pauli_expval_batch(1, [[], [3, 3]], truncation=mode) == [
            pytest.approx((norm, 0.0))
        ] * 2
        assert bell.sample_mps(1, 50, 3, truncation=mode) == {"00": 50}
        state = bell.simulate_to_state("mps", bond_dim=1, truncation=mode)
        assert state.truncation_error == m.truncation_error
    assert bell.evolve_mps(2, truncation="svd").truncation_error < 1e-20
    for bad in ("SVD", "", "exact"):
        with pytest.raises(ValueError, match=f"^truncation must be 'qr' or 'svd', got '{bad}'$"):
            bell.evolve_mps(2, truncation=bad)
    with pytest.raises(TypeError, match="positional"):
        bell.evolve_mps(2, "svd")  # keyword-only
    with pytest.raises(TypeError):
        bell.sample_mps(2, 10, 1, truncation=None)


# Seeded counts and leading amplitudes of both cuts on shallow circuits that cut, recorded from
# the build before the deep-circuit repair of the SVD cut: where a cut was fine it keeps its bits.
PINNED_CUTS = [
    (
        (5, 4, 1, True, 2, "svd"),
        {"00000": 2, "00011": 2, "00101": 2, "00110": 2, "01000": 1, "10000": 3, "10001": 3,
         "10010": 3, "10011": 1, "10100": 2, "10101": 6, "10111": 2, "11000": 1, "11001": 2,
         "11010": 4, "11011": 1, "11101": 1, "11111": 2},
        [0.06635979365502251 - 0.08595803932462388j, -0.10619947288656399 - 0.062099248055006676j,
         -0.01955603122523097 - 0.05715089000595309j],
    ),
    (
        (5, 4, 1, True, 2, "qr"),
        {"00000": 2, "00101": 2, "00110": 4, "01000": 3, "01011": 2, "10000": 2, "10100": 4,
         "10101": 7, "10111": 7, "11001": 1, "11010": 2, "11011": 2, "11101": 1, "11111": 1},
        [0.05778090423483684 + 0.03078050578726634j, -0.05126692562340809 - 0.050528084125059713j,
         -0.004861910782389447 - 0.07234793882368018j],
    ),
    (
        (6, 5, 3, False, 3, "svd"),
        {"001100": 2, "001101": 1, "010000": 1, "010001": 2, "010010": 4, "010100": 2,
         "010110": 4, "011010": 3, "011100": 2, "011101": 2, "011110": 1, "100001": 2,
         "100010": 2, "100110": 1, "101000": 2, "101001": 1, "101010": 2, "101100": 3,
         "101101": 1, "101110": 1, "101111": 1},
        [-0.001500944851468216 + 0.01377787788973874j, 0.04144547392029241 + 0.009044927653901934j,
         0.024058312128698987 - 0.027540786890333555j],
    ),
    (
        (6, 5, 3, False, 3, "qr"),
        {"001100": 2, "001101": 1, "010000": 2, "010010": 2, "010011": 1, "010100": 1,
         "010101": 2, "010110": 5, "011010": 3, "011100": 2, "011101": 2, "011110": 1,
         "100000": 1, "100001": 2, "100010": 2, "100110": 1, "101010": 2, "101100": 4,
         "101101": 2, "101110": 1, "101111": 1},
        [0.014173438882950576 - 0.013383197944941106j, 0.015189509093697633 + 0.02161848459399009j,
         0.03524885136344839 - 0.03085759767922953j],
    ),
]


@pytest.mark.parametrize("case, counts, amplitudes", PINNED_CUTS)
def test_seeded_results_of_both_cuts_keep_their_bits(case, counts, amplitudes):
    n, depth, seed, long_range, chi, mode = case
    dag = brickwork(n, depth, np.random.default_rng(seed), long_range)
    assert dag.sample_mps(chi, 40, 7, truncation=mode) == counts
    assert list(state_of(dag.evolve_mps(chi, truncation=mode))[:3]) == amplitudes


def rx_brickwork(n, layers):
    dag = ov.QuantumDAG(n, 0)
    for layer in range(layers):
        for q in range(n):
            dag.add_gate("rx", [q], [0.1 * (q + layer) + 0.01])
        for q in range(layer % 2, n - 1, 2):
            dag.add_gate("cx", [q, q + 1], [])
    return dag


def test_svd_cut_stays_finite_on_deep_circuits():
    # In layer 162 one block of deficient rank, its small singular values spread over eleven
    # decades, made the divide-and-conquer SVD return NaN vectors; every entry point then failed.
    dag = rx_brickwork(16, 162)
    mps = dag.evolve_mps(16, truncation="svd")
    assert all(np.isfinite(t).all() for t in mps.tensors())
    assert mps.pauli_expval([])[0] == pytest.approx(1.0, abs=1e-10)
    # The summed discarded weight keeps growing from where layer 161 left it, and bounds the
    # infidelity with the exact state (which a bond of 16 has all but lost here).
    before = rx_brickwork(16, 161).evolve_mps(16, truncation="svd").truncation_error
    assert before <= mps.truncation_error < before + 1e-6
    handle = dag.simulate_to_state("mps", bond_dim=16, truncation="svd")
    assert handle.truncation_error == mps.truncation_error
    assert 1 - fidelity(dag.simulate(), handle.numpy()) <= mps.truncation_error
    assert sum(dag.sample_mps(16, 500, 5, truncation="svd").values()) == 500


def test_lazy_routing_and_circuit_order_of_samples():
    dag = ov.QuantumDAG(3, 0)
    dag.add_gate("x", [0], [])
    dag.add_gate("cx", [0, 2], [])
    assert dag.evolve_mps(4).perm() == [0, 2, 1]
    assert dag.sample_mps(4, 20, 1) == {"101": 20}  # qubits 0 and 2 set, qubit 0 last
    # Pauli strings act on sites: Z on site 1 (which holds qubit 2) reads -1.
    assert dag.simulate_mps_pauli_expval(4, [0, 3, 0]) == pytest.approx((-1.0, 0.0))
    wide_barrier = ov.QuantumDAG(6, 0)
    wide_barrier.add_gate("barrier", [0, 5], [])
    wide_barrier.add_gate("h", [0], [])
    assert wide_barrier.evolve_mps(2).perm() == list(range(6))


@pytest.mark.parametrize(
    "ops, bond, norm",
    [
        ([("h", [0]), ("cx", [0, 1])], 1, 0.5),
        ([("h", [0]), ("cx", [0, 1])], 2, 1.0),
        ([("x", [0]), ("x", [1]), ("cz", [0, 1])], 1, 1.0),
        ([("x", [0]), ("cx", [0, 1])], 1, 1.0),  # rank one: the cut keeps the state
    ],
)
def test_truncation_table(ops, bond, norm):
    dag = ov.QuantumDAG(2, 0)
    for name, qubits in ops:
        dag.add_gate(name, qubits, [])
    assert dag.mps_norm_sq(bond) == pytest.approx(norm, abs=1e-12)


def reference_sample(tensors, shots, seed):
    """Walks the chain per shot: one 64-bit draw per site from the stream seeded seed + s."""
    counts = {}
    for s in range(shots):
        draws = reference_u64s((seed + s) % 2**64)
        v, key = [1 + 0j], ""
        for t in tensors:
            dl, dr = t.shape[0] // 2, t.shape[1]
            w = []
            for half in (0, 1):
                row = []
                for c in range(dr):
                    acc = 0j
                    for lb in range(dl):
                        acc += v[lb] * complex(t[half * dl + lb, c])
                    row.append(acc)
                w.append(row)
            q0 = sum(z.real * z.real + z.imag * z.imag for z in w[0])
            q1 = sum(z.real * z.real + z.imag * z.imag for z in w[1])
            p0 = q0 / (q0 + q1) if q0 + q1 > 1e-30 else 0.5
            u = (next(draws) >> 11) * 2.0**-53
            bit = 0 if p0 > u else 1
            key += str(bit)
            v = w[bit]
            norm = math.sqrt(sum(z.real * z.real + z.imag * z.imag for z in v))
            if norm > 1e-12:
                v = [complex(z.real / norm, z.imag / norm) for z in v]
        counts[key[::-1]] = counts.get(key[::-1], 0) + 1
    return counts


def test_sampler_follows_the_seeded_procedure_exactly():
    # A superposition on site 0 only: canonicalisation leaves every tensor as it is.
    dag = ov.QuantumDAG(4, 0)
    dag.add_gate("ry", [0], [1.234])
    dag.add_gate("x", [2], [])
    want = reference_sample(dag.evolve_mps(4).tensors(), 300, 2**64 - 5)
    assert dag.sample_mps(4, 300, 2**64 - 5) == want
    assert len(want) == 2


def test_sampling_support_ghz_and_threads():
    ghz = ov.QuantumDAG(12, 0)
    ghz.add_gate("h", [0], [])
    for q in range(11):
        ghz.add_gate("cx", [q, q + 1], [])
    assert set(ghz.sample_mps(2, 500, 9)) == {"0" * 12, "1" * 12}
    rng = np.random.default_rng(2)
    dag = brickwork(5, 5, rng)
    probs = np.abs(dag.simulate()) ** 2
    counts = dag.sample_mps(64, 4000, 1)
    for key, count in counts.items():
        assert abs(count / 4000 - probs[int(key, 2)]) < 0.04
    code = (
        "import numpy as np, _ov_core as ov, sys\n"
        "sys.path.insert(0, %r)\n"
        "from test_mps import brickwork\n"
        "d = brickwork(14, 8, np.random.default_rng(4))\n"
        "m = d.evolve_mps(64)\n"
        "print(sorted(d.sample_mps(64, 300, 3).items()), [t.tobytes().hex() for t in m.tensors()])\n"
    ) % os.path.dirname(__file__)
    outs = stdout_per_thread_count(code, (1, 2))
    assert outs[0] == outs[1]


def test_refusals_and_messages():
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("h", [0], [])
    with pytest.raises(ValueError, match="bond_dim must be at least 1"):
        dag.evolve_mps(0)
    with pytest.raises(BaseException, match="^pauli string length 3 exceeds n_qubits 2$"):
        dag.simulate_mps_pauli_expval(2, [0, 0, 1])
    assert dag.simulate_mps_pauli_expval(2, [1]) == pytest.approx((1.0, 0.0))  # padded with I
    assert dag.simulate_mps_pauli_expval(2, [9, 9]) == pytest.approx((1.0, 0.0))  # 9 acts as I
    assert dag.sample_mps(2, 0, 1) == {} and ov.QuantumDAG(0, 0).sample_mps(2, 5, 1) == {}
    assert ov.QuantumDAG(0, 0).evolve_mps(1).pauli_expval([]) == (1.0, 0.0)
    m = dag.evolve_mps(2)
    assert repr(m) == "MPSState(n_qubits=2, bond_dim=2)"
    assert m.pauli_expval_batch([[1], [3], []]) == [m.pauli_expval(p) for p in ([1], [3], [])]
    with pytest.raises(TypeError):
        ov.MPSState()
    wide = ov.QuantumDAG(3, 0)
    wide.add_unitary([0, 1, 2], np.eye(8, dtype=complex))
    with pytest.raises(ValueError, match="Unitary on 3 qubits"):
        wide.evolve_mps(2)
    zero = ov.QuantumDAG(1, 0)
    zero.add_unitary([0], np.zeros((2, 2), dtype=complex))
    with pytest.raises(ValueError, match="squared norm is 0"):
        zero.sample_mps(2, 10, 1)


# A cap at or above 2^63 cannot be reached by any bond: it means no cap, as a cap of 2^20 does
# on this circuit, through every step that applies it (two-qubit updates, canonicalisation).
@pytest.mark.parametrize("cap", [2**63, 2**64 - 1])
def test_bond_caps_past_the_index_range_mean_no_cap(cap):
    dag = brickwork(6, 4, np.random.default_rng(11))
    free = 1 << 20
    assert dag.simulate_mps_pauli_expval(cap, [3, 1, 2]) == dag.simulate_mps_pauli_expval(
        free, [3, 1, 2]
    )
    assert dag.sample_mps(cap, 300, 5) == dag.sample_mps(free, 300, 5)
    assert repr(dag.evolve_mps(cap)) == f"MPSState(n_qubits=6, bond_dim={cap})"
    capped, free_state = (dag.simulate_to_state("mps", bond_dim=b) for b in (cap, free))
    assert capped.sample(300, 5) == free_state.sample(300, 5)
