"""Seeded routes and level 0-2 compiles whose outputs are pinned bit for bit: the cases, their
digests, and (run as a script) the recorder that rewrites fixtures/routing_digests.json.

Record only from a tree whose routes are known good: the fixture is what users already get.
Circuits come from a generator written here (not NumPy's), so they never move with a library.
"""

import hashlib
import json
import sys
from pathlib import Path

import _ov_core as ov

FIXTURE = Path(__file__).parent / "fixtures" / "routing_digests.json"
MASK = 2**64 - 1


class Stream:
    """splitmix64: a fixed stream of 64-bit draws from a seed."""

    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def below(self, m):
        return self.next() % m

    def pair(self, n):
        a = self.below(n)
        b = (a + 1 + self.below(n - 1)) % n
        return [a, b]

    def angle(self):
        return (self.below(2001) - 1000) / 137.0


def devices():
    ring = [(i, (i + 1) % 8) for i in range(8)]
    # A triangle with two tails and a self-loop, given in no particular order.
    custom = [(3, 5), (1, 2), (2, 0), (0, 1), (3, 4), (2, 3), (4, 4)]
    return {
        "line5": ov.CouplingMap.linear(5),
        "ring8": ov.CouplingMap.from_edges(8, ring),
        "grid3x3": ov.CouplingMap.grid(3, 3),
        "custom6": ov.CouplingMap.from_edges(6, custom),
        "all4": ov.CouplingMap.all_to_all(4),
        "eagle": ov.CouplingMap.ibm_eagle(),
        "hex300": ov.CouplingMap.heavy_hex(300),
        # Two separate lines of five.
        "two_lines": ov.CouplingMap.from_edges(10, [(i, i + 1) for i in range(9) if i != 4]),
        "line16": ov.CouplingMap.linear(16),
    }


# A circuit whose SWAP walk locks into a loop on a line of five (the release valve routes it).
LOCKING_PAIRS = [(3, 4), (4, 3), (2, 3), (2, 4), (1, 3), (4, 0), (0, 1), (4, 2), (4, 0), (1, 2),
                 (1, 2), (3, 1), (2, 1), (3, 4), (4, 0), (2, 0), (2, 1), (3, 0), (4, 2), (4, 2),
                 (4, 1), (0, 2), (2, 0), (1, 3), (1, 3), (4, 3)]


ONE = [("h", 0), ("x", 0), ("sx", 0), ("rx", 1), ("ry", 1), ("rz", 1), ("u", 3)]
TWO = [("cx", 0), ("cz", 0), ("swap", 0), ("rzz", 1), ("crx", 1), ("iswap", 0)]


def circuit(kind, n, count, seed):
    """`cx`: CX only. `mix`: one- and two-qubit gates with angles, measurements and barriers
    over several qubits (the router keeps their first qubit)."""
    s = Stream(seed)
    dag = ov.QuantumDAG(n, n)
    if kind == "lock":  # the locking circuit, once per group of five qubits
        for base in range(0, n - 4, 5):
            for a, b in LOCKING_PAIRS:
                dag.add_gate("cx", [base + a, base + b], [])
        return dag
    for _ in range(count):
        if kind == "cx":
            dag.add_gate("cx", s.pair(n), [])
            continue
        roll = s.below(20)
        if roll < 9:
            name, k = TWO[s.below(len(TWO))]
            dag.add_gate(name, s.pair(n), [s.angle() for _ in range(k)])
        elif roll < 17:
            name, k = ONE[s.below(len(ONE))]
            dag.add_gate(name, [s.below(n)], [s.angle() for _ in range(k)])
        elif roll < 19:
            q = s.below(n)
            dag.add_measure(q, s.below(n))
        else:
            first = s.below(n)
            dag.add_gate("barrier", [first] + [q for q in range(n) if q != first][: s.below(n)], [])
    return dag


def route_cases():
    """(id, device name, circuit kind, logical qubits, gate count, circuit seed, routing seed)."""
    cases = []
    sizes = {"line5": 5, "ring8": 8, "grid3x3": 9, "custom6": 6, "all4": 4, "eagle": 127}
    for name, n in sizes.items():
        counts = (300,) if name == "eagle" else (40, 120)
        for kind in ("cx", "mix"):
            for count in counts:
                widths = (n, 60) if name == "eagle" else (n, max(2, n - 2))
                for width in widths:
                    for seed in (0, 1, 5):
                        circuit_seed = 1000 * len(cases) + 17
                        cases.append((f"route-{name}-{kind}{count}-w{width}-s{seed}", name, kind,
                                      width, count, circuit_seed, seed))
    # Wide fronts with varied decays on a larger device, and walks that lock (released).
    # (The eagle and line16 circuits of seed 0 lock.)
    extra = [("hex300", "cx", 280, 1500, None, (0, 2)), ("hex300", "mix", 250, 1200, None, (1,)),
             ("eagle", "cx", 127, 6000, 0, (3,)), ("line16", "cx", 16, 2000, 0, (1, 3)),
             ("line5", "lock", 5, 0, 0, range(6)), ("two_lines", "lock", 10, 0, 0, (1,))]
    for name, kind, width, count, fixed_seed, seeds in extra:
        for seed in seeds:
            circuit_seed = 1000 * len(cases) + 17 if fixed_seed is None else fixed_seed
            cases.append((f"route-{name}-{kind}{count}-w{width}-s{seed}", name, kind, width, count,
                          circuit_seed, seed))
    return cases


