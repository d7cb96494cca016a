"""The JSON circuit format: QuantumDAG.to_json and QuantumDAG.from_json."""

import json
import math
import random
import re

import numpy as np
import pytest
from _ov_core import Compiler, CouplingMap, GateSequence, QuantumDAG, Router
from circuits import NAMED_GATES


def entries(dag):
    return json.loads(dag.to_json())["instructions"]


def doc(instructions, n_qubits=3, n_cbits=2, **extra):
    return json.dumps(
        {"n_qubits": n_qubits, "n_cbits": n_cbits, "instructions": instructions, **extra}
    )


def wires(dag):
    """The circuit up to node numbering: per qubit, the operations on its wire in order."""
    out = {}
    floating = []
    for e in entries(dag):
        key = json.dumps(e, sort_keys=True)
        for q in e["qubits"]:
            out.setdefault(q, []).append(key)
        if not e["qubits"]:
            floating.append(key)
    return out, sorted(floating)


def test_bell_circuit_text_and_round_trip():
    dag = QuantumDAG(2, 2)
    dag.add_gate("h", [0], [])
    dag.add_gate("cx", [0, 1], [])
    dag.add_measure(1, 1)
    text = dag.to_json()
    assert text == (
        '{\n  "n_qubits": 2,\n  "n_cbits": 2,\n  "instructions": [\n'
        '    {\n      "op_type": "H",\n      "qubits": [\n        0\n      ],\n'
        '      "classical_bits": [],\n      "params": [],\n      "param_names": []\n    },\n'
        '    {\n      "op_type": "CNOT",\n      "qubits": [\n        0,\n        1\n      ],\n'
        '      "classical_bits": [],\n      "params": [],\n      "param_names": []\n    },\n'
        '    {\n      "op_type": "Measure",\n      "qubits": [\n        1\n      ],\n'
        '      "classical_bits": [\n        1\n      ],\n      "params": [],\n'
        '      "param_names": []\n    }\n  ],\n'
        '  "metadata": {\n    "name": null,\n    "target_backend": null,\n'
        '    "optimization_level": 0\n  },\n  "parameters": []\n}'
    )
    back = QuantumDAG.from_json(text)
    assert back.to_json() == text


def test_variable_order_survives_a_different_written_order():
    dag = QuantumDAG(2, 0)
    dag.add_gate("rx", [0], ["b"])
    dag.add_gate("ry", [1], ["a"])  # written first: the exported order starts on qubit 1
    assert [e["param_names"] for e in entries(dag)] == [["a"], ["b"]]
    assert QuantumDAG.from_json(dag.to_json()).parameter_names() == ["b", "a"]


def test_variables_are_kept_by_name():
    dag = QuantumDAG(1, 0)
    dag.add_gate("rx", [0], ["theta"])
    dag.add_gate("u", [0], [0.5, "phi", "theta"])
    (rx, u) = entries(dag)
    assert (rx["params"], rx["param_names"]) == ([0.0], ["theta"])
    assert (u["params"], u["param_names"]) == ([0.5, 0.0, 0.0], ["", "phi", "theta"])
    assert json.loads(dag.to_json())["parameters"] == ["theta", "phi"]
    back = QuantumDAG.from_json(dag.to_json())
    assert back.parameter_names() == ["theta", "phi"]
    bound = back.bind({"theta": 0.25, "phi": -1.0})
    assert bound.to_gate_records() == [("rx", [0], [0.25]), ("u", [0], [0.5, -1.0, 0.25])]


@pytest.mark.parametrize(
    "entry, expected",
    [
        ({"op_type": "Rx", "qubits": [0], "params": []}, [("rx", [0], [0.0])]),
        ({"op_type": "rx", "qubits": [0], "params": [1.0]}, []),
        ({"op_type": "Input", "qubits": [0], "params": []}, []),
        ({"op_type": "UNITARY", "qubits": [0], "params": []}, []),
        ({"op_type": "CP", "qubits": [1, 0], "params": [0.75]}, [("cp", [1, 0], [0.75])]),
        ({"op_type": "iSWAP", "qubits": [0, 1], "params": []}, [("iswap", [0, 1], [])]),
        ({"op_type": "U", "qubits": [2], "params": [1, 2]}, [("u", [2], [1.0, 2.0, 0.0])]),
        (
            {"op_type": "Rz", "qubits": [0], "params": [1.5, 9], "unknown": [[{}]]},
            [("rz", [0], [1.5])],
        ),
        (["Ry", [1], [], [0.5]], [("ry", [1], [0.5])]),
        (["Ry", [1], [], [0.5], ["", "ignored"]], [("ry", [1], [0.5])]),
        # Classical bits turn any recognised entry into measurements of its first qubit.
        (
            {"op_type": "H", "qubits": [2, 0], "classical_bits": [0, 1], "params": []},
            [("measure", [2], []), ("measure", [2], [])],
        ),
    ],
)
def test_reading_entries(entry, expected):
    assert QuantumDAG.from_json(doc([entry])).to_gate_records() == expected


