"""Malformed OpenQASM and JSON never crash the process and raise only ValueError or MemoryError.

Any other outcome fails here: a crash ends the run, and the module's internal-failure exception
derives from BaseException, so it is not swallowed by the handlers below.
"""

import json
import math

from _ov_core import QuantumDAG
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

SETTINGS = settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])

VALID_QASM = """OPENQASM 2.0;
include "qelib1.inc";
qreg q[3];
creg c[3];
h q[0];
cx q[0],q[1];
u3(pi/2, -1e-1*pi, (1+2)/3) q[2];
rzz(2*-pi) q[1], q[2];
barrier q[0],q[1],q[2];
measure q[0] -> c[0];
reset q[1];
"""


def read(parser, text):
    """The parsed DAG, or None for a refusal; anything but the two allowed errors escapes."""
    try:
        dag = parser(text)
    except (ValueError, MemoryError):
        return None
    # What was read must also be written and read back.
    text = dag.to_json()
    assert QuantumDAG.from_json(text).to_json() == text
    names = {name: 0.5 for name in dag.parameter_names()}
    try:
        text = dag.bind(names).to_qasm3()
    except ValueError as e:
        assert "is not finite" in str(e)  # an angle OpenQASM 3 has no literal for
    else:
        assert text.startswith("OPENQASM 3.0;\n")
    return dag


# ---------------------------------------------------------------- OpenQASM

NAMES = [
    "h",
    "CX",
    "rx",
    "u3",
    "U",
    "measure",
    "barrier",
    "reset",
    "ccx",
    "cswap",
    "rzz",
    "creg",
    "qreg",
    "qubit[2]",
    "gate",
    "if(c==1)",
    "ecr",
    "u1",
    "sxdg",
    "x",
    "cu3",
    "c4x",
    "rc3x",
    "opaque g(a)",
    "gate g(a)",
    "{",
    "}",
]
EXPR_TOKENS = [
    "pi",
    "PI",
    "1",
    "0",
    "2.5e-3",
    "1e308",
    "1e999",
    "-",
    "+",
    "*",
    "/",
    "^",
    "(",
    ")",
    "sin(",
    "sqrt(",
    ",",
    " ",
    "nan",
    "inf",
    "x",
]
OPERANDS = st.one_of(
    st.integers(-3, 8).map(lambda i: f"q[{i}]"),
    st.sampled_from(
        [
            "q",
            "q[",
            "q]",
            "q[+1]",
            "q[ 0 ]",
            "a[1]",
            "->",
            "c[0]",
            "c[99]",
            "q[18446744073709551616]",
            "q[99999999999999999999]",
        ]
    ),
)


@st.composite
def qasm_line(draw):
    kind = draw(st.integers(0, 5))
    if kind == 0:
        size = draw(st.one_of(st.integers(0, 40), st.integers(10**13, 2**70)))
        return draw(st.sampled_from(["qreg q[{}];", "qubit[{}] q;", "qreg q[{}"])).format(size)
    if kind == 1:
        return draw(st.text(max_size=40))
    name = draw(st.sampled_from(NAMES))
    params = ""
    if draw(st.booleans()):
        params = "(" + "".join(draw(st.lists(st.sampled_from(EXPR_TOKENS), max_size=12))) + ")"
    ops = draw(st.lists(OPERANDS, max_size=4))
    sep = draw(st.sampled_from([", ", ",", " ", " -> "]))
    return f"{name}{params} {sep.join(ops)}" + draw(st.sampled_from([";", "", ";;", " // c"]))


@SETTINGS
@given(st.lists(qasm_line(), max_size=25), st.sampled_from(["\n", "\r\n"]))
def test_qasm_statement_soup(lines, newline):
    read(QuantumDAG.from_qasm2, newline.join(lines))


@SETTINGS
@given(st.text())
def test_qasm_random_text(text):
    read(QuantumDAG.from_qasm2, text)
    read(QuantumDAG.from_qasm2, "qreg q[4];\n" + text)


@SETTINGS
@given(st.integers(0, len(VALID_QASM)), st.binary(max_size=8))
def test_qasm_truncated_and_spliced(cut, junk):
    read(QuantumDAG.from_qasm2, VALID_QASM[:cut])
    read(QuantumDAG.from_qasm2, VALID_QASM[:cut] + junk.decode("latin-1") + VALID_QASM[cut:])


def test_qasm_long_lines_and_deep_nesting():
    depth = 200_000
    deep = "qreg q[2];\nrx(" + "(" * depth + "-pi" + ")" * depth + ") q[0];\n"
    dag = read(QuantumDAG.from_qasm2, deep)
    assert dag.to_gate_records()[0][2][0] == -3.141592653589793
    wide = "qreg q[5000];\nbarrier " + ",".join(f"q[{i}]" for i in range(5000)) + ";\n"
    assert read(QuantumDAG.from_qasm2, wide).gate_count() == 1
    unary = "qreg q[1];\nrz(" + "-" * 1_000_000 + "1) q[0];\n"
    assert read(QuantumDAG.from_qasm2, unary).gate_count() == 1
    assert read(QuantumDAG.from_qasm2, "qreg q[1];\nh " + "q[" * 500_000 + ";\n") is None
    # Definitions nested as deep as the text allows expand without the call stack.
    depth = 20_000
    chain = "".join(f"gate g{i} a {{ g{i - 1} a; }}\n" for i in range(1, depth))
    nested = f"qreg q[1];\ngate g0 a {{ x a; }}\n{chain}g{depth - 1} q[0];\n"
    assert read(QuantumDAG.from_qasm2, nested).gate_count() == 1


