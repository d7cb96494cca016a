"""The compiler benchmark set: standard circuits written here as gate lists, so that both sides
compile the same gates. Each circuit is a (name, n_qubits, gates) triple; a gate is
(name, qubits, params) with names every side knows (h, x, ry, rz, rx, cx, ccx, cswap, cp, rzz,
rxx, ryy, swap), or ("unitary", qubits, matrix) for Quantum Volume's random SU(4) blocks.

Families: ripple-carry adders (Toffolis), a Toffoli-ladder incrementer, QFT (with its final
SWAPs), GHZ and W-state preparation along a chain, Grover search with a Toffoli V-chain oracle,
QAOA MaxCut on random 3-regular graphs, first-order Trotter steps of the Heisenberg chain,
Quantum Volume and random circuits; 5 to 100 qubits.
"""

import math

import numpy as np


def adder(bits):
    """Cuccaro ripple-carry adder of two `bits`-bit registers: carry-in c, a_i, b_i, carry-out z.
    Inputs are prepared by X gates so the circuit does real work."""
    n = 2 * bits + 2
    c, z = 0, n - 1
    a = [1 + 2 * i for i in range(bits)]
    b = [2 + 2 * i for i in range(bits)]
    g = [("x", [q], []) for q in a[::2] + b[1::2]]

    def maj(x, y, w):
        g.extend([("cx", [w, y], []), ("cx", [w, x], []), ("ccx", [x, y, w], [])])

    def uma(x, y, w):
        g.extend([("ccx", [x, y, w], []), ("cx", [w, x], []), ("cx", [x, y], [])])

    maj(c, b[0], a[0])
    for i in range(1, bits):
        maj(a[i - 1], b[i], a[i])
    g.append(("cx", [a[-1], z], []))
    for i in range(bits - 1, 0, -1):
        uma(a[i - 1], b[i], a[i])
    uma(c, b[0], a[0])
    return f"adder {bits}-bit", n, g


def incrementer(k):
    """Adds one to a k-bit register with a Toffoli V-chain of k-2 ancillas per carry."""
    n = 2 * k - 2
    reg, anc = list(range(k)), list(range(k, n))
    g = [("h", [q], []) for q in reg]
    for top in range(k - 1, 0, -1):
        controls = reg[:top]
        if len(controls) == 1:
            g.append(("cx", [controls[0], reg[top]], []))
            continue
        chain = [("ccx", [controls[0], controls[1], anc[0]], [])]
        for i in range(2, len(controls)):
            chain.append(("ccx", [controls[i], anc[i - 2], anc[i - 1]], []))
        g.extend(chain)
        g.append(("cx", [anc[len(controls) - 2], reg[top]], []))
        g.extend(reversed(chain))
    g.append(("x", [reg[0]], []))
    return f"incrementer {k}", n, g