def test_nan_is_written_as_null_and_infinities_come_back():
    dag = QuantumDAG(1, 0)
    for v in [math.nan, math.inf, -math.inf, 1e-300, -0.0, 1.7976931348623157e308]:
        dag.add_gate("rz", [0], [v])
    text = dag.to_json()
    assert '"params": [\n        1e999\n      ]' in text and "-1e999" in text
    params = [e["params"][0] for e in entries(dag)]  # Python reads 1e999 as infinity too
    assert params[0] is None and params[1:] == [
        math.inf,
        -math.inf,
        1e-300,
        -0.0,
        1.7976931348623157e308,
    ]
    back = QuantumDAG.from_json(text).to_gate_records()
    assert math.isnan(back[0][2][0])
    assert [r[2][0] for r in back[1:]] == params[1:]
    assert math.copysign(1, back[4][2][0]) == -1
    # Any number past the double range reads as the infinity of its sign.
    text = doc([{"op_type": "Rz", "qubits": [0], "params": [-1.0]}]).replace("-1.0", "-2e400")
    assert QuantumDAG.from_json(text).to_gate_records() == [("rz", [0], [-math.inf])]


def custom_with_variable():
    d = QuantumDAG(2, 0)
    text = json.loads(d.to_json())
    text["instructions"] = [
        {"op_type": "G", "qubits": [0, 1], "params": [0.0, 2.0], "param_names": ["k", ""]}
    ]
    return QuantumDAG.from_json(json.dumps(text))


def dag_of(*gates):
    d = QuantumDAG(2, 0)
    for name, qubits, params in gates:
        d.add_gate(name, qubits, params)
    return d


# (id, circuit, in-place updates, gates added after them, the name left free)
SET_IN_PLACE = [
    ("all-set", [("rx", [0], ["t"]), ("ry", [1], ["t"])], [{"t": 0.5}], [], None),
    ("set-to-zero", [("rx", [0], ["t"])], [{"t": 0.0}], [], None),
    ("then-a-free-use", [("rx", [0], ["t"])], [{"t": 0.5}], [("ry", [0], ["t"])], "t"),
    ("one-of-two", [("u", [1], ["t", "p", 0.5])], [{"t": -1.0}], [], "p"),
    ("each-update-from-scratch", [("u", [1], ["t", "p", 0.5])], [{"t": 1}, {"p": 2}], [], "t"),
    ("custom-gate", None, [{"k": 3.0}], [], None),
]


@pytest.mark.parametrize(
    "gates, updates, added, free",
    [c[1:] for c in SET_IN_PLACE],
    ids=[c[0] for c in SET_IN_PLACE],
)
def test_variables_set_in_place_keep_their_name_and_value(gates, updates, added, free):
    dag = custom_with_variable() if gates is None else dag_of(*gates)
    for values in updates:
        dag.update_parameters(values)
    for name, qubits, params in added:
        dag.add_gate(name, qubits, params)
    text = dag.to_json()
    back = QuantumDAG.from_json(text)
    assert back.to_json() == text
    assert back.parameter_names() == dag.parameter_names()
    # Set slots read as numbers, a free one still fails.
    if free is None:
        assert back.to_gate_records() == dag.to_gate_records()
    else:
        with pytest.raises(BaseException, match=f"unbound variable '{free}'"):
            back.to_gate_records()
    for d in (dag, back):
        d.update_parameters({"t": 0.25, "p": -0.5, "k": 4.0})
    assert back.to_gate_records() == dag.to_gate_records()


