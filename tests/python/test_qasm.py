"""OpenQASM 2 import and OpenQASM 3 export of QuantumDAG."""

import json
import math
import re

import numpy as np
import pytest
from _ov_core import GateSequence, QuantumDAG


def ops(dag):
    """The DAG's operations as (kind, qubits, classical bits, params), in its own order."""
    doc = json.loads(dag.to_json())
    return [
        (e["op_type"], e["qubits"], e["classical_bits"], e["params"]) for e in doc["instructions"]
    ]


def qasm(body, n=2):
    return f'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[{n}];\ncreg c[{n}];\n{body}\n'


# ---------------------------------------------------------------- import


def test_bell_program_mirrors_qubit_indices():
    dag = QuantumDAG.from_qasm2(qasm("h q[0];\ncx q[0],q[1];\nmeasure q[0] -> c[0];"))
    assert (dag.n_qubits(), dag.n_cbits()) == (2, 2)
    assert sorted(ops(dag)) == sorted(
        [("H", [1], [], []), ("CNOT", [1, 0], [], []), ("Measure", [1], [1], [])]
    )


@pytest.mark.parametrize(
    "body, n, expected",
    [
        ("H q[0];", 2, [("H", [1], [], [])]),
        ("CX q[1], q[0];", 2, [("CNOT", [0, 1], [], [])]),
        ("U(0.1, 0.2, 0.3) q[0];", 1, [("U", [0], [], [0.1, 0.2, 0.3])]),
        ("u3(0.1,0.2) q[0];", 1, [("U", [0], [], [0.1, 0.2, 0.0])]),
        ("u1(0.5) q[0];", 1, [("P", [0], [], [0.5])]),
        ("rx(pi/2) q[0];", 1, [("Rx", [0], [], [math.pi / 2])]),
        ("rz(-pi/4) q[0];", 1, [("Rz", [0], [], [-math.pi / 4])]),
        ("rx q[0];", 1, [("Rx", [0], [], [0.0])]),
        ("rx() q[0];", 1, [("Rx", [0], [], [0.0])]),
        ("rx(1/2) q[0];", 1, [("Rx", [0], [], [0.5])]),
        ("rx(pi/0) q[0];", 1, [("Rx", [0], [], [None])]),  # +inf is written as null
        ("rx(2pi) q[0];", 1, [("Rx", [0], [], [0.0])]),
        ("cphase(1) q[0], q[1];", 2, [("CP", [1, 0], [], [1.0])]),
        ("toffoli q[0], q[1], q[2];", 3, [("CCX", [2, 1, 0], [], [])]),
        ("h q[+1];", 2, [("H", [0], [], [])]),
        ("h q[ 1 ];", 2, []),
        ("h q;", 2, []),
        ("measure q[1];", 3, [("Measure", [1], [1], [])]),
        ("measure q[0] -> c;", 3, [("Measure", [2], [2], [])]),
        ("measure q -> c;", 2, []),
        ("reset q[0];", 2, [("Reset", [1], [], [])]),
        ("barrier q[0],q[1];", 3, [("Barrier", [2, 1], [], [])]),
        ("h q[0] // a trailing comment", 2, [("H", [1], [], [])]),
        ("h q[0];;;", 2, [("H", [1], [], [])]),
        ("\u3000h\u00a0q[0];\u2003\r", 2, [("H", [1], [], [])]),
    ],
)
def test_statements(body, n, expected):
    assert ops(QuantumDAG.from_qasm2(qasm(body, n))) == expected


@pytest.mark.parametrize(
    "body",
    [
        "creg d[2];",
        "bit[2] b;",
        "gate foo a { h a; }",
        "foo q[0];",
        "u2(0, pi) q[0];",
        "cu1(0.5) q[0], q[1];",
        "if(c==1) x q[0];",
        "rx(1 q[0];",
        "rx)1( q[0];",
        "hq[0];",
        "// h q[0];",
        "/",
        "x",
    ],
)
def test_statements_outside_the_subset_are_skipped(body):
    dag = QuantumDAG.from_qasm2(qasm(body))
    assert dag.gate_count() == 0