def qft(n):
    g = []
    for j in range(n - 1, -1, -1):
        g.append(("h", [j], []))
        for k in range(j - 1, -1, -1):
            g.append(("cp", [k, j], [math.pi / 2 ** (j - k)]))
    for q in range(n // 2):
        g.append(("swap", [q, n - 1 - q], []))
    return f"QFT {n}", n, g


def ghz(n):
    return f"GHZ {n}", n, [("h", [0], [])] + [("cx", [q, q + 1], []) for q in range(n - 1)]


def w_state(n):
    """W state along a chain: each step moves amplitude 1/(n-k) on with a controlled Ry
    (written as Ry and CX) and a CX back."""
    g = [("x", [0], [])]
    for k in range(n - 1):
        theta = 2 * math.acos(math.sqrt(1 / (n - k)))
        g += [
            ("ry", [k + 1], [theta / 2]),
            ("cx", [k, k + 1], []),
            ("ry", [k + 1], [-theta / 2]),
            ("cx", [k, k + 1], []),
            ("cx", [k + 1, k], []),
        ]
    return f"W-state {n}", n, g


def _mcz(controls, target, anc):
    """Multi-controlled Z with a V-chain of Toffolis on clean ancillas."""
    g = [("h", [target], [])]
    if len(controls) == 1:
        g.append(("cx", [controls[0], target], []))
    else:
        chain = [("ccx", [controls[0], controls[1], anc[0]], [])]
        for i in range(2, len(controls)):
            chain.append(("ccx", [controls[i], anc[i - 2], anc[i - 1]], []))
        g += chain + [("cx", [anc[len(controls) - 2], target], [])] + chain[::-1]
    g.append(("h", [target], []))
    return g


def grover(k, iterations=2, marked=None):
    n = 2 * k - 2
    data, anc = list(range(k)), list(range(k, n))
    marked = marked if marked is not None else (1 << k) - 3
    g = [("h", [q], []) for q in data]
    for _ in range(iterations):
        flips = [("x", [q], []) for q in data if not (marked >> q) & 1]
        g += flips + _mcz(data[:-1], data[-1], anc) + flips
        g += [("h", [q], []) for q in data] + [("x", [q], []) for q in data]
        g += _mcz(data[:-1], data[-1], anc)
        g += [("x", [q], []) for q in data] + [("h", [q], []) for q in data]
    return f"Grover {k}", n, g


def qaoa(n, layers=2, seed=11):
    rng = np.random.default_rng(seed)
    edges = _regular3(n, rng)
    g = [("h", [q], []) for q in range(n)]
    for _ in range(layers):
        gamma, beta = rng.uniform(0, math.pi, 2)
        g += [("rzz", [a, b], [float(gamma)]) for a, b in edges]
        g += [("rx", [q], [float(2 * beta)]) for q in range(n)]
    return f"QAOA {n}", n, g


def _regular3(n, rng):
    for _ in range(1000):
        stubs = rng.permutation(np.repeat(np.arange(n), 3))
        pairs = {tuple(sorted(map(int, stubs[i : i + 2]))) for i in range(0, len(stubs), 2)}
        if len(pairs) == 3 * n // 2 and all(a != b for a, b in pairs):
            return sorted(pairs)
    raise RuntimeError("no 3-regular graph found")


def trotter(n, steps=3, dt=0.1):
    """Heisenberg chain, first-order Trotter steps of exp(-i dt (XX + YY + ZZ + h Z))."""
    g = [("x", [q], []) for q in range(0, n, 2)]
    for _ in range(steps):
        for parity in (0, 1):
            for q in range(parity, n - 1, 2):
                g += [(p, [q, q + 1], [2 * dt]) for p in ("rxx", "ryy", "rzz")]
        g += [("rz", [q], [2 * dt * 0.5]) for q in range(n)]
    return f"Trotter {n}", n, g


def quantum_volume(n, seed=3):
    rng = np.random.default_rng(seed)
    g = []
    for _ in range(n):
        perm = rng.permutation(n)
        for i in range(n // 2):
            z = (rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4))) / math.sqrt(2)
            q, r = np.linalg.qr(z)
            u = q * (np.diagonal(r) / np.abs(np.diagonal(r)))
            g.append(("unitary", [int(perm[2 * i]), int(perm[2 * i + 1])], u))
    return f"QV {n}", n, g


def random_circuit(n, depth, seed):
    rng = np.random.default_rng(seed)
    one = ["h", "x", "rz", "rx", "ry"]
    g = []
    for _ in range(depth):
        order = rng.permutation(n)
        i = 0
        while i < n:
            if i + 1 < n and rng.random() < 0.5:
                g.append(("cx", [int(order[i]), int(order[i + 1])], []))
                i += 2
            else:
                name = one[rng.integers(len(one))]
                params = [float(rng.uniform(-math.pi, math.pi))] if name[0] == "r" else []
                g.append((name, [int(order[i])], params))
                i += 1
    return f"random {n}", n, g


def benchmark_set():
    return [
        adder(2),
        adder(4),
        adder(8),
        adder(16),
        incrementer(5),
        incrementer(8),
        qft(10),
        qft(20),
        qft(50),
        qft(100),
        ghz(20),
        ghz(50),
        ghz(100),
        w_state(10),
        w_state(27),
        w_state(50),
        grover(4),
        grover(5),
        grover(6),
        qaoa(10),
        qaoa(20),
        qaoa(50),
        trotter(10),
        trotter(26),
        trotter(50),
        trotter(100),
        quantum_volume(10),
        quantum_volume(20),
        random_circuit(20, 20, 5),
        random_circuit(60, 20, 6),
        random_circuit(100, 10, 7),
    ]