# ---------------------------------------------------------------- JSON

JSON_VALUES = st.recursive(
    st.none() | st.booleans() | st.integers(-(2**70), 2**70) | st.floats() | st.text(max_size=8),
    lambda inner: (
        st.lists(inner, max_size=4) | st.dictionaries(st.text(max_size=8), inner, max_size=4)
    ),
    max_leaves=20,
)
OP_NAMES = [
    "H",
    "CNOT",
    "Rx",
    "U",
    "Measure",
    "MeasureAll",
    "UNITARY",
    "Barrier",
    "iSWAP",
    "rx",
    "Input",
    "Output",
    "mygate",
    "",
]
INTS = st.one_of(st.integers(0, 6), st.integers(-2, 2**65), st.just(1.5))


@st.composite
def json_entry(draw):
    entry = {
        "op_type": draw(st.one_of(st.sampled_from(OP_NAMES), JSON_VALUES)),
        "qubits": draw(st.one_of(st.lists(INTS, max_size=4), JSON_VALUES)),
        "params": draw(st.lists(st.one_of(st.floats(), st.none(), st.integers(-5, 5)), max_size=4)),
    }
    if draw(st.booleans()):
        entry["classical_bits"] = draw(st.lists(INTS, max_size=3))
    if draw(st.booleans()):
        entry["param_names"] = draw(st.lists(st.sampled_from(["", "a", "b", "\u00e9"]), max_size=4))
    if draw(st.booleans()):
        size = draw(st.integers(0, 3))
        entry["matrix"] = draw(
            st.lists(
                st.lists(
                    st.lists(st.floats(), min_size=2, max_size=2), min_size=size, max_size=size
                ),
                max_size=4,
            )
        )
    if draw(st.booleans()):
        entry[draw(st.text(max_size=6))] = draw(JSON_VALUES)
    keys = list(entry)
    if draw(st.booleans()):
        return [
            entry.get(k) for k in ["op_type", "qubits", "classical_bits", "params", "param_names"]
        ][: draw(st.integers(0, 6))]
    return {k: entry[k] for k in draw(st.permutations(keys))}


@st.composite
def json_document(draw):
    doc = {
        # Sizes either small or far beyond any machine: between them a test only measures RAM.
        "n_qubits": draw(st.one_of(st.integers(-1, 6), st.integers(10**14, 2**70))),
        "n_cbits": draw(INTS),
        "instructions": draw(st.lists(json_entry(), max_size=6)),
    }
    if draw(st.booleans()):
        doc["metadata"] = draw(
            st.one_of(
                st.fixed_dictionaries(
                    {
                        "name": st.one_of(st.none(), st.text(max_size=5)),
                        "optimization_level": st.integers(-1, 300),
                    }
                ),
                JSON_VALUES,
            )
        )
    if draw(st.booleans()):
        doc["parameters"] = draw(JSON_VALUES)
    return json.dumps(doc)


@SETTINGS
@given(json_document())
def test_json_structured_noise(text):
    read(QuantumDAG.from_json, text)


@SETTINGS
@given(JSON_VALUES.map(json.dumps))
def test_json_random_values(text):
    read(QuantumDAG.from_json, text)


@SETTINGS
@given(json_document(), st.data())
def test_json_truncated_and_corrupted(text, data):
    cut = data.draw(st.integers(0, len(text)))
    read(QuantumDAG.from_json, text[:cut])
    junk = data.draw(st.binary(max_size=6)).decode("latin-1")
    read(QuantumDAG.from_json, text[:cut] + junk + text[cut:])


@SETTINGS
@given(st.binary(max_size=200))
def test_json_random_bytes(raw):
    read(QuantumDAG.from_json, raw.decode("latin-1"))
    read(QuantumDAG.from_json, raw.decode("utf-8", errors="surrogateescape"))


def test_json_deep_nesting_and_long_lines():
    depth = 1_000_000
    assert read(QuantumDAG.from_json, "[" * depth + "]" * depth) is None
    assert read(QuantumDAG.from_json, "{" * depth) is None
    skipped = (
        '{"n_qubits": 1, "n_cbits": 0, "instructions": [], "x": ' + "[" * depth + "]" * depth + "}"
    )
    assert read(QuantumDAG.from_json, skipped).gate_count() == 0
    entry = '{"op_type": "H", "qubits": [0], "params": []}'
    long_line = (
        '{"n_qubits": 1, "n_cbits": 0, "instructions": [' + ",".join([entry] * 50_000) + "]}"
    )
    assert read(QuantumDAG.from_json, long_line).gate_count() == 50_000
    for number in ["1" * 400, "1e999", "-1e999", "1" * 400 + ".5"]:
        assert (
            read(
                QuantumDAG.from_json, f'{{"n_qubits": {number}, "n_cbits": 0, "instructions": []}}'
            )
            is None
        )
    huge = '{"n_qubits": 1, "n_cbits": 0, "instructions": [{"op_type": "Rx", "qubits": [0], "params": [1e999]}]}'
    # An angle past the double range is the writer's spelling of an infinity.
    assert read(QuantumDAG.from_json, huge).to_gate_records() == [("rx", [0], [math.inf])]
