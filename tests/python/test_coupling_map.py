"""CouplingMap: generated shapes, presets, distances and the failure kinds."""

import random
from collections import deque

import pytest

import _ov_core as ov

CM = ov.CouplingMap
UNREACHABLE = 2**64 - 1


@pytest.mark.parametrize(
    "build, n_qubits, edges",
    [
        (lambda: CM.linear(5), 5, [(0, 1), (1, 2), (2, 3), (3, 4)]),
        (lambda: CM.linear(1), 1, []),
        (lambda: CM.linear(0), 0, []),
        (lambda: CM.grid(2, 3), 6, [(0, 1), (0, 3), (1, 2), (1, 4), (2, 5), (3, 4), (4, 5)]),
        (lambda: CM.grid(0, 4), 0, []),
        (lambda: CM.all_to_all(4), 4, [(0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3)]),
        (
            lambda: CM.heavy_hex(10),
            10,
            [(0, 1), (0, 4), (1, 2), (2, 3), (2, 6), (4, 5), (4, 8), (5, 6), (6, 7), (8, 9)],
        ),
        (lambda: CM.heavy_hex(1), 1, []),
        (lambda: CM.from_edges(4, [(0, 1), (1, 0), (2, 3)]), 4, [(0, 1), (2, 3)]),
        (lambda: CM.from_edges(3, [(2, 0), (2, 1), (0, 2)]), 3, [(0, 2), (1, 2)]),
        (lambda: CM.from_edges(2, [(1, 1)]), 2, []),
    ],
)
def test_shapes_edge_lists(build, n_qubits, edges):
    m = build()
    assert m.n_qubits() == n_qubits
    assert m.edges() == edges
    assert m.n_edges() == len(edges)
    assert repr(m) == f"CouplingMap(n_qubits={n_qubits}, n_edges={len(edges)})"


@pytest.mark.parametrize(
    "build, n_qubits, n_edges",
    [
        (lambda: CM.grid(3, 4), 12, 17),
        (CM.ibm_eagle, 127, 174),
        (lambda: CM.heavy_hex(127), 127, 174),
        (CM.ionq_forte, 36, 630),
        (lambda: CM.all_to_all(36), 36, 630),
    ],
)
def test_shape_and_preset_counts(build, n_qubits, n_edges):
    m = build()
    assert (m.n_qubits(), m.n_edges(), len(m.edges())) == (n_qubits, n_edges, n_edges)
    assert repr(m) == f"CouplingMap(n_qubits={n_qubits}, n_edges={n_edges})"


def bfs_distances(n, edges):
    adj = [set() for _ in range(n)]
    for a, b in edges:
        adj[a].add(b)
        adj[b].add(a)
    table = []
    for s in range(n):
        dist = [UNREACHABLE] * n
        dist[s] = 0
        queue = deque([s])
        while queue:
            u = queue.popleft()
            for w in adj[u]:
                if dist[w] == UNREACHABLE:
                    dist[w] = dist[u] + 1
                    queue.append(w)
        table.append(dist)
    return table


@pytest.mark.parametrize("seed", range(12))
def test_distances_match_an_independent_bfs(seed):
    rng = random.Random(seed)
    n = rng.randint(1, 30)
    # Odd seeds are sparse (several components), even seeds dense (one component, where the
    # search may stop early); self-loops and repeats are mixed in.
    n_pairs = rng.randint(0, n) if seed % 2 else rng.randint(n * n // 4, n * n)
    edges = [(rng.randrange(n), rng.randrange(n)) for _ in range(n_pairs)]
    m = CM.from_edges(n, edges)
    expected = bfs_distances(n, edges)
    assert [[m.distance(a, b) for b in range(n)] for a in range(n)] == expected
    adjacent = {(a, b) for a, b in edges} | {(b, a) for a, b in edges}
    for a in range(n):
        for b in range(n):
            assert m.is_connected(a, b) == (a == b or (a, b) in adjacent)


def test_queries_on_shapes():
    assert CM.linear(5).distance(0, 4) == 4
    assert CM.grid(3, 4).distance(0, 11) == 5
    assert CM.from_edges(4, [(0, 1), (2, 3)]).distance(0, 2) == UNREACHABLE


@pytest.mark.parametrize(
    "m, a, b, expected",
    [
        (CM.from_edges(2, [(1, 1)]), 1, 1, True),
        (CM.from_edges(2, [(1, 1)]), 7, 7, True),  # equal indices, even out of range
        (CM.linear(3), 0, 9, False),
        (CM.linear(3), 9, 0, False),
        (CM.linear(3), 0, 2, False),
        (CM.linear(3), 2, 1, True),
    ],
)
def test_is_connected(m, a, b, expected):
    assert m.is_connected(a, b) is expected


def test_distance_to_itself_is_zero_even_out_of_range():
    assert CM.linear(3).distance(5, 5) == 0


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: CM.heavy_hex(0), "division by zero"),
        (lambda: CM.from_edges(3, [(0, 1), (1, 3)]), "out of range"),
        (lambda: CM.linear(3).distance(0, 3), "out of range"),
        (lambda: CM.linear(3).distance(3, 0), "out of range"),
    ],
)
def test_preconditions_raise_the_internal_failure(call, message):
    with pytest.raises(BaseException, match=message) as info:
        call()
    assert not isinstance(info.value, Exception)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: CM(), TypeError),
        (lambda: CM.linear(-1), OverflowError),
        (lambda: CM.linear(2**64), OverflowError),
        (lambda: CM.linear("3"), TypeError),
        (lambda: CM.from_edges(3, [(0, 1, 2)]), ValueError),
        (lambda: CM.from_edges(3, [[0, 1]]), TypeError),
        (lambda: CM.from_edges(3, [(0, -1)]), OverflowError),
        (lambda: CM.linear(10**7), MemoryError),
        (lambda: CM.all_to_all(2**40), MemoryError),
        (lambda: CM.grid(2**40, 2**40), MemoryError),
    ],
)
def test_bad_arguments_raise_python_errors(call, error):
    with pytest.raises(error):
        call()


def test_no_constructor_message():
    with pytest.raises(TypeError, match="^No constructor defined for CouplingMap$"):
        CM()
