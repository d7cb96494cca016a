"""OpenQASM 2 import and OpenQASM 3 export of QuantumDAG."""

import json
import math
import pathlib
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


FIXTURES = pathlib.Path(__file__).parent / "fixtures"


def qasm(body, n=2):
    return f'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[{n}];\ncreg c[{n}];\n{body}\n'


# ---------------------------------------------------------------- import


def test_bell_program_mirrors_qubit_indices():
    dag = QuantumDAG.from_qasm2(qasm("h q[0];\ncx q[0],q[1];\nmeasure q[0] -> c[0];"))
    assert (dag.n_qubits(), dag.n_cbits()) == (2, 2)
    assert sorted(ops(dag)) == sorted(
        [("H", [1], [], []), ("CNOT", [1, 0], [], []), ("Measure", [1], [1], [])]
    )


def test_single_register_file_imports_as_before():
    """The records the line-oriented reader gave for a file of one register (fixture)."""
    text = (FIXTURES / "single_register.qasm").read_text()
    expected = json.loads((FIXTURES / "single_register.json").read_text())
    dag = QuantumDAG.from_qasm2(text)
    assert (dag.n_qubits(), dag.n_cbits()) == (expected["n_qubits"], expected["n_cbits"])
    assert [list(op) for op in ops(dag)] == expected["instructions"]
    # Line ends and comments between the tokens of a statement change nothing.
    spread = text.replace(";\n", "; // end\n").replace(", ", ",\n  ").replace("\n", "\r\n")
    assert ops(QuantumDAG.from_qasm2(spread)) == ops(dag)


@pytest.mark.parametrize(
    "body, n, expected",
    [
        ("H q[0];", 2, [("H", [1], [], [])]),
        ("CX q[1], q[0];", 2, [("CNOT", [0, 1], [], [])]),
        ("U(0.1, 0.2, 0.3) q[0];", 1, [("U", [0], [], [0.1, 0.2, 0.3])]),
        ("u2(0.1, 0.2) q[0];", 1, [("U", [0], [], [math.pi / 2, 0.1, 0.2])]),
        ("u1(0.5) q[0];", 1, [("P", [0], [], [0.5])]),
        ("u0(0.5) q[0];", 1, [("Id", [0], [], [])]),
        ("cu1(0.5) q[0], q[1];", 2, [("CP", [1, 0], [], [0.5])]),
        ("rx(pi/2) q[0];", 1, [("Rx", [0], [], [math.pi / 2])]),
        ("rz(-pi/4) q[0];", 1, [("Rz", [0], [], [-math.pi / 4])]),
        ("rx(1/2) q[0];", 1, [("Rx", [0], [], [0.5])]),
        ("rx(pi/0) q[0];", 1, [("Rx", [0], [], [math.inf])]),
        ("cphase(1) q[0], q[1];", 2, [("CP", [1, 0], [], [1.0])]),
        ("toffoli q[0], q[1], q[2];", 3, [("CCX", [2, 1, 0], [], [])]),
        ("h q[+1];", 2, [("H", [0], [], [])]),
        ("h q[ 1 ];", 2, [("H", [0], [], [])]),
        ("measure q[1];", 3, [("Measure", [1], [1], [])]),
        ("reset q[0];", 2, [("Reset", [1], [], [])]),
        ("barrier q[0],q[1];", 3, [("Barrier", [2, 1], [], [])]),
        ("h q[0]; // a comment after the statement", 2, [("H", [1], [], [])]),
        ("h q[0]; x q[1];", 2, [("H", [1], [], []), ("X", [0], [], [])]),
        ("cx q[0],\n  q[1]\n  ;", 2, [("CNOT", [1, 0], [], [])]),
        ("rz(pi // a half turn\n) q[0];", 1, [("Rz", [0], [], [math.pi])]),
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
        "opaque bar(theta) a, b;",
        "// h q[0];",
        ";",
        'OPENQASM 2.0;\ninclude "qelib1.inc";',
    ],
)
def test_declarations_carry_no_operation(body):
    dag = QuantumDAG.from_qasm2(qasm(body))
    assert dag.gate_count() == 0


# ------------------------------------------------------ qelib1.inc, gate by gate


def _u(theta, phi, lam):
    c, s = np.cos(theta / 2), np.sin(theta / 2)
    return np.array(
        [[c, -np.exp(1j * lam) * s], [np.exp(1j * phi) * s, np.exp(1j * (phi + lam)) * c]]
    )


