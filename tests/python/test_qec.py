"""QECCode layouts and the two chain decoders."""

import inspect
import itertools
import random

import pytest

import _ov_core as ov

DECODERS = [ov.MWPMDecoder, ov.UnionFindDecoder]


def internal_failure(message):
    return pytest.raises(BaseException, match=f"^{message}$")


@pytest.mark.parametrize(
    "build, sizes, text",
    [
        (lambda: ov.QECCode.repetition(3), ("repetition", 3, 2, 3, 5), None),
        (lambda: ov.QECCode.repetition(9), ("repetition", 9, 8, 9, 17), None),
        (ov.QECCode.steane, ("steane", 7, 6, 3, 13), None),
        (lambda: ov.QECCode.surface(3), ("surface", 9, 8, 3, 17), None),
        (lambda: ov.QECCode.surface(5), ("surface", 25, 24, 5, 49), None),
        (lambda: ov.QECCode.surface(7), ("surface", 49, 48, 7, 97), None),
    ],
)
def test_code_sizes_and_repr(build, sizes, text):
    code = build()
    kind, n_data, n_ancilla, distance, total = sizes
    got = (code.code_type(), code.n_data(), code.n_ancilla(), code.distance(), code.total_qubits())
    assert got == sizes
    assert repr(code) == (
        f"QECCode(type='{kind}', n_data={n_data}, n_ancilla={n_ancilla}, distance={distance})"
    )
    checks = code.stabilizers()
    assert len(checks) == n_ancilla
    # Ancillas are numbered after the data qubits in creation order.
    assert [a for _, a in checks] == list(range(n_data, n_data + n_ancilla))
    assert all(0 <= q < n_data for terms, _ in checks for q, _ in terms)


def test_repetition_and_steane_checks():
    assert ov.QECCode.repetition(4).stabilizers() == [
        ([(0, "Z"), (1, "Z")], 4),
        ([(1, "Z"), (2, "Z")], 5),
        ([(2, "Z"), (3, "Z")], 6),
    ]
    supports = [[0, 1, 2, 3], [0, 1, 4, 5], [0, 2, 4, 6]]
    expected = [
        ([(q, p) for q in s], 7 + i) for i, (p, s) in enumerate(itertools.product("XZ", supports))
    ]
    assert ov.QECCode.steane().stabilizers() == expected


def split_surface(d):
    checks = ov.QECCode.surface(d).stabilizers()
    faces = [c for c in checks if len(c[0]) == 4]
    boundary = [tuple(q for q, _ in terms) for terms, _ in checks if len(terms) == 2]
    x_faces = [terms for terms, _ in faces if terms[0][1] == "X"]
    z_faces = [terms for terms, _ in faces if terms[0][1] == "Z"]
    return checks, x_faces, z_faces, boundary


@pytest.mark.parametrize(
    "d, n_x, n_z, boundary",
    [
        (3, 2, 2, [(0, 1), (7, 8), (3, 6), (2, 5)]),
        (5, 8, 8, [(0, 1), (2, 3), (21, 22), (23, 24), (5, 10), (15, 20), (4, 9), (14, 19)]),
    ],
)
def test_surface_tables(d, n_x, n_z, boundary):
    checks, x_faces, z_faces, got_boundary = split_surface(d)
    assert (len(x_faces), len(z_faces), got_boundary) == (n_x, n_z, boundary)
    # Creation order: X faces, Z faces, the Z checks of the top and bottom edges, then the X
    # checks of the left and right edges.
    kinds = [terms[0][1] + ("f" if len(terms) == 4 else "b") for terms, _ in checks]
    assert kinds == ["Xf"] * n_x + ["Zf"] * n_z + ["Zb"] * (d - 1) + ["Xb"] * (d - 1)
    for terms in x_faces + z_faces:
        q = terms[0][0]
        assert [t[0] for t in terms] == [q, q + 1, q + d, q + d + 1]
        assert len({p for _, p in terms}) == 1