def test_a_document_from_the_earlier_writer_still_reads():
    # Earlier writers stored a variable set in place as its value under an empty name, and
    # every non-finite angle as null.
    old = doc(
        [
            {"op_type": "Rx", "qubits": [0], "params": [0.5], "param_names": [""]},
            {"op_type": "Rz", "qubits": [0], "params": [None], "param_names": [""]},
            {"op_type": "Ry", "qubits": [1], "params": [0.0], "param_names": ["t"]},
        ],
        parameters=["s", "t"],
    )
    dag = QuantumDAG.from_json(old)
    assert dag.parameter_names() == ["t"]
    records = dag.bind({"t": 1.0}).to_gate_records()
    assert sorted((r[0], r[2][0]) for r in records if r[0] != "rz") == [("rx", 0.5), ("ry", 1.0)]
    assert math.isnan(next(r[2][0] for r in records if r[0] == "rz"))


def test_metadata_defaults_and_round_trip():
    dag = QuantumDAG.from_json(doc([]))
    meta = json.loads(dag.to_json())["metadata"]
    assert meta == {"name": None, "target_backend": None, "optimization_level": 0}
    given = {"name": 'bell \u00e9"\n', "target_backend": "sim", "optimization_level": 255}
    dag = QuantumDAG.from_json(doc([], metadata=given))
    assert json.loads(dag.to_json())["metadata"] == given
    dag = QuantumDAG.from_json(doc([], metadata=["x", None]))
    assert json.loads(dag.to_json())["metadata"] == {
        "name": "x",
        "target_backend": None,
        "optimization_level": 0,
    }


def test_unitary_custom_and_measure_all_read_back_as_they_were():
    m = np.array([[0, 1j], [np.exp(0.3j), 0]], dtype=complex)
    seq = GateSequence(2, 0)
    seq.add_gate("mygate", [1, 0], [0.5, 2.0])
    seq.add_gate("cphase", [0], [])
    seq.add_unitary([1], m)
    dag = seq.to_dag()
    text = dag.to_json()
    (unitary,) = [e for e in json.loads(text)["instructions"] if e["op_type"] == "UNITARY"]
    assert unitary["matrix"] == [
        [[0.0, 0.0], [0.0, 1.0]],
        [[m[1, 0].real, m[1, 0].imag], [0.0, 0.0]],
    ]
    back = QuantumDAG.from_json(text)
    assert wires(back) == wires(dag)
    assert sorted(e["op_type"] for e in entries(back)) == ["CPHASE", "MYGATE", "UNITARY"]
    measure_all = doc([{"op_type": "MeasureAll", "qubits": [], "params": []}])
    assert entries(QuantumDAG.from_json(measure_all))[0]["op_type"] == "MeasureAll"


def test_unitary_matrix_is_used_by_the_simulator():
    m = np.array([[0, 1j], [1j, 0]], dtype=complex)
    dag = QuantumDAG(1, 0)
    dag.add_unitary([0], m)
    np.testing.assert_array_equal(QuantumDAG.from_json(dag.to_json()).to_unitary(), m)


POS = r" at line \d+ column \d+$"
SKIPPED = '{"n_qubits": 1, "n_cbits": 0, "instructions": [], "unknown": %s}'