def _controlled(u, controls=1):
    """`u` on the last qubits when all `controls` leading qubits are 1 (first qubit = MSB)."""
    m = np.eye(u.shape[0] << controls, dtype=complex)
    m[-u.shape[0] :, -u.shape[0] :] = u
    return m


def _rot(pauli, theta):
    return np.cos(theta / 2) * np.eye(pauli.shape[0]) - 1j * np.sin(theta / 2) * pauli


_X = np.array([[0, 1], [1, 0]])
_Y = np.array([[0, -1j], [1j, 0]])
_Z = np.diag([1, -1])
_H = np.array([[1, 1], [1, -1]]) / np.sqrt(2)
_SX = np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]]) / 2
_SWAP = np.eye(4)[[0, 2, 1, 3]]


def _phase(lam):
    return np.diag([1, np.exp(1j * lam)])


def _relative_phase(controls, on_last, on_other):
    """Identity unless all but the last control are set; then `on_last` or `on_other` acts on
    the target as the last control is 1 or 0 (the two relative-phase Toffolis)."""
    m = np.eye(2 << controls, dtype=complex)
    m[-4:-2, -4:-2] = on_other
    m[-2:, -2:] = on_last
    return m


# name, parameters, matrix (the first operand is the most significant index bit)
QELIB1 = [
    ("u3", (0.3, -1.1, 2.2), lambda t, p, l: _u(t, p, l)),
    ("u2", (-1.1, 2.2), lambda p, l: _u(np.pi / 2, p, l)),
    ("u1", (0.7,), _phase),
    ("u0", (0.7,), lambda g: np.eye(2)),
    ("u", (0.3, -1.1, 2.2), lambda t, p, l: _u(t, p, l)),
    ("U", (0.3, -1.1, 2.2), lambda t, p, l: _u(t, p, l)),
    ("p", (0.7,), _phase),
    ("cx", (), lambda: _controlled(_X)),
    ("CX", (), lambda: _controlled(_X)),
    ("id", (), lambda: np.eye(2)),
    ("x", (), lambda: _X),
    ("y", (), lambda: _Y),
    ("z", (), lambda: _Z),
    ("h", (), lambda: _H),
    ("s", (), lambda: _phase(np.pi / 2)),
    ("sdg", (), lambda: _phase(-np.pi / 2)),
    ("t", (), lambda: _phase(np.pi / 4)),
    ("tdg", (), lambda: _phase(-np.pi / 4)),
    ("rx", (0.9,), lambda t: _rot(_X, t)),
    ("ry", (0.9,), lambda t: _rot(_Y, t)),
    ("rz", (0.9,), lambda t: _rot(_Z, t)),
    ("sx", (), lambda: _SX),
    ("sxdg", (), lambda: _SX.conj().T),
    ("cz", (), lambda: _controlled(_Z)),
    ("cy", (), lambda: _controlled(_Y)),
    ("swap", (), lambda: _SWAP),
    ("ch", (), lambda: _controlled(_H)),
    ("ccx", (), lambda: _controlled(_X, 2)),
    ("cswap", (), lambda: _controlled(_SWAP)),
    ("crx", (0.9,), lambda t: _controlled(_rot(_X, t))),
    ("cry", (0.9,), lambda t: _controlled(_rot(_Y, t))),
    ("crz", (0.9,), lambda t: _controlled(_rot(_Z, t))),
    ("cu1", (0.7,), lambda l: _controlled(_phase(l))),
    ("cp", (0.7,), lambda l: _controlled(_phase(l))),
    ("cu3", (0.3, -1.1, 2.2), lambda t, p, l: _controlled(_u(t, p, l))),
    ("csx", (), lambda: _controlled(_SX)),
    ("cu", (0.3, -1.1, 2.2, 0.4), lambda t, p, l, g: _controlled(np.exp(1j * g) * _u(t, p, l))),
    ("rxx", (0.9,), lambda t: _rot(np.kron(_X, _X), t)),
    ("rzz", (0.9,), lambda t: _rot(np.kron(_Z, _Z), t)),
    ("rccx", (), lambda: _relative_phase(2, _Y, _Z)),
    ("rc3x", (), lambda: _relative_phase(3, 1j * _Y, 1j * _Z)),
    ("c3x", (), lambda: _controlled(_X, 3)),
    ("c3sqrtx", (), lambda: _controlled(_SX, 3)),
    ("c4x", (), lambda: _controlled(_X, 4)),
]


def equal_up_to_phase(a, b, atol=1e-12):
    k = np.unravel_index(np.argmax(np.abs(b)), b.shape)
    phase = a[k] / b[k]
    return abs(abs(phase) - 1) < atol and np.allclose(a, phase * b, atol=atol)