def test_surface_d3_faces():
    _, x_faces, z_faces, _ = split_surface(3)
    assert [[q for q, _ in t] for t in x_faces] == [[0, 1, 3, 4], [4, 5, 7, 8]]
    assert [[q for q, _ in t] for t in z_faces] == [[1, 2, 4, 5], [3, 4, 6, 7]]


# Every kind of code, at the sizes the tests of codes and of matching graphs both run over.
CODES = [
    ov.QECCode.repetition(5),
    ov.QECCode.steane(),
    ov.QECCode.surface(3),
    ov.QECCode.surface(5),
    ov.QECCode.surface(7),
]


def gf2_rank(rows):
    rows, rank = [int("".join(map(str, r)), 2) for r in rows], 0
    while rows:
        pivot = max(rows)
        if pivot == 0:
            break
        rows.remove(pivot)
        top = pivot.bit_length() - 1
        rows = [r ^ pivot if (r >> top) & 1 else r for r in rows]
        rank += 1
    return rank


def check_rows(code, kind):
    n = code.n_data()
    return [
        [int(q in {t for t, _ in terms}) for q in range(n)]
        for terms, _ in code.stabilizers()
        if terms[0][1] == kind
    ]


@pytest.mark.parametrize("d", [3, 5, 7])
def test_surface_code_encodes_one_logical_qubit(d):
    code = ov.QECCode.surface(d)
    xs, zs = check_rows(code, "X"), check_rows(code, "Z")
    assert d * d - gf2_rank(xs) - gf2_rank(zs) == 1


@pytest.mark.parametrize("d", [3, 5])
def test_surface_code_has_no_logical_below_distance(d):
    code = ov.QECCode.surface(d)
    n = d * d
    for detect, group in (("Z", "X"), ("X", "Z")):  # X errors seen by Z checks, and back
        checks, stabilizers = check_rows(code, detect), check_rows(code, group)
        base = gf2_rank(stabilizers)
        for weight in range(1, d):
            for support in itertools.combinations(range(n), weight):
                error = [int(q in support) for q in range(n)]
                if any(sum(a & b for a, b in zip(c, error)) % 2 for c in checks):
                    continue  # detected
                assert gf2_rank(stabilizers + [error]) == base, (detect, support)


@pytest.mark.parametrize("code", CODES, ids=repr)
def test_x_and_z_checks_commute(code):
    checks = code.stabilizers()
    xs = [{q for q, p in terms} for terms, _ in checks if terms[0][1] == "X"]
    zs = [{q for q, p in terms} for terms, _ in checks if terms[0][1] == "Z"]
    assert all(len(x & z) % 2 == 0 for x in xs for z in zs)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: ov.QECCode.surface(4), "Distance must be odd >= 3"),
        (lambda: ov.QECCode.surface(1), "Distance must be odd >= 3"),
        (lambda: ov.QECCode.surface(0), "Distance must be odd >= 3"),
        (lambda: ov.QECCode.repetition(2), r"Repetition code needs n >= 3"),
        (lambda: ov.QECCode.repetition(0), r"Repetition code needs n >= 3"),
    ],
)
def test_codes_below_minimum_size(call, message):
    with internal_failure(message) as info:
        call()
    assert not isinstance(info.value, Exception)


@pytest.mark.parametrize(
    "call, error",
    [
        (ov.QECCode, TypeError),
        (lambda: ov.QECCode.repetition(-3), OverflowError),
        (lambda: ov.QECCode.repetition(2**62), MemoryError),
        (lambda: ov.QECCode.surface(2**33 + 1), MemoryError),
        (lambda: ov.MWPMDecoder.for_repetition(2**62), MemoryError),
        (lambda: ov.MWPMDecoder(3, [[0, -1]]), OverflowError),
        (lambda: ov.MWPMDecoder(3, "ab"), TypeError),
        (lambda: ov.UnionFindDecoder.for_repetition(5).decode([0, 256]), OverflowError),
        (lambda: ov.UnionFindDecoder.for_repetition(5).decode("0101"), TypeError),
    ],
)
def test_bad_arguments(call, error):
    with pytest.raises(error):
        call()


