"""Pauli twirling: the flat-list functions, the DAG and gate-sequence methods."""

import _ov_core as ov
import numpy as np
import pytest
from seeded import reference_u64s, uniform

# Pauli codes 0 = I, 1 = X, 2 = Z, 3 = Y; rows (before q0, before q1, after q0, after q1).
CX_ROWS = [
    (0, 0, 0, 0), (0, 1, 0, 1), (0, 2, 2, 2), (0, 3, 2, 3), (1, 0, 1, 1), (1, 1, 1, 0),
    (1, 3, 3, 2), (2, 0, 2, 0), (2, 1, 2, 1), (2, 2, 0, 2), (2, 3, 0, 3), (3, 0, 3, 1),
    (3, 1, 3, 0), (3, 2, 1, 3),
]  # fmt: skip
CZ_ROWS = [
    (0, 0, 0, 0), (0, 1, 2, 1), (0, 2, 0, 2), (0, 3, 2, 3), (1, 0, 1, 2), (1, 1, 3, 3),
    (1, 2, 1, 0), (2, 0, 2, 0), (2, 1, 0, 1), (2, 2, 2, 2), (2, 3, 0, 3), (3, 0, 3, 2),
    (3, 2, 3, 0), (3, 3, 1, 1),
]  # fmt: skip
NAMES = {1: "X", 2: "Z", 3: "Y"}


def sandwich(row, record, pauli):
    q0, q1 = record[1][0], record[1][1]
    before = [pauli(NAMES[c], q) for c, q in ((row[0], q0), (row[1], q1)) if c]
    after = [pauli(NAMES[c], q) for c, q in ((row[2], q0), (row[3], q1)) if c]
    return before + [record] + after


def replay(records, seed, pauli):
    """The twirl written from its definition, drawing rows from the replayed stream."""
    stream = reference_u64s(seed)
    out = []
    for r in records:
        table = {"CX": CX_ROWS, "CNOT": CX_ROWS, "CZ": CZ_ROWS}.get(r[0].upper())
        if table is None or len(r[1]) != 2:
            out.append(r)
            continue
        out += sandwich(table[uniform(stream, 14)], r, pauli)
    return out


def random_pairs(rng, n):
    names = ["cx", "CX", "cnot", "cz", "h", "rz", "Cz"]
    gates = []
    for _ in range(n):
        a, b = (int(x) for x in rng.choice(5, 2, replace=False))
        gates.append((str(rng.choice(names)), [a, b] if rng.random() < 0.8 else [a]))
    return gates


@pytest.mark.parametrize("seed", [0, 1, 42, 2**64 - 1])
def test_flat_lists_replay_the_seeded_stream(seed):
    rng = np.random.default_rng(seed % 1000)
    gates = random_pairs(rng, 300)
    got = ov.pauli_twirl(gates, seed)
    assert got == replay(gates, seed, lambda n, q: (n, [q]))
    assert got == ov.pauli_twirl(gates, seed)  # same seed, same list
    # The records form keeps parameters on the twirled gate; the DAG method reads its records.
    dag = ov.QuantumDAG(5, 0)
    for name, qubits in gates:
        if len(qubits) == 2 and name.lower() in ("cx", "cnot", "cz"):
            dag.add_gate(name, qubits, [])
        elif name in ("h",):
            dag.add_gate("h", qubits[:1], [])
    records = dag.to_gate_records()
    assert dag.pauli_twirl_gates(seed) == replay(records, seed, lambda n, q: (n, [q], []))


def test_flat_list_edge_cases():
    assert ov.pauli_twirl([], 3) == []
    assert ov.pauli_twirl([("h", [0])], 3) == [("h", [0])]
    alone = ov.pauli_twirl([("cx", [0, 1])], 9)
    assert ov.pauli_twirl([("h", [0]), ("cx", [0, 1])], 9) == [("h", [0])] + alone
    assert ov.pauli_twirl([("cx", [0, 1, 2])], 9) == [("cx", [0, 1, 2])]
    twirled = ov.pauli_twirl([("cx", [0, 1]), ("CX", [0, 1])] * 20, 5)
    assert {"cx", "CX"} <= {name for name, _ in twirled}
    for bad in ([("cx", [-1, 0])], [("cx", 3)], [("cx",)], "cx"):
        with pytest.raises((TypeError, OverflowError, ValueError)):
            ov.pauli_twirl(bad, 1)
    with pytest.raises(OverflowError):
        ov.pauli_twirl([], -1)
    with pytest.raises(TypeError):
        ov.pauli_twirl([])


def circuit_unitary(records, n):
    seq = ov.GateSequence(n, 0)
    seq.extend([(name, qubits, params) for name, qubits, params in records])
    return seq.to_dag().to_unitary()


