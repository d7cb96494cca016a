"""Records stim's detector error models for the circuit-analysis tests, so that the tests need
no stim. Run once after `make build`, from the repository root, with stim 1.16:

    pip install stim==1.16.*
    PYTHONPATH=build/python python bench/record_dem_fixtures.py

It rewrites tests/python/fixtures/circuit_dems.json: per case the circuit text, and stim's
`circuit.detector_error_model(decompose_errors=True)` with its repeat blocks written out
(`flattened()`), or the first line of stim's refusal. Cases: stim's own memory circuits
(repetition, rotated surface X and Z, d = 3 and 5), ours from QECCode.memory_circuit (the
test also checks that the generator still writes the same text), and small circuits that
reach every supported instruction, nested repeats, and errors that need decomposing.
"""

import json
from pathlib import Path

import _ov_core as ov
import stim

OUT = Path(__file__).resolve().parent.parent / "tests" / "python" / "fixtures" / "circuit_dems.json"

# The four parameters, all non-zero and different so that a swapped one shows.
NOISE = dict(
    after_clifford_depolarization=0.001,
    before_round_data_depolarization=0.002,
    before_measure_flip_probability=0.003,
    after_reset_flip_probability=0.004,
)

# Every instruction of the supported set, nested repeats, measurement-flip arguments, S and CZ.
EVERY_INSTRUCTION = """
QUBIT_COORDS(0, 0) 0
QUBIT_COORDS(1, 0) 1
R 0 1 2
RX 3
X_ERROR(0.01) 0 1 2
Z_ERROR(0.02) 3
TICK
H 2
CZ 2 0 2 1
H 2
CX 0 3
S 3
S 3
DEPOLARIZE1(0.03) 0 1 2 3
DEPOLARIZE2(0.04) 0 1 2 3
MR(0.05) 2
DETECTOR(5, 0) rec[-1]
REPEAT 2 {
    REPEAT 3 {
        DEPOLARIZE2(0.01) 0 1
        CX 0 2 1 2
        DEPOLARIZE1(0.02) 2
        MR 2
        SHIFT_COORDS(0, 1)
        DETECTOR(5, 0) rec[-1] rec[-2]
    }
    X_ERROR(0.015) 0
    Z_ERROR(0.01) 3
    MX(0.01) 3
    DETECTOR rec[-1]
    RX 3
    S 3
    S 3
    H 3
    DEPOLARIZE1(0.02) 3
    H 3
    MRX(0.02) 3
    DETECTOR(7, 7) rec[-1]
}
M(0.01) 0 1
MX 3
DETECTOR(0, 9) rec[-3] rec[-4]
DETECTOR rec[-1]
OBSERVABLE_INCLUDE(0) rec[-3]
OBSERVABLE_INCLUDE(1) rec[-2]
"""

# An X on qubit 0 fans out to three parity checks before they are read: a mechanism of three
# detectors, which the single-qubit errors on each check's qubit split into known edges.
FANOUT_KNOWN_EDGES = """
R 0 1 2 3 4 5 6
X_ERROR(0.1) 0
CX 0 1 0 2 0 3
X_ERROR(0.01) 1 2 3
CX 1 4 2 5 3 6
M 4 5 6
DETECTOR rec[-3]
DETECTOR rec[-2]
DETECTOR rec[-1]
M 0 1 2 3
OBSERVABLE_INCLUDE(0) rec[-4]
"""

# A depolarizing pair whose combinations flip four detectors at once: split within the
# channel, and across the model where the channel alone cannot.
FOUR_DETECTORS = """
R 0 1 2 3 4 5
DEPOLARIZE2(0.05) 0 1
CX 0 2 0 3 1 4 1 5
X_ERROR(0.02) 2 3 4 5
M 2 3 4 5
DETECTOR rec[-4]
DETECTOR rec[-3]
DETECTOR rec[-2]
DETECTOR rec[-1]
"""