# ---- decoders ----


def repetition_syndrome(n, flipped):
    """Checks of repetition(n) fired by flipping the given data qubits (with repeats)."""
    parity = [0] * n
    for q in flipped:
        parity[q] ^= 1
    return [parity[s] ^ parity[s + 1] for s in range(n - 1)]


def assert_reproduces(decoder_type, n, syndrome):
    corrections = decoder_type.for_repetition(n).decode(bytes(syndrome))
    assert all(kind == "X" for _, kind in corrections)
    assert repetition_syndrome(n, [q for q, _ in corrections]) == list(syndrome)
    return corrections


@pytest.mark.parametrize("decoder_type", DECODERS)
def test_single_flips_on_repetition7_are_corrected_exactly(decoder_type):
    for k in range(7):
        assert assert_reproduces(decoder_type, 7, repetition_syndrome(7, [k])) == [(k, "X")]


@pytest.mark.parametrize("decoder_type", DECODERS)
def test_double_flips_on_repetition7_reproduce_the_syndrome(decoder_type):
    for pair in itertools.combinations(range(7), 2):
        assert_reproduces(decoder_type, 7, repetition_syndrome(7, pair))


@pytest.mark.parametrize("decoder_type", DECODERS)
@pytest.mark.parametrize("n", [3, 4, 11, 25])
def test_random_syndromes_are_reproduced(decoder_type, n):
    rng = random.Random(n)
    for _ in range(300):
        assert_reproduces(decoder_type, n, [int(rng.random() < 0.4) for _ in range(n - 1)])


@pytest.mark.parametrize(
    "decoder_type, syndrome, expected",
    [
        (ov.MWPMDecoder, [0, 0, 0, 0], []),
        (ov.UnionFindDecoder, [0, 0, 0, 0], []),
        # One pair (1, 3): the data qubits between the two checks.
        (ov.MWPMDecoder, [0, 1, 0, 1], [(2, "X"), (3, "X")]),
        # A lone defect goes to the nearer end; a tie goes to the left end.
        (ov.MWPMDecoder, [1, 0, 0, 0], [(0, "X")]),
        (ov.MWPMDecoder, [0, 0, 0, 1], [(4, "X")]),
        (ov.MWPMDecoder, [0, 1, 0, 0], [(0, "X"), (1, "X")]),
        (ov.MWPMDecoder, [0, 0, 1, 0], [(3, "X"), (4, "X")]),
        (ov.UnionFindDecoder, [0, 1, 0, 0], [(0, "X"), (1, "X")]),
        # (0, 1) is paired first (leftmost of the tied pairs); 2 goes to the right end.
        (ov.MWPMDecoder, [1, 1, 1, 0], [(1, "X"), (3, "X"), (4, "X")]),
        # Clusters {0, 1} and {3}, in order of their first defect.
        (ov.UnionFindDecoder, [1, 1, 0, 1], [(1, "X"), (4, "X")]),
        # A syndrome longer than the map: checks 4 and 5 name no data qubit.
        (ov.MWPMDecoder, [0, 0, 0, 0, 1, 1], []),
        (ov.UnionFindDecoder, [0, 0, 0, 0, 1, 1], []),
        (ov.MWPMDecoder, [0, 0, 0, 0, 1], []),
        (ov.UnionFindDecoder, [0, 0, 0, 0, 0, 7], []),
    ],
)
def test_decoder_cases_on_repetition5(decoder_type, syndrome, expected):
    assert decoder_type.for_repetition(5).decode(syndrome) == expected


