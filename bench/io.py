"""Circuit text formats against Qiskit, in one process.

Rows: (a) parsing a 100,000-gate OpenQASM 2 file with QuantumDAG.from_qasm2 against
qiskit.qasm2.loads; (a') the same for a file of 100,000 calls of gates the file defines itself
(nested definitions with parameters; we expand every call into its operations, Qiskit keeps one
instruction per call); (a'') one definition of 50,000 and of 200,000 parameters, called once
(reading time must grow linearly with the parameters); (b) writing and reading the JSON of the circuit of (a) (QuantumDAG.to_json,
QuantumDAG.from_json) against Qiskit's QPY round trip (qpy.dump, qpy.load) of the circuit
qiskit.qasm2.loads returned. Also the OpenQASM 3 export against qiskit.qasm3.dumps.

Usage: PYTHONPATH=build/python python bench/io.py [--gates 100000] [--repeat 5]
Prints a Markdown table of times (bench/README, "How we time"; best of --repeat) and ratios
(Qiskit time / ours: above 1 means we are faster).
"""

import argparse
import io
import random

import _ov_core as ov
import numpy as np
import qiskit.qasm2
from harness import int_list, interleaved_best
import qiskit.qasm3
from qiskit import qpy
from qiskit.quantum_info import Operator

# Gates of the original qelib1.inc, which qiskit.qasm2.loads reads by default.
ONE_QUBIT = ["h", "x", "y", "z", "s", "sdg", "t", "tdg"]
ANGLE_ONE = ["rx", "ry", "rz"]
TWO_QUBIT = ["cx", "cz", "cy"]
ANGLE_TWO = ["crz"]
ANGLES = ["pi/4", "-pi/2", "0.3*pi", "1.2345678901234", "-0.5", "2*pi/3", "1e-3"]


def qasm_program(n_qubits, n_gates, seed=7):
    rng = random.Random(seed)
    lines = [
        "OPENQASM 2.0;",
        'include "qelib1.inc";',
        f"qreg q[{n_qubits}];",
        f"creg c[{n_qubits}];",
    ]
    for _ in range(n_gates):
        kind = rng.random()
        if kind < 0.35:
            lines.append(f"{rng.choice(ONE_QUBIT)} q[{rng.randrange(n_qubits)}];")
        elif kind < 0.6:
            lines.append(
                f"{rng.choice(ANGLE_ONE)}({rng.choice(ANGLES)}) q[{rng.randrange(n_qubits)}];"
            )
        elif kind < 0.7:
            a, b, c = (rng.choice(ANGLES) for _ in range(3))
            lines.append(f"u3({a},{b},{c}) q[{rng.randrange(n_qubits)}];")
        elif kind < 0.9:
            a, b = rng.sample(range(n_qubits), 2)
            lines.append(f"{rng.choice(TWO_QUBIT)} q[{a}],q[{b}];")
        elif kind < 0.98:
            a, b = rng.sample(range(n_qubits), 2)
            lines.append(f"{rng.choice(ANGLE_TWO)}({rng.choice(ANGLES)}) q[{a}],q[{b}];")
        else:
            a, b, c = rng.sample(range(n_qubits), 3)
            lines.append(f"ccx q[{a}],q[{b}],q[{c}];")
    return "\n".join(lines) + "\n"


# Gates a file defines itself, calling each other with parameters, then calls of them.
DEFINITIONS = """gate rot(theta, phi) a { rz(phi) a; ry(theta / 2) a; rz(-phi) a; }
gate zz(theta) a, b { cx a, b; rz(theta) b; cx a, b; }
gate ent(theta) a, b { h a; zz(2 * theta) a, b; rot(theta, pi / 4) b; }
gate maj a, b, c { cx c, b; cx c, a; ccx a, b, c; }
gate layer(t) a, b, c { ent(t) a, b; ent(-t) b, c; maj a, b, c; }
"""


def defined_gates_program(n_qubits, n_calls, seed=7):
    rng = random.Random(seed)
    lines = [
        "OPENQASM 2.0;",
        'include "qelib1.inc";',
        DEFINITIONS,
        f"qreg q[{n_qubits}];",
        f"creg c[{n_qubits}];",
    ]
    for _ in range(n_calls):
        kind = rng.random()
        if kind < 0.3:
            a, b = rng.choice(ANGLES), rng.choice(ANGLES)
            lines.append(f"rot({a},{b}) q[{rng.randrange(n_qubits)}];")
        elif kind < 0.55:
            a, b = rng.sample(range(n_qubits), 2)
            lines.append(f"zz({rng.choice(ANGLES)}) q[{a}],q[{b}];")
        elif kind < 0.75:
            a, b = rng.sample(range(n_qubits), 2)
            lines.append(f"ent({rng.choice(ANGLES)}) q[{a}],q[{b}];")
        elif kind < 0.9:
            a, b, c = rng.sample(range(n_qubits), 3)
            lines.append(f"maj q[{a}],q[{b}],q[{c}];")
        else:
            a, b, c = rng.sample(range(n_qubits), 3)
            lines.append(f"layer({rng.choice(ANGLES)}) q[{a}],q[{b}],q[{c}];")
    return "\n".join(lines) + "\n"