def test_last_declaration_wins():
    dag = QuantumDAG.from_qasm2("qreg a[2];\nh a[0];\nqreg b[3];\n")
    assert (dag.n_qubits(), dag.n_cbits(), dag.gate_count()) == (3, 3, 0)
    dag = QuantumDAG.from_qasm2("qubit[3] q;\nx q[0];\n")
    assert (dag.n_qubits(), dag.n_cbits(), ops(dag)) == (3, 3, [("X", [2], [], [])])


@pytest.mark.parametrize(
    "text",
    ["", "h q[0];", "OPENQASM 2.0;\nqreg q;\n", "qreg q[2];\nqreg q[-1];\nh q[0];\n"],
)
def test_text_without_a_register_is_refused(text):
    with pytest.raises(ValueError, match="^Could not parse QASM: no qubit declaration found$"):
        QuantumDAG.from_qasm2(text)


@pytest.mark.parametrize(
    "body, line, what",
    [
        ("h q[2];", 5, "qubit index 2 is outside the register"),
        ("cx q[0], q[7];", 5, "qubit index 7 is outside the register"),
        ("h q[99999999999999999999999];", 5, "outside the register"),
        ("measure q[2] -> c[0];", 5, "qubit index 2 is outside the register"),
        ("measure q[0] -> c[7];", 5, "classical bit index 7 is outside the register"),
        ("h q[0];\ncx q[1], q[1];", 6, "qubit index 1 is named twice"),
        ("barrier q[0], q[1], q[0];", 5, "qubit index 0 is named twice"),
        ("cx q[0];", 5, "'cx' acts on 2 qubit"),
        ("h q[0]; x q[1];", 5, "'h' acts on 1 qubit"),
    ],
)
def test_bad_operands_name_the_line(body, line, what):
    with pytest.raises(
        ValueError, match=rf"^Could not parse QASM line {line}: .*{re.escape(what)}"
    ):
        QuantumDAG.from_qasm2(qasm(body))


@pytest.mark.parametrize("size", ["99999999999999", "18446744073709551615"])
def test_register_beyond_memory_raises_memory_error(size):
    with pytest.raises(MemoryError):
        QuantumDAG.from_qasm2(f"qreg q[{size}];\n")


def test_argument_must_be_a_str():
    with pytest.raises(TypeError, match="qasm_str"):
        QuantumDAG.from_qasm2(b"qreg q[1];")
    with pytest.raises(TypeError):
        QuantumDAG.from_qasm2(qasm_str=None)


# Every case is valid arithmetic for Python once `^` is spelled `**`; the importer must agree.
ANGLE_EXPRESSIONS = [
    "-pi+1",
    "-0.5+2",
    "1-2-3",
    "8/2/2",
    "2*-pi",
    "-2*3",
    "1/2",
    "3/4*pi",
    "1e-3*pi",
    "2.5E+2",
    "-1.5e-2+pi",
    "(pi/2)",
    "-(1+2)*3",
    "((1))",
    "(1+2)*(3-4)/5",
    "--1",
    "+-+2",
    "pi/2+pi/4",
    "-pi/2-pi/4",
    "2^3^2",
    "-2^2",
    "2^-1",
    "sin(pi/2)",
    "cos(pi)*2",
    "sqrt(2)/2",
    "exp(1)-1",
    "ln(2)",
    "tan(pi/4)",
    "0.1+0.2",
    ".5*pi",
    "5.-1",
]


@pytest.mark.parametrize("text", ANGLE_EXPRESSIONS)
def test_angle_arithmetic_matches_python(text):
    env = {
        "pi": math.pi,
        "sin": math.sin,
        "cos": math.cos,
        "tan": math.tan,
        "exp": math.exp,
        "ln": math.log,
        "sqrt": math.sqrt,
    }
    expected = eval(text.replace("^", "**"), {"__builtins__": {}}, env)
    dag = QuantumDAG.from_qasm2(f"qreg q[1];\nrz({text}) q[0];\n")
    (angle,) = ops(dag)[0][3]
    assert angle == pytest.approx(expected, rel=1e-15, abs=1e-300)