@pytest.mark.parametrize(
    "text, message",
    [
        ('{"n_cbits": 0, "instructions": []}', r"^missing field `n_qubits` at line 1 column 34$"),
        ('{"n_qubits": 1, "n_cbits": 0}', r"^missing field `instructions`"),
        (doc([{"qubits": [0], "params": []}]), r"^missing field `op_type`"),
        (doc([{"op_type": "H", "params": []}]), r"^missing field `qubits`"),
        (doc([{"op_type": "H", "qubits": [0]}]), r"^missing field `params`"),
        ('{"n_qubits": 1, "n_qubits": 1}', r"^duplicate field `n_qubits` at line 1 column \d+$"),
        ("[1, 0]", r"^invalid length 2, expected struct SerializedCircuit with 5 elements"),
        (
            "[1, 0, [], {}, [], 7]",
            r"^invalid length 6, expected struct SerializedCircuit with 5 el",
        ),
        (doc([["H", [0], []]]), r"^invalid length 3, expected struct SerializedOp with 5 elements"),
        (
            doc([], metadata=[None, None, 0, 1]),
            r"^invalid length 4, expected struct SerializedMetadata with 3 elements",
        ),
        ('"text"', r'^invalid type: string "text", expected struct SerializedCircuit'),
        (doc([7]), r"^invalid type: integer `7`, expected struct SerializedOp"),
        (
            doc([], metadata=1.5),
            r"^invalid type: floating point `1.5`, expected struct SerializedMetadata",
        ),
        (
            '{"n_qubits": -1, "n_cbits": 0, "instructions": []}',
            r"^invalid value: integer `-1`, expected u64",
        ),
        (
            '{"n_qubits": 1.0, "n_cbits": 0, "instructions": []}',
            r"^invalid type: floating point `1`, expected u64",
        ),
        (
            '{"n_qubits": 18446744073709551616, "n_cbits": 0, "instructions": []}',
            r"^invalid type: floating point `1.8446744073709552e\+19`, expected u64",
        ),
        (
            doc([], metadata={"optimization_level": 256}),
            r"^invalid value: integer `256`, expected u8",
        ),
        (
            doc([{"op_type": "Rx", "qubits": [0], "params": ["0.5"]}]),
            r'^invalid type: string "0.5", expected f64',
        ),
        (
            doc([{"op_type": "Rx", "qubits": {}, "params": []}]),
            r"^invalid type: map, expected a sequence",
        ),
        (
            doc([{"op_type": ["H"], "qubits": [0], "params": []}]),
            r"^invalid type: sequence, expected a string",
        ),
        (
            doc([{"op_type": "H", "qubits": [True], "params": []}]),
            r"^invalid type: boolean `true`, expected u64",
        ),
        (doc([], parameters=[1]), r"^invalid type: integer `1`, expected a string"),
        (
            doc([{"op_type": "UNITARY", "qubits": [0], "params": [], "matrix": [[[1, 0, 0]]]}]),
            r"^invalid length 3, expected a pair \[re, im\]",
        ),
        ('{"n_qubits": 1, "n_cbits": 0, "instructions": []} x', r"^syntax error while parsing"),
        ('{"n_qubits": 1, "n_cbits": 0, "instructions": [', r"^syntax error while parsing"),
        ("", r"^syntax error while parsing value - unexpected end of input"),
        ("{'n_qubits': 1}", r"^syntax error while parsing object key"),
        # Members nobody reads must still be JSON.
        (SKIPPED % "[1,,2]", r"^syntax error while parsing value - misplaced or missing comma"),
        (SKIPPED % '{"a" 1}', r"^syntax error while parsing object key"),
        (SKIPPED % '[{"a": [tru]}]', r"^syntax error while parsing value - invalid literal"),
        (SKIPPED % "01", r"^syntax error while parsing value - invalid number"),
        (SKIPPED % '"\\q"', r"^syntax error while parsing value - invalid escape in a string"),
        (SKIPPED % '"\x01"', r"^syntax error while parsing value - control character"),
        (SKIPPED % "1e999", r"^number overflow parsing '1e999'"),
    ],
)
def test_reader_errors(text, message):
    with pytest.raises(ValueError, match=message) as info:
        QuantumDAG.from_json(text)
    assert re.search(POS, str(info.value))


def test_keys_are_compared_unescaped():
    dag = QuantumDAG.from_json('{"n_q\\u0075bits": 2, "n_cbits": 0, "instructions": []}')
    assert dag.n_qubits() == 2
    with pytest.raises(ValueError, match=r"^duplicate field `n_qubits` at line 1 column 17$"):
        QuantumDAG.from_json('{"n_qubits": 1, "n_q\\u0075bits": 1}')


def test_a_short_document_after_a_long_one_reads_only_itself():
    # The reader keeps its buffers between calls; nothing of an earlier text may show through.
    whole = doc([{"op_type": "H", "qubits": [0], "params": []}] * 1000)
    assert QuantumDAG.from_json(whole).gate_count() == 1000
    with pytest.raises(ValueError, match=r"^syntax error while parsing"):
        QuantumDAG.from_json(whole[:100])


def test_error_position_counts_lines():
    text = '{\n  "n_qubits": 1,\n  "n_cbits": 0,\n  "instructions": [\n    {"op_type": 5}\n  ]\n}'
    with pytest.raises(
        ValueError, match=r"^invalid type: integer `5`, expected a string at line 5 column 17$"
    ):
        QuantumDAG.from_json(text)


