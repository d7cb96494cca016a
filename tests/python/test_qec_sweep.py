"""Logical-error-rate sweeps spread over processes: the native block ranges they are built on,
and the arranger in examples/qec_sweep.py."""

import _ov_core as ov
import pytest

CIRCUIT_GRAPH = ov.MatchingGraph.from_code_circuit(
    ov.QECCode.surface(3), "Z", 3, 0.01, 0.01, 0.01, 0.01
)


# Recorded from the whole-run form before block ranges existed: those counts are seeded
# results users rely on, so any change to them must be deliberate.
@pytest.mark.parametrize(
    "method, expected",
    [
        ("union_find", [(217, 3000), (67, 1000), (40, 634), (9, 257)]),
        ("matching", [(215, 3000), (67, 1000), (40, 593), (9, 257)]),
    ],
)
def test_whole_run_counts_are_unchanged(method, expected):
    decoder = ov.GraphDecoder(CIRCUIT_GRAPH, method)
    calls = [(3000, None), (1000, None), (3000, 40), (257, None)]
    got = [decoder.logical_error_rate(s, seed=7, max_errors=m) for s, m in calls]
    assert got == expected


@pytest.mark.parametrize("method", ["union_find", "matching"])
def test_block_ranges_add_up_to_the_whole_run(method):
    decoder = ov.GraphDecoder(CIRCUIT_GRAPH, method)
    whole = decoder.logical_error_rate(12 * 256, seed=7)
    # Uneven ranges, out of order, as workers would take them.
    parts = [(5, 4), (0, 3), (9, 3), (3, 2)]
    got = [decoder.logical_error_rate(n * 256, seed=7, first_block=f) for f, n in parts]
    assert sum(e for e, _ in got) == whole[0] > 0
    assert sum(s for _, s in got) == whole[1]
    # A range is the same slice of the stream as the whole run's: stopping inside it.
    errors_before = decoder.logical_error_rate(5 * 256, seed=7)[0]
    stop = decoder.logical_error_rate(12 * 256, seed=7, max_errors=errors_before + 3)
    tail = decoder.logical_error_rate(7 * 256, seed=7, max_errors=3, first_block=5)
    assert tail == (3, stop[1] - 5 * 256)


def test_block_ranges_that_would_wrap_the_streams_are_refused():
    decoder = ov.GraphDecoder(CIRCUIT_GRAPH)
    last = 2**64 - 1
    assert decoder.logical_error_rate(256, seed=1, first_block=last - 1)[1] == 256
    with pytest.raises(ValueError, match="first_block"):
        decoder.logical_error_rate(257, seed=1, first_block=last - 1)
    with pytest.raises(OverflowError):
        decoder.logical_error_rate(1, seed=1, first_block=-1)