def many_parameters_program(n_params):
    """One definition of `n_params` parameters, each the angle of one rotation in its body, and
    one call. (One sum of all of them in a single angle reads as well, but Qiskit's expression
    for it is nested so deeply that the garbage collector then crashes the process.)"""
    names = [f"a{i}" for i in range(n_params)]
    body = " ".join(f"rz({name}) x;" for name in names)
    values = ",".join(f"{(i % 7) / 1000}" for i in range(n_params))
    return (
        'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\n'
        f"gate g({','.join(names)}) x {{ {body} }}\ng({values}) q[0];\n"
    )


def same_operator(dag, circuit):
    """Our unitary against Qiskit's (its qubit 0 is our last qubit), up to a global phase."""
    ours = dag.to_unitary()
    theirs = Operator(circuit).reverse_qargs().data
    k = np.unravel_index(np.argmax(np.abs(theirs)), theirs.shape)
    phase = ours[k] / theirs[k]
    return abs(abs(phase) - 1) < 1e-9 and np.allclose(ours, phase * theirs, atol=1e-9)


def qpy_round_trip(circuit):
    buf = io.BytesIO()
    qpy.dump(circuit, buf)
    buf.seek(0)
    return qpy.load(buf)[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gates", type=int, default=100_000)
    parser.add_argument("--qubits", type=int, default=20)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument(
        "--def-params", type=int_list, default=[50_000, 200_000]
    )
    args = parser.parse_args()

    def pair(ours, theirs):
        """(our time, Qiskit's time, our result, Qiskit's result), timed together."""
        t, out = interleaved_best({"ours": ours, "theirs": theirs}, args.repeat)
        return t["ours"], t["theirs"], out["ours"], out["theirs"]

    text = qasm_program(args.qubits, args.gates)
    t_ours, t_qk, dag, circuit = pair(
        lambda: ov.QuantumDAG.from_qasm2(text), lambda: qiskit.qasm2.loads(text)
    )
    assert dag.gate_count() == len(circuit.data) == args.gates

    small = defined_gates_program(6, 60, seed=3)
    assert same_operator(ov.QuantumDAG.from_qasm2(small), qiskit.qasm2.loads(small))
    defined = defined_gates_program(args.qubits, args.gates)
    t_def, t_def_qk, def_dag, def_circuit = pair(
        lambda: ov.QuantumDAG.from_qasm2(defined), lambda: qiskit.qasm2.loads(defined)
    )
    assert len(def_circuit.data) == args.gates
    expanded = def_dag.gate_count()
    del def_dag, def_circuit

    t_write, t_qpy_write, doc, _ = pair(dag.to_json, lambda: qpy.dump(circuit, io.BytesIO()))
    buf = io.BytesIO()
    qpy.dump(circuit, buf)
    data = buf.getvalue()
    t_read, t_qpy_read, back, loaded = pair(
        lambda: ov.QuantumDAG.from_json(doc), lambda: qpy.load(io.BytesIO(data))[0]
    )
    assert back.gate_count() == args.gates
    assert len(loaded.data) == args.gates

    many = []
    for n_params in args.def_params:
        program = many_parameters_program(n_params)
        t_many, t_many_qk, many_dag, _ = pair(
            lambda p=program: ov.QuantumDAG.from_qasm2(p), lambda p=program: qiskit.qasm2.loads(p)
        )
        assert many_dag.gate_count() == n_params
        many.append((n_params, t_many, t_many_qk))

    t_q3, t_q3_qk, _, _ = pair(dag.to_qasm3, lambda: qiskit.qasm3.dumps(circuit))

    ms = lambda t: f"{t * 1e3:.1f}"
    print(
        f"{args.gates:,} gates on {args.qubits} qubits; OpenQASM 2 text {len(text) / 1e6:.1f} MB, "
        f"JSON {len(doc) / 1e6:.1f} MB, QPY {len(data) / 1e6:.1f} MB; with definitions "
        f"{len(defined) / 1e6:.1f} MB, {args.gates:,} calls expanding to {expanded:,} operations; "
        f"best of {args.repeat}, interleaved, after one warm-up\n"
    )
    print("| task | ours (ms) | Qiskit (ms) | ratio |")
    print("|---|---|---|---|")
    print(
        f"| OpenQASM 2 parse: from_qasm2 vs qasm2.loads | {ms(t_ours)} | {ms(t_qk)} | {t_qk / t_ours:.1f}x |"
    )
    print(
        f"| OpenQASM 2 parse, gates defined in the file | {ms(t_def)} | {ms(t_def_qk)} | "
        f"{t_def_qk / t_def:.1f}x |"
    )
    for n_params, t_many, t_many_qk in many:
        print(
            f"| OpenQASM 2 parse, one definition of {n_params:,} parameters | {ms(t_many)} | "
            f"{ms(t_many_qk)} | {t_many_qk / t_many:.1f}x |"
        )
    print(
        f"| JSON write vs qpy.dump | {ms(t_write)} | {ms(t_qpy_write)} | {t_qpy_write / t_write:.1f}x |"
    )
    print(
        f"| JSON read vs qpy.load | {ms(t_read)} | {ms(t_qpy_read)} | {t_qpy_read / t_read:.1f}x |"
    )
    rt, rt_qk = t_write + t_read, t_qpy_write + t_qpy_read
    print(f"| JSON round trip vs QPY round trip | {ms(rt)} | {ms(rt_qk)} | {rt_qk / rt:.1f}x |")
    print(
        f"| OpenQASM 3 export: to_qasm3 vs qasm3.dumps | {ms(t_q3)} | {ms(t_q3_qk)} | {t_q3_qk / t_q3:.1f}x |"
    )


if __name__ == "__main__":
    main()