def same_up_to_phase(a, b):
    k = np.argmax(np.abs(b))
    phase = a.flat[k] / b.flat[k]
    return np.allclose(a, phase * b, atol=1e-10) and abs(abs(phase) - 1) < 1e-10


def test_twirled_circuits_keep_their_unitary():
    rng = np.random.default_rng(3)
    dag = ov.QuantumDAG(3, 0)
    for _ in range(40):
        a, b = (int(x) for x in rng.choice(3, 2, replace=False))
        kind = rng.choice(["cx", "cz", "rx"])
        if kind == "rx":
            dag.add_gate("rx", [a], [float(rng.uniform(-3, 3))])
        else:
            dag.add_gate(str(kind), [a, b], [])
    for seed in range(5):
        twirled = dag.pauli_twirl_gates(seed)
        assert same_up_to_phase(circuit_unitary(twirled, 3), dag.to_unitary())


class Gate:
    def __init__(self, name, qubits, params):
        self.name, self.qubits, self.params = name, qubits, params


class Circuit:
    def __init__(self, gates):
        self._gates = gates


def test_twirl_circuit_reads_gate_attributes():
    gates = [Gate("h", [0], []), Gate("cx", [0, 1], []), Gate("rz", [1], [0.5])]
    got = ov.pauli_twirl_circuit(Circuit(gates), 11)
    records = [("H", [0], []), ("CX", [0, 1], []), ("RZ", [1], [0.5])]
    assert got == replay(records, 11, lambda n, q: (n, [q], []))

    class Named:
        def __str__(self):
            return "cz"

    assert ov.pauli_twirl_circuit(Circuit([Gate(Named(), [0], [])]), 1) == [("CZ", [0], [])]


@pytest.mark.parametrize(
    "gate, error",
    [
        (Gate("cx", [0, "1"], []), TypeError),
        (Gate("cx", [0, -1], []), OverflowError),
        (Gate("cx", [0, 1.5], []), TypeError),
        (Gate("rz", [0], ["half"]), TypeError),
        (Gate("cx", (0, 1), []), TypeError),
        (Gate("cx", [0, 1], None), TypeError),
    ],
)
def test_twirl_circuit_refuses_bad_records(gate, error):
    with pytest.raises(error):
        ov.pauli_twirl_circuit(Circuit([gate]), 1)


def test_twirl_circuit_needs_a_list_of_gates():
    with pytest.raises(TypeError):
        ov.pauli_twirl_circuit(Circuit(tuple()), 1)
    with pytest.raises(AttributeError):
        ov.pauli_twirl_circuit(object(), 1)
    with pytest.raises(AttributeError):
        ov.pauli_twirl_circuit(Circuit([object()]), 1)


def xorshift_replay(records, seed):
    s = 1 if seed == 25214903917 else seed ^ 25214903917
    out = []
    for name, qubits, params in records:
        table = {"CX": CX_ROWS, "CNOT": CX_ROWS, "CZ": CZ_ROWS}.get(name)
        if table is None or len(qubits) != 2:
            out.append((name, qubits, params))
            continue
        s ^= (s << 13) & (2**64 - 1)
        s ^= s >> 7
        s ^= (s << 17) & (2**64 - 1)
        out += sandwich(table[s % 14], (name, qubits, params), lambda n, q: (n, [q], []))
    return out


@pytest.mark.parametrize("seed", [0, 7, 25214903917, 1, 2**64 - 1])
def test_gate_sequence_twirl_replays_xorshift(seed):
    seq = ov.GateSequence(4, 2)
    seq.extend([("CX", [0, 1], []), ("cx", [1, 2], []), ("CZ", [2, 3], []), ("CNOT", [3, 0], [])])
    seq.extend([("RZ", [0], [0.25]), ("CX", [0, 1, 2], []), ("CZ", [1, 0], [])] * 10)
    before = seq.to_gate_records()
    twirled = seq.pauli_twirl(seed)
    assert seq.to_gate_records() == before  # the receiver is unchanged
    assert (twirled.n_qubits(), twirled.n_cbits()) == (4, 2)
    assert twirled.to_gate_records() == xorshift_replay(before, seed)
    if seed == 25214903917:
        assert twirled.to_gate_records() == seq.pauli_twirl(25214903917 ^ 1).to_gate_records()


def test_gate_sequence_twirl_keeps_unitary_matrices():
    rng = np.random.default_rng(4)
    q, _ = np.linalg.qr(rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4)))
    seq = ov.GateSequence(3, 0)
    for _ in range(5):
        seq.add_gate("cx", [0, 1], [])
        seq.add_unitary([1, 2], np.ascontiguousarray(q))
        seq.add_gate("cz", [2, 0], [])
    twirled = seq.pauli_twirl(8)
    assert len(twirled) > len(seq)
    assert same_up_to_phase(twirled.to_dag().to_unitary(), seq.to_dag().to_unitary())