@pytest.mark.parametrize(
    "entry, message",
    [
        ({"op_type": "H", "qubits": [3], "params": []}, "qubit 3 out of range"),
        ({"op_type": "CNOT", "qubits": [1, 1], "params": []}, "qubit 1 is named twice"),
        ({"op_type": "Barrier", "qubits": [0, 2, 1, 2], "params": []}, "qubit 2 is named twice"),
        (
            {"op_type": "Measure", "qubits": [0], "classical_bits": [2], "params": []},
            "classical bit 2 out of range",
        ),
        (
            {"op_type": "Measure", "qubits": [], "classical_bits": [0], "params": []},
            "classical bits given without a qubit",
        ),
        ({"op_type": "mygate", "qubits": [9], "params": []}, "qubit 9 out of range"),
        (
            {"op_type": "UNITARY", "qubits": [0], "params": [], "matrix": [[[1, 0]], [[0, 0]]]},
            "Unitary matrix must be square with power-of-2 dimension, got 2x1",
        ),
        (
            {"op_type": "UNITARY", "qubits": [0], "params": [], "matrix": []},
            "Unitary matrix must be square with power-of-2 dimension, got 0x0",
        ),
    ],
)
def test_bad_entries_name_their_index(entry, message):
    good = {"op_type": "H", "qubits": [0], "params": []}
    with pytest.raises(ValueError, match=rf"^Invalid instruction 1: {re.escape(message)}"):
        QuantumDAG.from_json(doc([good, entry]))


@pytest.mark.parametrize("n", [10**15, 2**64 - 1])
def test_register_beyond_memory_raises_memory_error(n):
    with pytest.raises(MemoryError):
        QuantumDAG.from_json(doc([], n_qubits=n))


def test_argument_must_be_a_str():
    with pytest.raises(TypeError, match="'json'"):
        QuantumDAG.from_json({"n_qubits": 1})


# ------------------------------------------------------- random round trips

GATES = [(name, k, p) for name, (k, p) in NAMED_GATES.items()] + [
    ("barrier", -1, 0),
    ("reset", 1, 0),
]


def random_circuit(rng, n=4, gates=40):
    """Every kind through add_gate plus measurements, unitaries, custom gates and MeasureAll."""
    instructions = []
    for _ in range(gates):
        choice = rng.randrange(len(GATES) + 4)
        if choice < len(GATES):
            name, arity, n_params = GATES[choice]
            arity = rng.randint(1, n) if arity < 0 else arity
            params = [
                rng.choice(["theta", "phi", rng.uniform(-10, 10), math.nan, -0.0])
                for _ in range(n_params)
            ]
            dag_op = ("gate", name, rng.sample(range(n), arity), params)
        elif choice == len(GATES):
            dag_op = ("measure", rng.randrange(n), rng.randrange(2))
        elif choice == len(GATES) + 1:
            k = rng.randint(1, 2)
            m = np.linalg.qr(rng_matrix(rng, 2**k))[0]
            dag_op = ("unitary", rng.sample(range(n), k), m)
        elif choice == len(GATES) + 2:
            dag_op = (
                "custom",
                "G" + str(rng.randrange(3)),
                rng.sample(range(n), 2),
                [rng.uniform(-1, 1)],
            )
        else:
            dag_op = ("measure_all",)
        instructions.append(dag_op)
    return instructions


def rng_matrix(rng, d):
    return np.array(
        [[complex(rng.gauss(0, 1), rng.gauss(0, 1)) for _ in range(d)] for _ in range(d)]
    )


def build(instructions, n=4, metadata=None):
    # Custom gates and MeasureAll have no add_gate name; they enter through a JSON document.
    dag = QuantumDAG(n, 2)
    extra = []
    for op in instructions:
        if op[0] == "gate":
            dag.add_gate(op[1], op[2], op[3])
        elif op[0] == "measure":
            dag.add_measure(op[1], op[2])
        elif op[0] == "unitary":
            dag.add_unitary(op[1], op[2])
        elif op[0] == "custom":
            extra.append({"op_type": op[1], "qubits": op[2], "params": op[3]})
        else:
            extra.append({"op_type": "MeasureAll", "qubits": [], "params": []})
    d = json.loads(dag.to_json())
    d["instructions"] += extra
    if metadata:
        d["metadata"] = metadata
    return QuantumDAG.from_json(json.dumps(d))