BASES = {"none": [], "ibm": ["rz", "sx", "x", "cx"], "u": ["u", "cx"]}


def compile_cases():
    """(id, device name, circuit kind, logical qubits, gate count, circuit seed, level, basis,
    compiler seed)."""
    cases = []
    plan = [("line5", 5, 40), ("grid3x3", 7, 60), ("custom6", 6, 40), ("eagle", 20, 80)]
    for name, width, count in plan:
        for kind in ("cx", "mix"):
            for level in (0, 1, 2):
                for basis in BASES:
                    for seed in (0, 4):
                        circuit_seed = 7919 * len(cases) + 3
                        cases.append((f"compile-{name}-{kind}{count}-L{level}-{basis}-s{seed}",
                                      name, kind, width, count, circuit_seed, level, basis, seed))
    return cases


def digest_of(dag, *extra):
    h = hashlib.sha256()
    h.update(repr(dag.n_qubits()).encode())
    for name, qubits, params in dag.to_gate_records():
        h.update(repr((name, qubits, [float(p).hex() for p in params])).encode())
    h.update(repr(extra).encode())
    return h.hexdigest()[:32]


def route_digest(maps, case):
    _, name, kind, width, count, circuit_seed, seed = case
    dag = circuit(kind, width, count, circuit_seed)
    routed, initial, final, swaps = ov.Router(maps[name]).route_detailed(dag, seed)
    return digest_of(routed, initial, final, swaps)


def compile_digest(maps, case):
    _, name, kind, width, count, circuit_seed, level, basis, seed = case
    dag = circuit(kind, width, count, circuit_seed)
    device = maps[name]
    compiler = ov.Compiler("pinned", BASES[basis], device.n_qubits(), device.edges(), level,
                           seed=seed)
    out, initial, final = compiler.compile_detailed(dag)
    return digest_of(out, initial, final)


def record():
    maps = devices()
    table, refused = {}, []
    for case in route_cases():
        try:
            table[case[0]] = route_digest(maps, case)
        except RuntimeError as e:
            refused.append((case[0], str(e)))
    for case in compile_cases():
        try:
            table[case[0]] = compile_digest(maps, case)
        except RuntimeError as e:
            refused.append((case[0], str(e)))
    FIXTURE.write_text(json.dumps(table, indent=1, sort_keys=True) + "\n")
    print(f"{len(table)} digests written to {FIXTURE}; refused (not pinned): {len(refused)}")
    for case_id, message in refused:
        print(f"  {case_id}: {message}")


LEVEL3_FIXTURE = Path(__file__).parent / "fixtures" / "level3_digests.json"


def level3_cases():
    """Level-3 compiles, pinned so that refactoring the routing core cannot move them unseen:
    (id, device name, circuit kind, logical qubits, gate count, circuit seed, basis, seed)."""
    cases = []
    plan = [("line5", 5, 60), ("grid3x3", 9, 80), ("custom6", 5, 50), ("eagle", 40, 300),
            ("hex300", 120, 600)]
    for name, width, count in plan:
        for kind in ("cx", "mix"):
            for basis in ("ibm", "u"):
                for seed in (0, 4):
                    circuit_seed = 6151 * len(cases) + 11
                    cases.append((f"level3-{name}-{kind}{count}-{basis}-s{seed}", name, kind,
                                  width, count, circuit_seed, basis, seed))
    return cases


def level3_digest(maps, case):
    _, name, kind, width, count, circuit_seed, basis, seed = case
    dag = circuit(kind, width, count, circuit_seed)
    device = maps[name]
    compiler = ov.Compiler("pinned", BASES[basis], device.n_qubits(), device.edges(), 3,
                           seed=seed)
    out, initial, final = compiler.compile_detailed(dag)
    return digest_of(out, initial, final)


def record_level3():
    maps = devices()
    table = {case[0]: level3_digest(maps, case) for case in level3_cases()}
    LEVEL3_FIXTURE.write_text(json.dumps(table, indent=1, sort_keys=True) + "\n")
    print(f"{len(table)} digests written to {LEVEL3_FIXTURE}")


if __name__ == "__main__":
    sys.exit(record_level3() if "--level3" in sys.argv else record())
