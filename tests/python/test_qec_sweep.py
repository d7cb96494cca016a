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