@pytest.mark.parametrize("name, params, matrix", QELIB1, ids=[g[0] for g in QELIB1])
def test_each_qelib1_gate_alone_matches_its_matrix(name, params, matrix):
    expected = np.asarray(matrix(*params), dtype=complex)
    n = expected.shape[0].bit_length() - 1
    args = f"({', '.join(map(repr, params))})" if params else ""
    operands = ", ".join(f"q[{i}]" for i in range(n))
    dag = QuantumDAG.from_qasm2(qasm(f"{name}{args} {operands};", n))
    # Operand q[0] is DAG qubit n-1, the top bit of the unitary's index, as in `expected`.
    assert equal_up_to_phase(dag.to_unitary(), expected)


def test_the_table_holds_every_gate_of_qelib1():
    names = {name for name, _, _ in QELIB1}
    assert {"u3", "u2", "u1", "cx", "id", "u0", "u", "p", "x", "y", "z", "h", "s", "sdg"} <= names
    assert {"t", "tdg", "rx", "ry", "rz", "sx", "sxdg", "cz", "cy", "swap", "ch", "ccx"} <= names
    assert {"cswap", "crx", "cry", "crz", "cu1", "cp", "cu3", "csx", "cu", "rxx", "rzz"} <= names
    assert {"rccx", "rc3x", "c3x", "c3sqrtx", "c4x"} <= names


# ------------------------------------------------------ definitions, registers, broadcasts


def test_definitions_with_parameters_nest_and_expand_at_each_use():
    text = """OPENQASM 2.0;
include "qelib1.inc";
gate rot(theta, phi) a { rz(phi) a; ry(theta / 2) a; rz(-phi) a; }
gate ent(theta) a, b {
  cx a, b;
  rot(2 * theta, pi / 4) b;  // a call of the first definition
  barrier a, b;
  cx a, b;
}
qreg q[2];
ent(0.3) q[0], q[1];
ent(-1.2) q[1], q[0];
"""
    dag = QuantumDAG.from_qasm2(text)

    def rot(theta, phi):
        return _rot(_Z, -phi) @ _rot(_Y, theta / 2) @ _rot(_Z, phi)

    def ent(theta):
        cx = _controlled(_X)
        return cx @ np.kron(np.eye(2), rot(2 * theta, np.pi / 4)) @ cx

    expected = (_SWAP @ ent(-1.2) @ _SWAP) @ ent(0.3)
    assert equal_up_to_phase(dag.to_unitary(), expected)
    kinds = [op[0] for op in ops(dag)]
    assert kinds.count("Barrier") == 2 and len(kinds) == 2 * 6


def test_a_definition_with_many_parameters():
    # Every parameter declared, used once in the body and given a value at the call.
    p = 3000
    names = [f"a{i}" for i in range(p)]
    text = (
        f"qreg q[1];\ngate g({', '.join(names)}) x {{ rz({' + '.join(names)}) x; "
        f"rx(a{p - 1} - a0) x; }}\ng({', '.join(str(i / p) for i in range(p))}) q[0];\n"
    )
    angles = [op[3] for op in ops(QuantumDAG.from_qasm2(text))]
    assert angles == [pytest.approx([sum(i / p for i in range(p))]), [(p - 1) / p]]
    duplicate = f"qreg q[1];\ngate g({', '.join(names)}, a7) x {{ }}\n"
    with pytest.raises(ValueError, match="parameter 'a7' is named twice"):
        QuantumDAG.from_qasm2(duplicate)
    wide = ", ".join(f"x{i}" for i in range(p))
    with pytest.raises(ValueError, match="qubit argument 'x5' is named twice"):
        QuantumDAG.from_qasm2(f"qreg q[1];\ngate w {wide} {{ barrier {wide}, x5; }}\n")


def test_a_program_gate_wins_over_a_built_in_of_the_same_name():
    # Writers define gates such as ecr themselves; the text is what counts.
    dag = QuantumDAG.from_qasm2(qasm("gate ecr a, b { x a; }\necr q[0], q[1];"))
    assert ops(dag) == [("X", [1], [], [])]


