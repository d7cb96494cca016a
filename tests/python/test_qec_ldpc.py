"""Quantum LDPC codes given by check matrices (bivariate bicycle, hypergraph products) and the
BP+OSD decoder."""

import itertools
import pickle

import numpy as np
import pytest

import _ov_core as ov

GROSS = ((3, 0), (0, 1), (0, 2)), ((0, 3), (1, 0), (2, 0))
HAMMING = np.array(
    [[1, 0, 1, 0, 1, 0, 1], [0, 1, 1, 0, 0, 1, 1], [0, 0, 0, 1, 1, 1, 1]], dtype=np.uint8
)
REP3 = np.array([[1, 1, 0], [0, 1, 1]], dtype=np.uint8)


def rank2(m):
    """Rank over GF(2) by plain elimination on a copy (independent of the native code)."""
    m = np.array(m, dtype=np.uint8) % 2
    r = 0
    for c in range(m.shape[1]):
        rows = [i for i in range(r, m.shape[0]) if m[i, c]]
        if not rows:
            continue
        m[[r, rows[0]]] = m[[rows[0], r]]
        for i in range(m.shape[0]):
            if i != r and m[i, c]:
                m[i] ^= m[r]
        r += 1
    return r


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
    assert rank2(np.vstack([hx, lx])) == rank2(hx) + k
    assert rank2(np.vstack([hz, lz])) == rank2(hz) + k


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
    assert n - rank2(hx) - rank2(hz) == k
    check_logicals(code)


@pytest.mark.parametrize(
    "h1, h2",
    [(REP3, REP3), (HAMMING, HAMMING), (REP3, HAMMING), (HAMMING.T, REP3)],
)
def test_hypergraph_products_have_the_textbook_sizes(h1, h2):
    code = ov.QECCode.hypergraph_product(h1, h2)
    (r1, n1), (r2, n2) = h1.shape, h2.shape
    k1, k2 = n1 - rank2(h1), n2 - rank2(h2)
    k1t, k2t = r1 - rank2(h1), r2 - rank2(h2)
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
