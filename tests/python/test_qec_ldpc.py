"""Quantum LDPC codes given by check matrices (bivariate bicycle, hypergraph products) and the
BP+OSD decoder."""

import itertools
import pickle

import numpy as np
import pytest

import _ov_core as ov
from children import stdout_per_thread_count
from test_qec_graphs import gf2_rank

GROSS = ((3, 0), (0, 1), (0, 2)), ((0, 3), (1, 0), (2, 0))
HAMMING = np.array(
    [[1, 0, 1, 0, 1, 0, 1], [0, 1, 1, 0, 0, 1, 1], [0, 0, 0, 1, 1, 1, 1]], dtype=np.uint8
)
REP3 = np.array([[1, 1, 0], [0, 1, 1]], dtype=np.uint8)


def check_logicals(code):
    """The CSS logicals: commute with the other basis's checks, are not checks, pair one to one."""
    hx, hz = code.check_matrix("X"), code.check_matrix("Z")
    lx, lz = code.logicals("X"), code.logicals("Z")
    k = code.n_logical()
    assert lx.shape == lz.shape == (k, code.n_data())
    assert not (lx.astype(int) @ hz.T % 2).any()
    assert not (lz.astype(int) @ hx.T % 2).any()
    np.testing.assert_array_equal(lx.astype(int) @ lz.T % 2, np.eye(k, dtype=int))
    # Independent of each other and of their own basis's checks.
    assert gf2_rank(np.vstack([hx, lx])) == gf2_rank(hx) + k
    assert gf2_rank(np.vstack([hz, lz])) == gf2_rank(hz) + k