def test_several_registers_are_laid_out_in_order_then_reversed():
    text = """qreg a[2];
creg m[1];
h a[0];
qreg b[3];
cx a[1], b[2];
creg n[4];
measure b[0] -> n[3];
measure a[1] -> m[0];
"""
    dag = QuantumDAG.from_qasm2(text)
    # Flat qubits: a[0] a[1] b[0] b[1] b[2] = 0..4, DAG qubit 4-i; five bits m[0] n[0..3],
    # DAG bit 4-j.
    assert (dag.n_qubits(), dag.n_cbits()) == (5, 5)
    assert sorted(ops(dag)) == [
        ("CNOT", [3, 0], [], []),
        ("H", [4], [], []),
        ("Measure", [2], [0], []),
        ("Measure", [3], [4], []),
    ]
    # More bits than qubits: the DAG gets the larger count.
    dag = QuantumDAG.from_qasm2("qreg q[1];\ncreg c[3];\nmeasure q[0] -> c[2];\n")
    assert (dag.n_qubits(), dag.n_cbits(), ops(dag)) == (1, 3, [("Measure", [0], [0], [])])
    dag = QuantumDAG.from_qasm2("qubit[3] q;\nbit[1] c;\nx q[0];\n")
    assert (dag.n_qubits(), dag.n_cbits(), ops(dag)) == (3, 3, [("X", [2], [], [])])


@pytest.mark.parametrize(
    "body, expected",
    [
        # Flat qubits q[0..2] r[0..2] are DAG qubits 5..0; bits c[0..2] are DAG bits 5..3.
        ("h q;", [("H", [5 - i], [], []) for i in range(3)]),
        ("cx q, r;", [("CNOT", [5 - i, 2 - i], [], []) for i in range(3)]),
        ("cx q[1], r;", [("CNOT", [4, 2 - i], [], []) for i in range(3)]),
        ("reset r;", [("Reset", [2 - i], [], []) for i in range(3)]),
        ("measure r -> c;", [("Measure", [2 - i], [5 - i], []) for i in range(3)]),
        ("barrier q, r[1];", [("Barrier", [5, 4, 3, 1], [], [])]),
        ("rz(0.5) s;", []),  # an empty register broadcasts no round
    ],
)
def test_whole_registers_broadcast(body, expected):
    text = f"qreg q[3];\nqreg r[3];\nqreg s[0];\ncreg c[3];\n{body}\n"
    assert sorted(ops(QuantumDAG.from_qasm2(text))) == sorted(expected)


# ------------------------------------------------------------------- refusals


@pytest.mark.parametrize(
    "text",
    ["", "h q[0];", 'OPENQASM 2.0;\ninclude "qelib1.inc";\ncreg c[2];\n// no qubits\n'],
)
def test_text_without_a_register_is_refused(text):
    with pytest.raises(ValueError, match="^Could not parse QASM: no qubit declaration found$"):
        QuantumDAG.from_qasm2(text)