# Three detectors from one error, with no other error to split it: a remnant of two plus a
# known single-detector part.
REMNANT = """
R 0 1 2 3
X_ERROR(0.1) 0
CX 0 1 0 2 0 3
X_ERROR(0.02) 1
M 1 2 3
DETECTOR rec[-3]
DETECTOR rec[-2]
DETECTOR rec[-1]
"""

# Four detectors from one error and nothing else: no graph-like split exists.
REFUSED = """
R 0 1 2 3 4
X_ERROR(0.1) 0
CX 0 1 0 2 0 3 0 4
M 1 2 3 4
DETECTOR rec[-4]
DETECTOR rec[-3]
DETECTOR rec[-2]
DETECTOR rec[-1]
"""


def stim_model(text):
    try:
        dem = stim.Circuit(text).detector_error_model(decompose_errors=True)
    except ValueError as e:
        return None, str(e).splitlines()[0]
    return str(dem.flattened()), None


def case(name, text, **extra):
    dem, refused = stim_model(text)
    out = dict(name=name, circuit=text, stim_dem=dem, refused=refused)
    out.update(extra)
    return out


def main():
    assert stim.__version__.startswith("1.16"), stim.__version__
    cases = []
    for task in ["repetition_code:memory", "surface_code:rotated_memory_x",
                 "surface_code:rotated_memory_z"]:
        for d in (3, 5):
            circuit = stim.Circuit.generated(task, distance=d, rounds=3, **NOISE)
            cases.append(case(f"stim {task} d={d}", str(circuit)))
    # Enough rounds that the analysis folds its repeat block (stim folds it too).
    for task, d in [("repetition_code:memory", 3), ("surface_code:rotated_memory_x", 3)]:
        circuit = stim.Circuit.generated(task, distance=d, rounds=12, **NOISE)
        cases.append(case(f"stim {task} d={d} rounds=12", str(circuit)))
    # The round block inside another block: folded again on each outer pass.
    lines = str(stim.Circuit.generated("repetition_code:memory", distance=3, rounds=9, **NOISE)).splitlines()
    start = next(k for k, line in enumerate(lines) if line.startswith("REPEAT"))
    end = start + lines[start:].index("}")
    nested = lines[:start] + ["REPEAT 3 {"] + lines[start : end + 1] + ["}"] + lines[end + 1 :]
    cases.append(case("repetition rounds in a nested block", "\n".join(nested) + "\n"))
    for family, d, basis, rounds in [
        ("repetition", 3, "Z", 3),
        ("repetition", 5, "Z", 4),
        ("repetition", 3, "X", 2),
        ("surface", 3, "X", 3),
        ("surface", 3, "Z", 3),
        ("surface", 5, "X", 3),
        ("surface", 5, "Z", 4),
        ("surface", 3, "Z", 1),
        ("surface", 3, "Z", 12),
    ]:
        code = getattr(ov.QECCode, family)(d)
        text = code.memory_circuit(basis, rounds, **NOISE)
        cases.append(
            case(f"ours {family} d={d} {basis} rounds={rounds}", text,
                 generated=dict(family=family, distance=d, basis=basis, rounds=rounds,
                                noise=NOISE))
        )
    cases.append(case("every instruction", EVERY_INSTRUCTION))
    cases.append(case("fan-out split into known edges", FANOUT_KNOWN_EDGES))
    cases.append(case("four detectors from one pair", FOUR_DETECTORS))
    cases.append(case("remnant", REMNANT))
    cases.append(case("refused", REFUSED))
    OUT.write_text(json.dumps({"stim": stim.__version__, "cases": cases}, indent=1) + "\n")
    for c in cases:
        lines = 0 if c["stim_dem"] is None else c["stim_dem"].count("error(")
        split = 0 if c["stim_dem"] is None else c["stim_dem"].count("^")
        print(f"{c['name']}: {lines} errors, {split} '^'" + (f", refused: {c['refused']}" if c["refused"] else ""))


if __name__ == "__main__":
    main()