@pytest.mark.parametrize(
    "l, m, n, k",
    [(12, 6, 144, 12), (6, 6, 72, 12)],  # the gross code and the [[72, 12, 6]] code
)
def test_bivariate_bicycle_codes(l, m, n, k):
    code = ov.QECCode.bivariate_bicycle(l, m, *GROSS)
    assert (code.code_type(), code.n_data(), code.n_ancilla(), code.n_logical()) == (
        "bivariate_bicycle",
        n,
        n,
        k,
    )
    hx, hz = code.check_matrix("X"), code.check_matrix("Z")
    assert hx.shape == hz.shape == (n // 2, n)
    assert not (hx.astype(int) @ hz.T % 2).any()
    # Weight-six checks, every qubit in three checks of each kind.
    assert set(hx.sum(axis=1)) == set(hz.sum(axis=1)) == {6}
    assert set(hx.sum(axis=0)) == set(hz.sum(axis=0)) == {3}
    assert n - gf2_rank(hx) - gf2_rank(hz) == k
    check_logicals(code)


@pytest.mark.parametrize(
    "h1, h2",
    [(REP3, REP3), (HAMMING, HAMMING), (REP3, HAMMING), (HAMMING.T, REP3)],
)
def test_hypergraph_products_have_the_textbook_sizes(h1, h2):
    code = ov.QECCode.hypergraph_product(h1, h2)
    (r1, n1), (r2, n2) = h1.shape, h2.shape
    k1, k2 = n1 - gf2_rank(h1), n2 - gf2_rank(h2)
    k1t, k2t = r1 - gf2_rank(h1), r2 - gf2_rank(h2)
    assert code.n_data() == n1 * n2 + r1 * r2
    assert code.n_logical() == k1 * k2 + k1t * k2t
    assert code.check_matrix("X").shape == (r1 * n2, code.n_data())
    check_logicals(code)


def test_codes_from_check_matrices_and_their_refusals():
    steane = ov.QECCode.steane()
    code = ov.QECCode.from_check_matrices(steane.check_matrix("X"), steane.check_matrix("Z"))
    assert (code.code_type(), code.n_data(), code.n_ancilla(), code.n_logical()) == ("css", 7, 6, 1)
    check_logicals(code)
    # Zero rows are kept as given.
    hz = np.vstack([HAMMING, np.zeros((1, 7), np.uint8)])
    assert ov.QECCode.from_check_matrices(HAMMING, hz).check_matrix("Z").shape == (4, 7)
    # The layouts' codes count their logicals the same way.
    for built in [ov.QECCode.surface(5), ov.QECCode.repetition(4), steane]:
        assert built.n_logical() == 1
    bad = HAMMING.copy()
    bad[2, 0] ^= 1
    with pytest.raises(ValueError, match="do not commute: X check 0 and Z check 2"):
        ov.QECCode.from_check_matrices(HAMMING, bad)
    with pytest.raises(ValueError, match="columns"):
        ov.QECCode.from_check_matrices(HAMMING, REP3)
    with pytest.raises(ValueError, match=r"hx entry \(0, 1\) is 2"):
        ov.QECCode.from_check_matrices(np.array([[1, 2]], np.uint8), np.zeros((0, 2), np.uint8))
    with pytest.raises(ValueError, match="at least 1"):
        ov.QECCode.bivariate_bicycle(0, 6, *GROSS)
    with pytest.raises(TypeError):
        ov.QECCode.bivariate_bicycle(12, 6, [[3, 0]], [(0, 3)])


def test_css_codes_pickle_with_their_matrices():
    for code in [
        ov.QECCode.bivariate_bicycle(6, 6, *GROSS),
        ov.QECCode.hypergraph_product(HAMMING, REP3),
    ]:
        back = pickle.loads(pickle.dumps(code))
        assert repr(back) == repr(code)
        for basis in "XZ":
            np.testing.assert_array_equal(back.check_matrix(basis), code.check_matrix(basis))
            np.testing.assert_array_equal(back.logicals(basis), code.logicals(basis))


# ---- BP+OSD ----

GROSS_CODE = ov.QECCode.bivariate_bicycle(12, 6, *GROSS)


def syndromes_of(h, errors):
    return (errors.astype(np.int64) @ h.T.astype(np.int64) % 2).astype(np.uint8)


def random_errors(n, p, shots, seed):
    return (np.random.default_rng(seed).random((shots, n)) < p).astype(np.uint8)


@pytest.mark.parametrize("method", ["min_sum", "product_sum"])
@pytest.mark.parametrize("osd_method", ["osd_cs", "osd_e", "osd_0"])
def test_decoded_errors_reproduce_their_syndromes(method, osd_method):
    h = GROSS_CODE.check_matrix("Z")
    errors = random_errors(144, 0.06, 300, seed=5)
    syndromes = syndromes_of(h, errors)
    decoder = ov.BPOSDDecoder(h, 0.06, method=method, osd_method=osd_method, max_iter=20)
    got = decoder.decode_batch(syndromes)
    assert got.shape == errors.shape and got.dtype == np.uint8
    np.testing.assert_array_equal(syndromes_of(h, got), syndromes)
    # One shot at a time gives the same answers as the batch.
    for row in [0, 7, 123]:
        np.testing.assert_array_equal(decoder.decode(syndromes[row]), got[row])
    # At this noise most shots are corrected up to a stabilizer: the residual X error commutes
    # with the Z logicals.
    logical = GROSS_CODE.logicals("Z")
    assert (syndromes_of(logical, got ^ errors).any(axis=1)).mean() < 0.2


def brute_force_costs(h, costs):
    """The least cost of an error for each syndrome (as an integer), over all 2^n errors."""
    n = h.shape[1]
    best = {}
    for bits in itertools.product([0, 1], repeat=n):
        e = np.array(bits, dtype=np.uint8)
        key = syndromes_of(h, e[None])[0].tobytes()
        c = float(costs @ e)
        best[key] = min(best.get(key, np.inf), c)
    return best


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_exhaustive_osd_finds_the_least_cost_error(seed):
    rng = np.random.default_rng(seed)
    h = (rng.random((6, 11)) < 0.4).astype(np.uint8)
    h[0] ^= h[1]  # a dependent row when it was not already
    for priors in [np.full(11, 0.1), rng.uniform(0.01, 0.3, size=11)]:
        costs = np.log((1 - priors) / priors)
        best = brute_force_costs(h, costs)
        # No BP: OSD alone, its order past n - rank (clamped), so every solution is seen.
        osd = ov.BPOSDDecoder(h, priors, max_iter=0, osd_method="osd_e", osd_order=99)
        assert osd.osd_order() == 11 - gf2_rank(h)
        with_bp = ov.BPOSDDecoder(h, priors, max_iter=5, osd_method="osd_e", osd_order=99)
        for key, cost in best.items():
            s = np.frombuffer(key, dtype=np.uint8)
            e = osd.decode(s)
            np.testing.assert_array_equal(syndromes_of(h, e[None])[0], s)
            assert costs @ e == pytest.approx(cost)
            assert costs @ with_bp.decode(s) >= cost - 1e-9


def test_syndromes_outside_the_column_space_and_bad_arguments_are_refused():
    h = np.array([[1, 1, 0], [1, 1, 0], [0, 1, 1]], dtype=np.uint8)
    decoder = ov.BPOSDDecoder(h, [0.1, 0.2, 0.1])
    assert decoder.rank() == 2
    rows = np.array([[0, 0, 0], [1, 1, 1], [1, 0, 0]], dtype=np.uint8)
    with pytest.raises(ValueError, match="^row 2: syndrome is not in the column space"):
        decoder.decode_batch(rows)
    with pytest.raises(ValueError, match="^syndrome is not in the column space"):
        decoder.decode([0, 1, 0])
    np.testing.assert_array_equal(decoder.decode([1, 1, 1]), [0, 1, 0])
    cases = [
        (dict(check_matrix=h, priors=[0.1, 0.2]), "priors has 2 entries for 3 columns"),
        (dict(check_matrix=h, priors=0.0), "prior 0 of column 0"),
        (dict(check_matrix=h, priors=[0.1, 1.0, 0.1]), "prior 1 of column 1"),
        (dict(check_matrix=h * 2, priors=0.1), r"entry \(0, 0\) is 2"),
        (dict(check_matrix=h, priors=0.1, method="sum"), "method must be"),
        (dict(check_matrix=h, priors=0.1, osd_method="osd_w"), "osd_method must be"),
        (dict(check_matrix=h, priors=0.1, scaling=0.0), "scaling must be positive"),
        (dict(check_matrix=h, priors=[0.1, 1e-310, 0.1]), "prior 1e-310 of column 1 is too small"),
    ]
    for kwargs, message in cases:
        with pytest.raises(ValueError, match=message):
            ov.BPOSDDecoder(**kwargs)
    with pytest.raises(ValueError, match="3 checks"):
        decoder.decode([1, 0])
    with pytest.raises(ValueError, match="3 checks"):
        decoder.decode_batch(np.zeros((2, 4), np.uint8))


def test_any_osd_order_is_clamped():
    h = GROSS_CODE.check_matrix("Z")
    errors = random_errors(144, 0.08, 40, seed=9)
    syndromes = syndromes_of(h, errors)
    for method, order, used in [("osd_cs", 10**9, 144 - 66), ("osd_e", 2**40, 20), ("osd_0", 5, 0)]:
        decoder = ov.BPOSDDecoder(h, 0.08, osd_method=method, osd_order=order, max_iter=2)
        assert decoder.osd_order() == used
        if method != "osd_e":  # the exhaustive sweep at order 20 takes a while per shot
            np.testing.assert_array_equal(syndromes_of(h, decoder.decode_batch(syndromes)), syndromes)


def test_batches_are_the_same_on_one_and_two_threads():
    script = """
import hashlib, numpy as np, _ov_core as ov
code = ov.QECCode.bivariate_bicycle(12, 6, [(3, 0), (0, 1), (0, 2)], [(0, 3), (1, 0), (2, 0)])
h = code.check_matrix("Z")
e = (np.random.default_rng(3).random((2000, 144)) < 0.07).astype(np.int64)
s = (e @ h.T % 2).astype(np.uint8)
for method in ["min_sum", "product_sum"]:
    d = ov.BPOSDDecoder(h, 0.07, method=method)
    print(hashlib.sha256(d.decode_batch(s).tobytes()).hexdigest())
"""
    one, two = stdout_per_thread_count(script, [1, 2])
    assert one == two and len(one.split()) == 2


def test_the_first_bad_row_is_named_on_any_thread_count():
    # Bad rows in many batch tasks: the message names the first whichever task fails first.
    script = """
import numpy as np, _ov_core as ov
h = np.array([[1, 1, 0], [1, 1, 0], [0, 1, 1]], dtype=np.uint8)
rows = np.zeros((5000, 3), np.uint8)
rows[700::64] = [1, 0, 0]
try:
    ov.BPOSDDecoder(h, 0.1).decode_batch(rows)
except ValueError as e:
    print(str(e).split(":")[0])
"""
    assert stdout_per_thread_count(script, [1, 2]) == ["row 700\n"] * 2


def test_a_model_too_large_for_memory_is_refused_before_allocating():
    with pytest.raises(MemoryError, match="check index"):
        ov.BPOSDDecoder.from_dem("error(0.1) D4000000000")


# ---- detector error models with hyperedges ----


def code_capacity_dem(h, logicals, p):
    """One error per qubit: the checks it flips as detectors, the logicals it flips as observables."""
    lines = []
    for q in range(h.shape[1]):
        targets = [f"D{c}" for c in np.nonzero(h[:, q])[0]]
        targets += [f"L{k}" for k in np.nonzero(logicals[:, q])[0]]
        lines.append(f"error({p}) " + " ".join(targets))
    return "\n".join(lines)


def test_models_with_hyperedges_become_columns():
    text = "\n".join(
        [
            "error(0.1) D0 D1 D2 L0",
            "error(0.2) D0 D1 ^ D2 D3 L1",  # the parts together: one column
            "error(0.05) D3",
            "repeat 2 {",
            "  error(0.01) D0 D1 D2 D3 D4",
            "  shift_detectors 1",
            "}",
        ]
    )
    with pytest.raises(ValueError, match="3 detectors in one component"):
        ov.MatchingGraph.from_dem(text)
    decoder = ov.BPOSDDecoder.from_dem(text, osd_method="osd_e", osd_order=4)
    expected = np.array(
        [
            [1, 1, 0, 1, 0],
            [1, 1, 0, 1, 1],
            [1, 1, 0, 1, 1],
            [0, 1, 1, 1, 1],
            [0, 0, 0, 1, 1],
            [0, 0, 0, 0, 1],
        ],
        dtype=np.uint8,
    )
    np.testing.assert_array_equal(decoder.check_matrix(), expected)
    np.testing.assert_array_equal(decoder.observable_matrix(), [[1, 0, 0, 0, 0], [0, 1, 0, 0, 0]])
    assert decoder.priors() == [0.1, 0.2, 0.05, 0.01, 0.01]
    # D0 D1 D2 D3 fired: the likelier single error 1 rather than 0 and 2 together.
    error = decoder.decode([1, 1, 1, 1, 0, 0])
    np.testing.assert_array_equal(error, [0, 1, 0, 0, 0])
    np.testing.assert_array_equal(decoder.observable_flips(error), [0, 1])
    np.testing.assert_array_equal(decoder.observable_flips(np.stack([error, error ^ 1])), [[0, 1], [1, 0]])
    with pytest.raises(ValueError, match="from_dem"):
        ov.BPOSDDecoder(expected, 0.1).logical_error_rate(10)


def test_sampled_logical_error_rates_of_a_model():
    h, logicals = GROSS_CODE.check_matrix("Z"), GROSS_CODE.logicals("Z")
    decoder = ov.BPOSDDecoder.from_dem(code_capacity_dem(h, logicals, 0.05))
    np.testing.assert_array_equal(decoder.check_matrix(), h)
    np.testing.assert_array_equal(decoder.observable_matrix(), logicals)
    whole = decoder.logical_error_rate(10 * 256, seed=11)
    assert whole == decoder.logical_error_rate(10 * 256, seed=11)
    assert 0.01 < whole[0] / whole[1] < 0.08  # about 3% at this noise
    # Block ranges, out of order, add up to the whole run; a stop lands on the same shot.
    parts = [decoder.logical_error_rate(n * 256, seed=11, first_block=f) for f, n in [(6, 4), (0, 6)]]
    assert tuple(map(sum, zip(*parts))) == whole
    errors, shots = decoder.logical_error_rate(10 * 256, seed=11, max_errors=5)
    assert errors == 5 and shots < whole[1]
    assert decoder.logical_error_rate(shots, seed=11) == (5, shots)
    assert decoder.logical_error_rate(shots - 1, seed=11)[0] == 4
    with pytest.raises(ValueError, match="max_errors"):
        decoder.logical_error_rate(10, max_errors=0)
    script = f"""
import _ov_core as ov
text = {code_capacity_dem(h, logicals, 0.06)!r}
print(ov.BPOSDDecoder.from_dem(text, method="product_sum").logical_error_rate(3000, seed=2))
"""
    one, two = stdout_per_thread_count(script, [1, 2])
    assert one == two


def test_decoders_pickle_and_copy():
    import copy

    h, logicals = GROSS_CODE.check_matrix("Z"), GROSS_CODE.logicals("Z")
    syndromes = syndromes_of(h, random_errors(144, 0.07, 200, seed=4))
    priors = np.linspace(0.02, 0.09, 144)
    decoders = [
        ov.BPOSDDecoder(h, priors, method="product_sum", osd_method="osd_e", osd_order=5, max_iter=9),
        ov.BPOSDDecoder.from_dem(code_capacity_dem(h, logicals, 0.07), scaling=0.8),
    ]
    for decoder in decoders:
        for back in [pickle.loads(pickle.dumps(decoder)), copy.copy(decoder), copy.deepcopy(decoder)]:
            assert repr(back) == repr(decoder)
            assert back.priors() == decoder.priors()
            np.testing.assert_array_equal(back.observable_matrix(), decoder.observable_matrix())
            np.testing.assert_array_equal(back.decode_batch(syndromes), decoder.decode_batch(syndromes))
    assert pickle.loads(pickle.dumps(decoders[1])).logical_error_rate(512, seed=3) == decoders[
        1
    ].logical_error_rate(512, seed=3)
    restore, (payload,) = decoders[0].__reduce__()
    with pytest.raises(ValueError):
        restore(payload[:-9] + bytes(9))