@pytest.mark.parametrize(
    "body, line, what",
    [
        # Line 5 is the first line after the four header lines of qasm().
        ("if (c == 1) x q[0];", 5, "classically controlled operations are not supported"),
        ("x q[0];\nif(c==1) x q[0];", 6, "classically controlled operations are not supported"),
        ("opaque g(t) a;\ng(0.1) q[0];", 6, "gate 'g' is opaque: it has no definition to apply"),
        (
            "opaque o a;\ngate g a { o a; }\nh q[0];\ng q[1];",
            8,
            "gate 'g' calls the opaque gate 'o'",
        ),
        ('include "other.inc";', 5, 'cannot include "other.inc": only "qelib1.inc" is known'),
        ("foo q[0];", 5, "unknown gate 'foo'"),
        ("hq[0];", 5, "unknown gate 'hq'"),
        ("x", 5, "expected a qubit operand, found the end of the text"),
        ("/", 5, "expected a statement, found '/'"),
        ("h q[0]\nx q[1];", 5, "expected ';' at the end of the statement, found 'x q[1];'"),
        ("h r[0];", 5, "unknown register 'r'"),
        ("h c[0];", 5, "'c' is a classical register, not a quantum one"),
        ("measure q[0] -> q[1];", 5, "'q' is a quantum register, not a classical one"),
        ("qreg q[3];", 5, "register 'q' is already declared"),
        ("qreg r;", 5, "expected '[' before the register size, found ';'"),
        ("qreg r[-1];", 5, "expected a register size, found '-1];'"),
        ("rx q[0];", 5, "'rx' takes 1 parameter(s), got 0"),
        ("rx() q[0];", 5, "'rx' takes 1 parameter(s), got 0"),
        ("u3(0.1, 0.2) q[0];", 5, "'u3' takes 3 parameter(s), got 2"),
        ("rx(2pi) q[0];", 5, "cannot read the angle at '2pi) q[0];'"),
        ("rx(Pi) q[0];", 5, "cannot read the angle at 'Pi) q[0];'"),
        ("rx(1 q[0];", 5, "cannot read the angle at '1 q[0];'"),
        ("h q[2];", 5, "qubit index 2 is outside the register q of size 2"),
        ("cx q[0], q[7];", 5, "qubit index 7 is outside the register q of size 2"),
        ("h q[99999999999999999999999];", 5, "qubit index 99999999999999999999999 is outside"),
        ("measure q[2] -> c[0];", 5, "qubit index 2 is outside the register"),
        ("measure q[0] -> c[7];", 5, "classical bit index 7 is outside the register c of size 2"),
        ("h q[0];\ncx q[1], q[1];", 6, "qubit q[1] is named twice"),
        ("cx q, q;", 5, "qubit q[0] is named twice"),
        ("barrier q[0], q[1], q[0];", 5, "qubit q[0] is named twice"),
        ("cx q[0];", 5, "'cx' acts on 2 qubit(s), got 1"),
        ("measure q[0] -> c;", 5, "measure needs a qubit and a bit, or two registers"),
        (
            "qreg r[3];\ncx q, r;",
            6,
            "registers of different sizes in one broadcast: q has 2, r has 3",
        ),
        ("creg d[3];\nmeasure q -> d;", 6, "registers of different sizes in one broadcast"),
        ("gate g a { h b; }", 5, "'b' is not a qubit argument of gate 'g'"),
        ("gate g a {\n  rx(theta) a;\n}", 6, "cannot read the angle at 'theta) a;'"),
        ("gate g a { measure a; }", 5, "'measure' cannot appear inside a gate definition"),
        ("gate g a { g a; }", 5, "unknown gate 'g'"),
        ("gate g a { h a; }\ngate g a { x a; }", 6, "gate 'g' is already defined"),
        ("gate g a, a { h a; }", 5, "qubit argument 'a' is named twice"),
        ("gate U a { h a; }", 5, "'U' is built into the language and cannot be redefined"),
        ("gate g a {\n h a;\n", 5, "the body of gate 'g' has no closing '}'"),
    ],
)
def test_what_the_reader_does_not_understand_names_the_line(body, line, what):
    with pytest.raises(ValueError, match=rf"^Could not parse QASM line {line}: {re.escape(what)}"):
        QuantumDAG.from_qasm2(qasm(body))


@pytest.mark.parametrize(
    "text",
    [
        "qreg q[99999999999999];\n",
        "qreg q[18446744073709551615];\n",
        "qreg q[9223372036854775807];\nqreg r[9223372036854775807];\nqreg s[9];\n",
        "qreg q[1];\nqreg r[100000000000];\nh r;\n",
        # Each definition doubles the one before: 2^64 operations from a few lines.
        "qreg q[1];\ngate g0 a { h a; }\n"
        + "".join(f"gate g{i} a {{ g{i - 1} a; g{i - 1} a; }}\n" for i in range(1, 65))
        + "g64 q[0];\n",
    ],
)
def test_work_beyond_memory_raises_memory_error_before_it_starts(text):
    with pytest.raises(MemoryError):
        QuantumDAG.from_qasm2(text)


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
    ],
)
def test_angles_python_cannot_evaluate(text, expected):
    ((_, _, (value,)),) = QuantumDAG.from_qasm2(f"qreg q[1];\nrz({text}) q[0];\n").to_gate_records()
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


@pytest.mark.parametrize(
    "name, qubits, params, message",
    [
        ("rx", [0], [math.inf], "gate rx on q[0] to OpenQASM 3: its angle inf"),
        ("u", [2], [0.5, -math.inf, 0.0], "gate U on q[2] to OpenQASM 3: its angle -inf"),
        ("crz", [1, 0], [math.nan], "gate crz on q[1], q[0] to OpenQASM 3: its angle NaN"),
        ("rzz", [0, 2], [math.inf], "gate rzz on q[0], q[2] to OpenQASM 3: its angle inf"),
    ],
)
def test_export_refuses_angles_the_language_cannot_write(name, qubits, params, message):
    dag = QuantumDAG(3, 0)
    dag.add_gate("h", [0], [])
    dag.add_gate(name, qubits, params)
    with pytest.raises(ValueError, match=f"^Cannot export {re.escape(message)} is not finite$"):
        dag.to_qasm3()
    # Kinds written as comments carry no angle to refuse.
    seq = GateSequence(1, 0)
    seq.add_gate("mygate", [0], [math.nan])
    assert seq.to_dag().to_qasm3().endswith("// Custom\n")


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