@pytest.mark.parametrize(
    "text, expected",
    [
        ("pi/0", math.inf),
        ("-1/0", -math.inf),
        ("0/0", math.nan),
        ("1e999", math.inf),
        ("inf", math.inf),
        ("NaN", math.nan),
        ("Pi", 0.0),
        ("pi pi", 0.0),
        ("", 0.0),
    ],
)
def test_angles_python_cannot_evaluate(text, expected):
    dag = QuantumDAG.from_qasm2(f"qreg q[1];\nrz({text}) q[0];\n").bind({})
    line = dag.to_qasm3().splitlines()[-1]
    value = float(line[len("rz(") : line.index(")")])
    assert value == expected or (math.isnan(expected) and math.isnan(value))


# ---------------------------------------------------------------- export

DEFINITIONS = {
    "sxdg": "gate sxdg a { s a; h a; s a; gphase(-pi/4); }",
    "iswap": "gate iswap a, b { s a; s b; h a; cx a, b; cx b, a; h b; }",
    "ecr": "gate ecr a, b { s a; sx b; cx a, b; x a; gphase(-pi/4); }",
    "rzz": "gate rzz(theta) a, b { cx a, b; rz(theta) b; cx a, b; }",
    "rxx": "gate rxx(theta) a, b { h a; h b; cx a, b; rz(theta) b; cx a, b; h a; h b; }",
    "ryy": "gate ryy(theta) a, b { rx(pi/2) a; rx(pi/2) b; cx a, b; rz(theta) b; cx a, b; "
    "rx(-pi/2) a; rx(-pi/2) b; }",
}

# (gate name for add_gate, qubits, params, exported line, definition it needs)
EXPORT_CASES = [
    ("h", [2], [], "h q[2];", None),
    ("x", [0], [], "x q[0];", None),
    ("y", [0], [], "y q[0];", None),
    ("z", [0], [], "z q[0];", None),
    ("s", [0], [], "s q[0];", None),
    ("sdg", [0], [], "sdg q[0];", None),
    ("t", [0], [], "t q[0];", None),
    ("tdg", [0], [], "tdg q[0];", None),
    ("sx", [0], [], "sx q[0];", None),
    ("sxdg", [1], [], "sxdg q[1];", "sxdg"),
    ("id", [0], [], "id q[0];", None),
    ("rx", [0], [1.0], "rx(1) q[0];", None),
    ("ry", [0], [0.5], "ry(0.5) q[0];", None),
    ("rz", [0], [-1e-7], "rz(-0.0000001) q[0];", None),
    ("r1", [0], [0.25], "p(0.25) q[0];", None),
    ("p", [0], [0.5], "p(0.5) q[0];", None),
    ("u", [0], [0.1, 0.2, 0.3], "U(0.1, 0.2, 0.3) q[0];", None),
    ("cx", [2, 0], [], "cx q[2], q[0];", None),
    ("cz", [0, 1], [], "cz q[0], q[1];", None),
    ("cy", [1, 0], [], "cy q[1], q[0];", None),
    ("swap", [0, 1], [], "swap q[0], q[1];", None),
    ("iswap", [0, 2], [], "iswap q[0], q[2];", "iswap"),
    ("ecr", [1, 0], [], "ecr q[1], q[0];", "ecr"),
    ("rzz", [0, 1], [2.0], "rzz(2) q[0], q[1];", "rzz"),
    ("rxx", [0, 1], [0.75], "rxx(0.75) q[0], q[1];", "rxx"),
    ("ryy", [0, 1], [1.5], "ryy(1.5) q[0], q[1];", "ryy"),
    ("crx", [0, 1], [0.1], "crx(0.1) q[0], q[1];", None),
    ("crz", [0, 1], [0.2], "crz(0.2) q[0], q[1];", None),
    ("cp", [0, 1], [0.3], "cp(0.3) q[0], q[1];", None),
    ("ccx", [0, 1, 2], [], "ccx q[0], q[1], q[2];", None),
    ("cswap", [2, 1, 0], [], "cswap q[2], q[1], q[0];", None),
    ("barrier", [0, 1, 2], [], "barrier;", None),
    ("reset", [1], [], "reset q[1];", None),
    ("measure", [2], [], "measure q[2];", None),
    ("rx", [0], [math.inf], "rx(inf) q[0];", None),
    ("rx", [0], [-math.inf], "rx(-inf) q[0];", None),
    ("rx", [0], [math.nan], "rx(NaN) q[0];", None),
]


