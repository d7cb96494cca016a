"""Noisy shot sampling by trajectories: its counts follow the noisy density matrix's diagonal,
seeds reproduce them, and bad input is refused like simulate_dm_noisy refuses it."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _ov_core as ov

X = np.array([[0, 1], [1, 0]])
Y = np.array([[0, -1j], [1j, 0]])
Z = np.diag([1, -1])


def flat(*kraus):
    return [
        float(x) for k in kraus for z in np.asarray(k, complex).ravel() for x in (z.real, z.imag)
    ]


def pauli_channel(px, py, pz):
    return flat(
        np.sqrt(1 - px - py - pz) * np.eye(2), np.sqrt(px) * X, np.sqrt(py) * Y, np.sqrt(pz) * Z
    )


def damping(gamma):
    return flat(np.diag([1, np.sqrt(1 - gamma)]), np.sqrt(gamma) * np.array([[0, 1], [0, 0]]))


def layered(n, layers, seed):
    rng = np.random.default_rng(seed)
    dag = ov.QuantumDAG(n, 0)
    for _ in range(layers):
        for q in range(n):
            dag.add_gate("u", [q], [float(a) for a in rng.uniform(-3, 3, 3)])
        for q in range(int(rng.integers(2)), n - 1, 2):
            dag.add_gate("cx", [q, q + 1], [])
    return dag


def distribution(counts, n, shots):
    p = np.zeros(1 << n)
    for key, c in counts.items():
        assert len(key) == n
        p[int(key, 2)] = c / shots
    return p


NOISE = {
    # Every Kraus operator a scaled unitary: branches drawn before simulating.
    "pauli": lambda n: (
        [(q, pauli_channel(0.002, 0.001, 0.003)) for q in range(n)]
        + [(3, pauli_channel(0.2, 0.0, 0.1))]
    ),
    # Branch probabilities from the state's norms, mixed with a Pauli channel on another qubit.
    "damping": lambda n: [(1, damping(0.1)), (5, damping(0.3)), (2, pauli_channel(0.05, 0, 0))],
}


@pytest.mark.parametrize("kind", NOISE)
def test_counts_follow_the_density_matrix_diagonal(kind):
    n, shots = 8, 1_000_000
    dag = layered(n, 4, 7)
    noise = NOISE[kind](n)
    rho = dag.simulate_dm_noisy(noise)
    want = np.real(rho[:: (1 << n) + 1])
    got = distribution(dag.simulate_and_sample_noisy(shots, 11, noise), n, shots)
    tv = 0.5 * np.abs(got - want).sum()
    # The mean total variation of an exact sampler is about sum sqrt(2 p (1 - p) / (pi N)) / 2.
    expected = 0.5 * np.sqrt(2 * want * (1 - want) / (np.pi * shots)).sum()
    assert tv < 1.5 * expected, (tv, expected)


def test_seeds_reproduce_counts_and_shots_add_up():
    dag = layered(6, 3, 2)
    noise = NOISE["damping"](6)
    a = dag.simulate_and_sample_noisy(5000, 3, noise)
    assert a == dag.simulate_and_sample_noisy(5000, 3, noise)
    assert a != dag.simulate_and_sample_noisy(5000, 4, noise)
    assert sum(a.values()) == 5000
    assert dag.simulate_and_sample_noisy(0, 3, noise) == {}
    # Certain outcomes: X then a bit flip of probability 1 on qubit 1 of 3.
    x = ov.QuantumDAG(3, 0)
    x.add_gate("x", [1], [])
    assert x.simulate_and_sample_noisy(100, 0, [(1, flat(X))]) == {"000": 100}
    assert x.simulate_and_sample_noisy(100, 0, []) == {"010": 100}


def depolarizing(p):
    return flat(
        np.sqrt(1 - 3 * p / 4) * np.eye(2), np.sqrt(p / 4) * X, np.sqrt(p / 4) * Y, np.sqrt(p / 4) * Z
    )


def heavy_circuit(layers):
    """Three qubits, every gate followed by strong noise: hundreds of branch events per shot."""
    dag = ov.QuantumDAG(3, 0)
    for layer in range(layers):
        for q in range(3):
            dag.add_gate("h", [q], [])
        dag.add_gate("cx", [layer % 2, layer % 2 + 1], [])
    return dag


HEAVY = [(q, depolarizing(0.5)) for q in range(3)]

# Seeded counts recorded from the build before the shots were walked in chunks of bounded memory.
PINNED = [
    (
        lambda: layered(6, 3, 2).simulate_and_sample_noisy(60, 3, NOISE["pauli"](6)),
        {"000000": 1, "000001": 5, "000011": 3, "000101": 2, "001000": 2, "001001": 1, "001010": 1,
         "001101": 1, "001111": 1, "010101": 2, "011000": 2, "011001": 5, "011010": 2, "011011": 1,
         "011101": 1, "011110": 2, "011111": 3, "100001": 1, "100011": 1, "100101": 1, "100110": 1,
         "100111": 1, "101001": 4, "101100": 2, "101101": 1, "101110": 1, "110001": 3, "110101": 3,
         "111000": 2, "111001": 1, "111100": 1, "111111": 2},
    ),
    (
        lambda: layered(6, 3, 2).simulate_and_sample_noisy(60, 3, NOISE["damping"](6)),
        {"000001": 3, "000010": 1, "000101": 1, "000111": 1, "001001": 1, "001011": 1, "001100": 2,
         "001101": 3, "010011": 1, "010100": 1, "010101": 1, "011000": 1, "011001": 4, "011010": 1,
         "011011": 2, "011100": 1, "011101": 6, "011110": 1, "011111": 1, "100001": 2, "100010": 2,
         "100011": 2, "100100": 1, "100101": 2, "100110": 1, "101000": 1, "101001": 3, "111000": 2,
         "111001": 2, "111010": 1, "111011": 1, "111100": 2, "111110": 2, "111111": 3},
    ),
    (
        lambda: heavy_circuit(50).simulate_and_sample_noisy(60, 5, HEAVY),
        {"000": 9, "001": 6, "010": 8, "011": 3, "100": 8, "101": 9, "110": 6, "111": 11},
    ),
]


@pytest.mark.parametrize("run, counts", PINNED)
def test_seeded_counts_keep_their_bits(run, counts):
    assert run() == counts


@pytest.mark.parametrize(
    "noise, error, message",
    [
        ([(0, [1.0] * 7)], ValueError, r"noise_ops\[0\]: kraus_flat must hold"),
        ([(3, flat(np.eye(2)))], ValueError, r"noise_ops\[0\]: qubit 3 is outside"),
        ([(0, flat(np.zeros((2, 2))))], ValueError, r"noise_ops\[0\]: the Kraus operators"),
        ([(0, "x")], TypeError, None),
    ],
)
def test_bad_noise_is_refused(noise, error, message):
    dag = ov.QuantumDAG(2, 0)
    dag.add_gate("h", [0], [])
    with pytest.raises(error, match=message):
        dag.simulate_and_sample_noisy(10, 1, noise)


KRAUS = np.stack([np.sqrt(0.5) * np.eye(2), np.sqrt(0.5) * Y])  # a phase-and-bit flip, complex


@pytest.mark.parametrize("call", ["simulate_dm_noisy", "simulate_and_sample_noisy"])
@pytest.mark.parametrize(
    "given, what",
    [
        (KRAUS.ravel(), "an array of dtype complex128"),
        (KRAUS.ravel().astype(np.complex64), "an array of dtype complex64"),
        (list(KRAUS.ravel()), "a complex value at index 0"),
        ([0.5**0.5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.5**0.5, 0.0, 1j], "a complex value at index 8"),
    ],
)
def test_complex_kraus_values_are_refused_with_the_expected_form(call, given, what):
    dag = ov.QuantumDAG(1, 0)
    dag.add_gate("h", [0], [])
    run = {
        "simulate_dm_noisy": lambda noise: dag.simulate_dm_noisy(noise),
        "simulate_and_sample_noisy": lambda noise: dag.simulate_and_sample_noisy(10, 1, noise),
    }[call]
    message = rf"^noise_ops\[1\]: kraus_flat must be real floats, .*\(re, im\); got {what} "
    with pytest.raises(TypeError, match=message):
        run([(0, flat(np.eye(2))), (0, given)])
    # The same operators as real floats, in an array or a list, keep working (and keep Y).
    real = KRAUS.ravel().view(float)
    from_array, from_list = run([(0, real)]), run([(0, [float(x) for x in real])])
    if call == "simulate_dm_noisy":
        np.testing.assert_array_equal(from_array, from_list)
        np.testing.assert_allclose(from_array, [0.5, 0, 0, 0.5], atol=1e-15)
    else:
        assert from_array == from_list


PEAK = textwrap.dedent(
    """
    import sys
    sys.path.insert(0, {here!r})
    from test_noisy_sampling import heavy_circuit, HEAVY

    def peak():
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))

    dag = heavy_circuit(200)
    dag.simulate_and_sample_noisy(10, 1, HEAVY)
    before = peak()
    counts = dag.simulate_and_sample_noisy({shots}, 2, HEAVY)
    print(sum(counts.values()), peak() - before)
    """
)


def test_memory_stays_bounded_under_heavy_noise():
    # About 370 branch events a shot: all shots' events at once took 5.4 KB a shot (216 MB
    # here); in chunks the walk's tables stay within tens of MB whatever the number of shots.
    shots = 40_000
    out = subprocess.run(
        [sys.executable, "-c", PEAK.format(here=os.path.dirname(__file__), shots=shots)],
        capture_output=True, text=True, timeout=120, check=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    ).stdout.split()
    assert int(out[0]) == shots
    assert int(out[1]) < 80 << 20, out


def test_a_branch_of_zero_norm_is_never_taken():
    # Damping with gamma = 1 on |0>: the jump operator annihilates the state and must not be drawn.
    dag = ov.QuantumDAG(1, 0)
    dag.add_gate("id", [0], [])
    assert dag.simulate_and_sample_noisy(1000, 5, [(0, damping(1.0))]) == {"0": 1000}
    dag.add_gate("x", [0], [])
    assert dag.simulate_and_sample_noisy(1000, 5, [(0, damping(1.0))]) == {"0": 1000}