@pytest.mark.parametrize("seed, gates", [(seed, 40) for seed in range(20)] + [(99, 600)])
def test_random_circuits_round_trip(seed, gates):
    rng = random.Random(seed)
    meta = {
        "name": f"c{seed}",
        "target_backend": None if seed % 2 else "b",
        "optimization_level": seed,
    }
    dag = build(random_circuit(rng, gates=gates), metadata=meta)
    if seed % 2:
        dag.update_parameters({"theta": 0.5})
    back = QuantumDAG.from_json(dag.to_json())
    assert back.to_json() == dag.to_json()
    assert wires(back) == wires(dag)
    # Entries come back in written order; the document's `parameters` list restores first use.
    assert back.parameter_names() == dag.parameter_names()
    assert json.loads(back.to_json())["metadata"] == meta
    assert (back.n_qubits(), back.n_cbits(), back.gate_count(), back.depth()) == (
        dag.n_qubits(),
        dag.n_cbits(),
        dag.gate_count(),
        dag.depth(),
    )
    values = {"theta": 0.3, "phi": -1.2}
    assert wires(back.bind(values)) == wires(dag.bind(values))


def gates_on(n, count, seed):
    rng = random.Random(seed)
    d = QuantumDAG(n, n)
    for _ in range(count):
        r = rng.random()
        if r < 0.3:
            d.add_gate(
                rng.choice(["h", "sx", "rz", "ry"]), [rng.randrange(n)], [rng.uniform(-3, 3)]
            )
        elif r < 0.85:
            d.add_gate(rng.choice(["cx", "cz", "rzz"]), rng.sample(range(n), 2), [rng.random()])
        elif r < 0.95:
            d.add_gate("barrier", rng.sample(range(n), rng.randint(1, n)), [])
        else:
            d.add_measure(rng.randrange(n), rng.randrange(n))
    return d


def alternating():
    # Read back by plain appends, this one flips between two orders on every load.
    d = QuantumDAG(3, 0)
    for name, qubits in [("cx", [2, 0]), ("cx", [1, 2]), ("h", [2]), ("x", [2]), ("h", [0])]:
        d.add_gate(name, qubits, [])
    return d


LINE6 = CouplingMap.linear(6)
BASIS = ["rz", "sx", "x", "cx"]

# Circuits as each way of making one leaves its order.
STABLE = [
    ("alternating", alternating),
    ("every-kind", lambda: build(random_circuit(random.Random(5), gates=300))),
    ("set-in-place", lambda: dag_of(("rx", [1], ["t"]), ("cx", [1, 0], []), ("ry", [0], ["t"]))),
    ("routed", lambda: Router(LINE6).route_detailed(gates_on(6, 300, 1), 7)[0]),
    ("compiled-level-0", lambda: Compiler("l", BASIS, 6, [], 0).compile(gates_on(6, 200, 2))),
    (
        "compiled-on-a-line",
        lambda: Compiler("l", BASIS, 6, LINE6.edges(), 2).compile(gates_on(6, 200, 3)),
    ),
    (
        "compiled-level-3",
        lambda: Compiler("l", BASIS, 6, LINE6.edges(), 3).compile(gates_on(6, 200, 4)),
    ),
    (
        "qasm2",
        lambda: QuantumDAG.from_qasm2(
            "qreg q[3];\ncreg c[3];\nh q[0];\ncx q[0],q[2];\nbarrier q;\nmeasure q -> c;"
        ),
    ),
]


@pytest.mark.parametrize("make", [c[1] for c in STABLE], ids=[c[0] for c in STABLE])
def test_saved_text_reads_back_to_itself_in_its_own_order(make):
    text = make().to_json()
    back = QuantumDAG.from_json(text)
    assert [e["op_type"] for e in entries(back)] == [
        e["op_type"] for e in json.loads(text)["instructions"]
    ]
    assert back.to_json() == text


def test_the_long_random_circuit_holds_every_kind():
    dag = build(random_circuit(random.Random(99), gates=600))
    kinds = {e["op_type"] for e in entries(dag)}
    expected = {
        "H",
        "X",
        "Y",
        "Z",
        "S",
        "Sdg",
        "T",
        "Tdg",
        "SX",
        "SXdg",
        "Id",
        "Rx",
        "Ry",
        "Rz",
        "R1",
        "U",
        "P",
        "CNOT",
        "CZ",
        "CY",
        "SWAP",
        "iSWAP",
        "ECR",
        "Rzz",
        "Rxx",
        "Ryy",
        "CRx",
        "CRz",
        "CP",
        "CCX",
        "CSWAP",
        "Measure",
        "MeasureAll",
        "Barrier",
        "Reset",
        "UNITARY",
        "G0",
        "G1",
        "G2",
    }
    assert kinds == expected
