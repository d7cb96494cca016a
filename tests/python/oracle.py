"""Independent NumPy reference for circuits: dense gate matrices built from first principles
and whole-circuit operators assembled by explicit tensor products.

Conventions: qubit q is bit q of a basis index (LSB order); a k-qubit gate matrix has its first
listed qubit as the most significant bit of its index.
"""

import numpy as np

_I2 = np.eye(2, dtype=complex)
_X = np.array([[0, 1], [1, 0]], dtype=complex)
_Y = np.array([[0, -1j], [1j, 0]], dtype=complex)
_Z = np.diag([1, -1]).astype(complex)
_H = np.array([[1, 1], [1, -1]], dtype=complex) / np.sqrt(2)


def _rot(pauli, theta):
    return np.cos(theta / 2) * np.eye(pauli.shape[0]) - 1j * np.sin(theta / 2) * pauli


def _phase(lam):
    return np.diag([1, np.exp(1j * lam)])


def _controlled(u):
    d = u.shape[0]
    m = np.eye(2 * d, dtype=complex)
    m[d:, d:] = u
    return m


def _u3(theta, phi, lam):
    c, s = np.cos(theta / 2), np.sin(theta / 2)
    return np.array(
        [[c, -np.exp(1j * lam) * s], [np.exp(1j * phi) * s, np.exp(1j * (phi + lam)) * c]]
    )


def _permutation(perm):
    m = np.zeros((len(perm), len(perm)), dtype=complex)
    for src, dst in enumerate(perm):
        m[dst, src] = 1
    return m


_SX = np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]]) / 2

GATES = {
    "h": lambda: _H,
    "x": lambda: _X,
    "y": lambda: _Y,
    "z": lambda: _Z,
    "s": lambda: _phase(np.pi / 2),
    "sdg": lambda: _phase(-np.pi / 2),
    "t": lambda: _phase(np.pi / 4),
    "tdg": lambda: _phase(-np.pi / 4),
    "sx": lambda: _SX,
    "sxdg": lambda: _SX.conj().T,
    "id": lambda: _I2,
    "rx": lambda t: _rot(_X, t),
    "ry": lambda t: _rot(_Y, t),
    "rz": lambda t: _rot(_Z, t),
    "r1": _phase,
    "p": _phase,
    "u": _u3,
    "cx": lambda: _controlled(_X),
    "cz": lambda: _controlled(_Z),
    "cy": lambda: _controlled(_Y),
    "swap": lambda: _permutation([0, 2, 1, 3]),
    "iswap": lambda: np.array([[1, 0, 0, 0], [0, 0, 1j, 0], [0, 1j, 0, 0], [0, 0, 0, 1]]),
    "ecr": lambda: (np.kron(_X, _I2) - np.kron(_Y, _X)) / np.sqrt(2),
    "rzz": lambda t: _rot(np.kron(_Z, _Z), t),
    "rxx": lambda t: _rot(np.kron(_X, _X), t),
    "ryy": lambda t: _rot(np.kron(_Y, _Y), t),
    "crx": lambda t: _controlled(_rot(_X, t)),
    "crz": lambda t: _controlled(_rot(_Z, t)),
    "cp": lambda t: _controlled(_phase(t)),
    "ccx": lambda: _controlled(_controlled(_X)),
    "cswap": lambda: _controlled(_permutation([0, 2, 1, 3])),
}

# Gates that act as the identity on the state.
IDENTITY_GATES = {"measure", "reset", "barrier"}


def gate_matrix(name, params=()):
    """The matrix of a named gate (first listed qubit = most significant index bit)."""
    return np.asarray(GATES[name.lower()](*params), dtype=complex)


def embed(matrix, qubits, n):
    """The 2^n x 2^n operator of `matrix` acting on `qubits` (LSB order), built entry by entry."""
    k = len(qubits)
    dim = 1 << n
    full = np.zeros((dim, dim), dtype=complex)
    for col in range(dim):
        local_col = sum(((col >> q) & 1) << (k - 1 - m) for m, q in enumerate(qubits))
        for local_row in range(1 << k):
            row = col
            for m, q in enumerate(qubits):
                bit = (local_row >> (k - 1 - m)) & 1
                row = (row & ~(1 << q)) | (bit << q)
            full[row, col] += matrix[local_row, local_col]
    return full


def circuit_unitary(n, ops):
    """Unitary of a list of (name or matrix, qubits, params) applied in order."""
    u = np.eye(1 << n, dtype=complex)
    for name, qubits, params in ops:
        if isinstance(name, str) and name.lower() in IDENTITY_GATES:
            continue
        m = name if not isinstance(name, str) else gate_matrix(name, params)
        u = embed(m, list(qubits), n) @ u
    return u


def apply_to_state(state, matrix, qubits, n):
    """Applies `matrix` on `qubits` to a 2^n state by tensor contraction."""
    k = len(qubits)
    # Axis a of the reshaped state is qubit n-1-a (C order puts the top bit first).
    psi = state.reshape([2] * n)
    axes = [n - 1 - q for q in qubits]
    gate = matrix.reshape([2] * (2 * k))
    out = np.tensordot(gate, psi, axes=(list(range(k, 2 * k)), axes))
    # tensordot puts the gate's output axes first; move them back where the qubits live.
    return np.moveaxis(out, list(range(k)), axes).reshape(-1)


def statevector(n, ops):
    """Final state from |0...0> of a list of (name or matrix, qubits, params)."""
    state = np.zeros(1 << n, dtype=complex)
    state[0] = 1
    for name, qubits, params in ops:
        if isinstance(name, str) and name.lower() in IDENTITY_GATES:
            continue
        m = name if not isinstance(name, str) else gate_matrix(name, params)
        state = apply_to_state(state, m, list(qubits), n)
    return state


def random_unitary(dim, rng):
    """A Haar-random unitary from the QR decomposition of a complex Gaussian matrix."""
    z = (rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))) / np.sqrt(2)
    q, r = np.linalg.qr(z)
    return q * (np.diag(r) / np.abs(np.diag(r)))