def header(n_qubits, n_cbits, definitions=()):
    lines = ["OPENQASM 3.0;", 'include "stdgates.inc";', *definitions, f"qubit[{n_qubits}] q;"]
    if n_cbits:
        lines.append(f"bit[{n_cbits}] c;")
    return "\n".join(lines) + "\n\n"


@pytest.mark.parametrize("name, qubits, params, line, definition", EXPORT_CASES)
def test_export_line_per_kind(name, qubits, params, line, definition):
    dag = QuantumDAG(3, 0)
    dag.add_gate(name, qubits, params)
    defs = [DEFINITIONS[definition]] if definition else []
    assert dag.to_qasm3() == header(3, 0, defs) + line + "\n"


def test_export_of_kinds_without_a_spelling_is_a_comment():
    seq = GateSequence(2, 0)
    seq.add_gate("mygate", [0, 1], [0.5])
    seq.add_unitary([1], np.eye(2, dtype=complex))
    dag = seq.to_dag()
    body = dag.to_qasm3().split("\n\n", 1)[1]
    assert sorted(body.splitlines()) == ["// Custom", "// Unitary"]
    doc = json.loads(QuantumDAG(1, 0).to_json())
    doc["instructions"] = [{"op_type": "MeasureAll", "qubits": [], "params": []}]
    assert QuantumDAG.from_json(json.dumps(doc)).to_qasm3().endswith("\n\n// MeasureAll\n")


def test_measurement_into_a_bit_and_empty_circuits():
    dag = QuantumDAG(2, 2)
    assert dag.to_qasm3() == 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\nbit[2] c;\n\n'
    dag.add_measure(0, 1)
    assert dag.to_qasm3() == header(2, 2) + "c[1] = measure q[0];\n"
    assert QuantumDAG(1, 0).to_qasm3() == header(1, 0)


def test_definitions_come_once_before_the_registers_in_a_fixed_order():
    dag = QuantumDAG(2, 0)
    for name in ["ryy", "rzz", "ryy", "ecr", "sxdg", "iswap", "rxx", "ecr"]:
        dag.add_gate(name, [0, 1] if name != "sxdg" else [0], [0.5])
    lines = dag.to_qasm3().splitlines()
    defs = [DEFINITIONS[k] for k in ["sxdg", "iswap", "ecr", "rzz", "rxx", "ryy"]]
    assert lines[:9] == ["OPENQASM 3.0;", 'include "stdgates.inc";', *defs, "qubit[2] q;"]
    assert len(lines) == 9 + 1 + 8


def test_gate_with_too_few_qubits_for_its_spelling_is_a_comment():
    dag = QuantumDAG(2, 0)
    dag.add_gate("cx", [1], [])
    dag.add_gate("h", [], [])
    assert dag.to_qasm3().split("\n\n", 1)[1] in ("// CNOT\n// H\n", "// H\n// CNOT\n")


def test_export_of_a_free_variable_is_an_internal_failure():
    dag = QuantumDAG(1, 0)
    dag.add_gate("rx", [0], ["theta"])
    with pytest.raises(BaseException) as info:
        dag.to_qasm3()
    assert not isinstance(info.value, Exception)
    assert "Cannot evaluate unbound variable 'theta'. Call dag.bind() first." in str(info.value)
    assert dag.bind({"theta": 0.5}).to_qasm3().endswith("rx(0.5) q[0];\n")


def test_import_then_export_mirrors_indices():
    dag = QuantumDAG.from_qasm2(qasm("cx q[0], q[1];\nrz(pi/4) q[1];", 2))
    assert dag.to_qasm3().endswith("cx q[1], q[0];\nrz(0.7853981633974483) q[0];\n")