@pytest.mark.parametrize(
    "syndrome, expected",
    [
        # Odd cluster near the left end: its first defect goes to the left end, the rest pair.
        ([1, 1, 1, 0, 0, 0], [(0, "X"), (2, "X")]),
        # Near the right end: the last defect goes right.
        ([0, 0, 0, 1, 1, 1], [(4, "X"), (6, "X")]),
        # An even cluster splits into consecutive pairs.
        ([0, 1, 1, 1, 1, 0], [(2, "X"), (4, "X")]),
    ],
)
def test_union_find_splits_large_clusters(syndrome, expected):
    assert ov.UnionFindDecoder.for_repetition(7).decode(syndrome) == expected


@pytest.mark.parametrize("decoder_type", DECODERS)
def test_syndrome_containers_and_custom_maps(decoder_type):
    d = decoder_type.for_repetition(5)
    expected = [(2, "X")]
    for syndrome in (
        [0, 1, 1, 0],
        (0, 1, 1, 0),
        b"\x00\x01\x01\x00",
        bytearray([0, 1, 1, 0]),
        [0, 255, 3, 0],
    ):
        assert d.decode(syndrome) == expected
    # A relabelled chain whose checks list their qubits right to left.
    custom = decoder_type(9, [[11, 10], [12, 11], [13, 12]])
    assert custom.decode([1, 1, 0]) == [(11, "X")]
    assert custom.decode([0, 0, 1]) == [(13, "X")]
    assert decoder_type(2, []).decode([1]) == []


def test_decoder_signatures():
    for t in DECODERS:
        assert str(inspect.signature(t)) == "(n_data, syndrome_qubit_map, exact=False)"
        assert list(inspect.signature(t.decode).parameters) == ["self", "syndrome"]
        assert list(inspect.signature(t.decode_batch).parameters) == ["self", "syndromes"]
        assert str(inspect.signature(t.for_repetition)) == "(n, exact=False)"


def flips_of(corrections, n):
    out = [0] * n
    for q, kind in corrections:
        assert kind == "X"
        out[q] ^= 1
    return out


@pytest.mark.parametrize("decoder_type", DECODERS)
def test_exact_decoding_has_minimum_weight_on_every_syndrome(decoder_type):
    n = 9
    decoder = decoder_type.for_repetition(n, exact=True)
    # The least weight of all 2^n corrections producing each syndrome, by brute force.
    least = {}
    for bits in itertools.product([0, 1], repeat=n):
        syndrome = tuple(bits[i] ^ bits[i + 1] for i in range(n - 1))
        least[syndrome] = min(least.get(syndrome, n + 1), sum(bits))
    for syndrome, weight in least.items():
        flips = flips_of(decoder.decode(list(syndrome)), n)
        assert tuple(flips[i] ^ flips[i + 1] for i in range(n - 1)) == syndrome
        assert sum(flips) == weight, syndrome
    greedy = decoder_type.for_repetition(n)
    assert any(sum(flips_of(greedy.decode(list(s)), n)) > w for s, w in least.items())


@pytest.mark.parametrize("exact", [False, True])
@pytest.mark.parametrize("decoder_type", DECODERS)
def test_decode_batch_equals_decode_row_by_row(decoder_type, exact):
    import numpy as np

    rng = np.random.default_rng(4)
    n = 15
    decoder = decoder_type.for_repetition(n, exact=exact)
    syndromes = (rng.random((700, n - 1)) < 0.2).astype(np.uint8)
    flips = decoder.decode_batch(syndromes)
    assert flips.shape == (700, n) and flips.dtype == np.uint8
    for row, got in zip(syndromes, flips):
        assert got.tolist() == flips_of(decoder.decode(row.tolist()), n)
    assert decoder.decode_batch(np.zeros((0, n - 1), dtype=np.uint8)).shape == (0, n)
    for bad, error in [
        (syndromes.astype(np.int64), TypeError),
        (syndromes[0], TypeError),
        (syndromes[:, ::2], TypeError),
        (syndromes.tolist(), TypeError),
    ]:
        with pytest.raises(error):
            decoder.decode_batch(bad)
    outside = decoder_type(3, [[0, 5]])
    with pytest.raises(ValueError, match="names qubit 5"):
        outside.decode_batch(np.ones((2, 1), dtype=np.uint8))
