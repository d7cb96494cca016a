"""Detector error models of noisy circuits: the circuit text reader, the backward analysis and
its decomposition into graph-like parts, against stim's models of the same circuits (recorded
by bench/record_dem_fixtures.py), and the memory-experiment generator."""

import json
from pathlib import Path

import pytest

import _ov_core as ov

FIXTURES = json.loads((Path(__file__).parent / "fixtures" / "circuit_dems.json").read_text())
CASES = FIXTURES["cases"]
MODELS = [c for c in CASES if c["stim_dem"] is not None]
NOISE = dict(
    after_clifford_depolarization=0.001,
    before_round_data_depolarization=0.002,
    before_measure_flip_probability=0.003,
    after_reset_flip_probability=0.004,
)


def read_model(text):
    """Errors as {parts: merged probability} (a part is its targets in order; lines with the
    same parts merge as independent mechanisms, as stim writes one line per loop segment) and
    the detector declarations as {detector: coordinates}."""
    errors, detectors = {}, {}
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("error("):
            close = line.index(")")
            p = float(line[6:close])
            key = tuple(tuple(part.split()) for part in line[close + 1 :].split("^"))
            q = errors.get(key, 0.0)
            errors[key] = q * (1 - p) + p * (1 - q)
        elif line.startswith("detector"):
            head, target = line.rsplit(" ", 1)
            coords = head[len("detector(") : -1].split(",") if "(" in head else []
            detectors[int(target[1:])] = [float(x) for x in coords]
        elif line:
            assert line.startswith("logical_observable"), line
    return errors, detectors


def edge_table(graph):
    return sorted(
        ((u, -1 if v is None else v, p, obs) for u, v, _, p, _, obs in graph.edges()),
        key=lambda e: e[:2],
    )


@pytest.mark.parametrize("case", MODELS, ids=lambda c: c["name"])
def test_model_equals_stims(case):
    ours_text = ov.MatchingGraph.circuit_to_dem(case["circuit"])
    ours, our_detectors = read_model(ours_text)
    theirs, their_detectors = read_model(case["stim_dem"])
    assert ours.keys() == theirs.keys()
    worst = max(abs(ours[k] - theirs[k]) for k in ours)
    assert worst <= 1e-12
    assert our_detectors == their_detectors
    # The graph built directly is the one the text gives, and the one stim's text gives.
    direct = ov.MatchingGraph.from_circuit(case["circuit"])
    from_ours = ov.MatchingGraph.from_dem(ours_text)
    from_theirs = ov.MatchingGraph.from_dem(case["stim_dem"])
    assert direct.edges() == from_ours.edges()
    assert direct.detector_coordinates() == from_theirs.detector_coordinates()
    assert (direct.n_detectors(), direct.n_observables()) == (
        from_theirs.n_detectors(),
        from_theirs.n_observables(),
    )
    mine, stims = edge_table(direct), edge_table(from_theirs)
    assert [e[:2] for e in mine] == [e[:2] for e in stims]
    assert [e[3] for e in mine] == [e[3] for e in stims]
    assert max(abs(a[2] - b[2]) for a, b in zip(mine, stims)) <= 1e-12
    # The samplers draw the same mechanisms: a graph from either text pickles alike.
    assert direct.sample(50, seed=3)[0].tolist() == from_ours.sample(50, seed=3)[0].tolist()


@pytest.mark.parametrize(
    "case", [c for c in CASES if "generated" in c], ids=lambda c: c["name"]
)
def test_generated_circuits_are_pinned(case):
    g = case["generated"]
    code = getattr(ov.QECCode, g["family"])(g["distance"])
    assert code.memory_circuit(g["basis"], g["rounds"], **g["noise"]) == case["circuit"]
    graph = ov.MatchingGraph.from_code_circuit(code, g["basis"], g["rounds"], **g["noise"])
    assert graph.edges() == ov.MatchingGraph.from_circuit(case["circuit"]).edges()


def test_decomposed_hyperedges():
    by_name = {c["name"]: c for c in CASES}
    # One X fans out to three detectors: split into the three single-detector errors, the
    # observable left as its own part since no known part carries it.
    fanout, _ = read_model(ov.MatchingGraph.circuit_to_dem(by_name["fan-out split into known edges"]["circuit"]))
    assert fanout[(("D0",), ("D1",), ("D2",), ("L0",))] == pytest.approx(0.1, abs=1e-15)
    remnant, _ = read_model(ov.MatchingGraph.circuit_to_dem(by_name["remnant"]["circuit"]))
    assert (("D0",), ("D1", "D2")) in remnant
    graph = ov.MatchingGraph.from_circuit(by_name["remnant"]["circuit"])
    assert sorted((u, v) for u, v, *_ in graph.edges()) == [(0, None), (1, 2)]


def test_refused_hyperedge_names_the_error():
    case = next(c for c in CASES if c["name"] == "refused")
    assert case["refused"].startswith("Failed to decompose")
    for call in (ov.MatchingGraph.circuit_to_dem, ov.MatchingGraph.from_circuit):
        with pytest.raises(ValueError, match=r"flips D0 D1 D2 D3 in one part"):
            call(case["circuit"])


@pytest.mark.parametrize(
    "text, message",
    [
        ("R 0\nT 0\n", r"line 2: unsupported instruction 'T'"),
        ("R 0\nCY 0 1\n", r"line 2: unsupported instruction 'CY'"),
        ("M 0\nDETECTOR rec[-2]\n", r"line 2: rec\[-2\] looks back past the start"),
        ("M 0\nDETECTOR rec[-0]\n", r"line 2: rec\[-0\]"),
        ("M 0\nDETECTOR 0\n", r"line 2: expected a record target"),
        ("CX 0 1 2\n", r"line 1: CX needs an even number of targets"),
        ("CZ 1 1\n", r"line 1: CZ on qubit 1 with itself"),
        ("X_ERROR 0\n", r"line 1: X_ERROR takes 1 argument"),
        ("X_ERROR(1.5) 0\n", r"line 1: X_ERROR probability 1.5 is outside"),
        ("DEPOLARIZE1(0.8) 0\n", r"line 1: DEPOLARIZE1\(0.8\) mixes past"),
        ("DEPOLARIZE2(0.95) 0 1\n", r"line 1: DEPOLARIZE2\(0.95\) mixes past"),
        ("H(0.1) 0\n", r"line 1: H takes 0 arguments"),
        ("H x\n", r"line 1: expected a qubit index, got 'x'"),
        ("H 4294967296\n", r"line 1: qubit 4294967296 is past"),
        ("M 0\nOBSERVABLE_INCLUDE(0.5) rec[-1]\n", r"line 2: observable index 0.5"),
        ("REPEAT 0 {\n}\n", r"line 1: REPEAT count must be positive"),
        ("REPEAT 3\nH 0\n", r"line 1: REPEAT needs a count"),
        ("REPEAT 2 {\nH 0\n", r"a REPEAT block is not closed"),
        ("H 0\n}\n", r"line 2: '}' without an open REPEAT block"),
        ("H(0 0\n", r"line 1: unclosed '\('"),
        ("TICK 0\n", r"line 1: TICK takes no targets"),
        ("M(nan) 0\n", r"line 1: 'nan' is not a finite number"),
        # Deterministic detectors and observables only.
        ("RX 0\nM 0\nDETECTOR rec[-1]\n", r"line 1: RX on qubit 0 makes D0 random"),
        ("R 0\nMX 0\nM 0\nDETECTOR rec[-1]\n", r"line 2: MX on qubit 0 makes D0 random"),
        ("H 0\nM 0\nOBSERVABLE_INCLUDE(0) rec[-1]\n", r"circuit: the initial \|0> on qubit 0 makes L0"),
        ("R 0\nH 0\nR 0\nM 0\nDETECTOR rec[-1]\n", None),
        ("H 0\nR 0\nH 0\nMX 0\nDETECTOR rec[-1]\n", None),
        ("R 0\nH 0\nM 0\nDETECTOR rec[-1]\n", r"line 1: R on qubit 0 makes D0 random"),
    ],
)
def test_bad_circuits_name_their_line(text, message):
    if message is None:
        assert ov.MatchingGraph.circuit_to_dem(text) == "detector D0\n"
        return
    with pytest.raises(ValueError, match=message):
        ov.MatchingGraph.circuit_to_dem(text)


def test_repeat_blocks_nest_deeply_and_sizes_are_checked_first():
    depth = 100_000
    deep = "R 0\n" + "REPEAT 3 {\n" * 2 + "REPEAT 1 {\n" * depth + "X_ERROR(0.1) 0\nM 0\nDETECTOR rec[-1]\nR 0\n" + "}\n" * (depth + 2)
    graph = ov.MatchingGraph.from_circuit(deep)
    assert graph.n_detectors() == 9 and graph.n_edges() == 9
    with pytest.raises(ValueError, match="declares 2\\^62 or more detectors"):
        ov.MatchingGraph.circuit_to_dem("M 0\nREPEAT 100000000000000000000 {\nDETECTOR rec[-1]\n}\n".replace("100000000000000000000", str(2**63)))
    with pytest.raises(ValueError, match="declares 4294967296 detectors"):
        ov.MatchingGraph.circuit_to_dem("M 0\nREPEAT 4294967296 {\nDETECTOR rec[-1]\n}\n")
    # An idle loop repeated without end is refused, not walked.
    with pytest.raises(ValueError, match="expand to 2000000000000000 instructions"):
        ov.MatchingGraph.circuit_to_dem("REPEAT 1000000000000000 {\nTICK\n}\n")
    # Within the index range but beyond memory: refused before the sweep starts.
    with pytest.raises(MemoryError):
        ov.MatchingGraph.circuit_to_dem("M 0\nREPEAT 4000000000 {\nDETECTOR rec[-1]\n}\n")


def test_model_text_forms():
    text = "R 0 1\nX_ERROR(0.25) 0\nM 0 1\nDETECTOR(1, 2) rec[-2]\nDETECTOR rec[-1]\nOBSERVABLE_INCLUDE(3) rec[-1]\n"
    assert ov.MatchingGraph.circuit_to_dem(text) == (
        "error(0.25) D0\ndetector(1, 2) D0\ndetector D1\nlogical_observable L3\n"
    )
    graph = ov.MatchingGraph.from_circuit(text)
    assert (graph.n_detectors(), graph.n_observables()) == (2, 4)
    # Only the observables named are listed, however large their index.
    far = "M 0\nOBSERVABLE_INCLUDE(4000000000) rec[-1]\n"
    assert ov.MatchingGraph.circuit_to_dem(far) == "logical_observable L4000000000\n"
    assert ov.MatchingGraph.from_circuit(far).n_observables() == 4000000001
    # Comments, blank lines, lower case and the format's aliases read alike.
    assert ov.MatchingGraph.circuit_to_dem(
        "# a comment\n\nrz 0 1\nx_error(0.25) 0  # flips\nmz 0 1\ndetector(1, 2) rec[-2]\nDETECTOR rec[-1]\nOBSERVABLE_INCLUDE(3) rec[-1]\n"
    ) == ov.MatchingGraph.circuit_to_dem(text)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: ov.QECCode.steane().memory_circuit("Z", 3), ValueError, "not 'steane'"),
        (lambda: ov.QECCode.surface(3).memory_circuit("Y", 3), ValueError, "basis"),
        (lambda: ov.QECCode.surface(3).memory_circuit("Z", 0), ValueError, "rounds"),
        (
            lambda: ov.QECCode.surface(3).memory_circuit("Z", 2, after_clifford_depolarization=0.8),
            ValueError,
            "after_clifford_depolarization must be below 3/4",
        ),
        (
            lambda: ov.QECCode.surface(3).memory_circuit("Z", 2, before_measure_flip_probability=-0.1),
            ValueError,
            "before_measure_flip_probability must be a probability",
        ),
        (
            lambda: ov.MatchingGraph.from_code_circuit("surface", "Z", 2),
            TypeError,
            "expected QECCode",
        ),
    ],
)
def test_memory_circuit_refusals(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_memory_circuit_distance_shows_in_the_graph():
    # Without noise the circuit has no errors; with noise every detector is reached and the
    # observable is flipped only by edges that reach a boundary or cross it.
    code = ov.QECCode.surface(5)
    assert ov.MatchingGraph.circuit_to_dem(code.memory_circuit("Z", 2)).count("error") == 0
    graph = ov.MatchingGraph.from_code_circuit(code, "Z", 5, **NOISE)
    assert graph.n_detectors() == 12 + 4 * 24 + 12 and graph.n_observables() == 1
    touched = {u for u, *_ in graph.edges()} | {v for _, v, *_ in graph.edges() if v is not None}
    assert touched == set(range(graph.n_detectors()))
    decoder = ov.GraphDecoder(graph)
    errors, shots = decoder.logical_error_rate(2000, seed=1)
    assert shots == 2000 and errors < 40


def unrolled(text):
    """The circuit with its one REPEAT block written out."""
    head, rest = text.split("REPEAT ", 1)
    count, rest = rest.split(" {\n", 1)
    body, tail = rest.split("}\n", 1)
    return head + body * int(count) + tail


@pytest.mark.parametrize("family, d, basis", [("surface", 3, "X"), ("surface", 5, "Z"), ("repetition", 7, "Z")])
def test_folded_repeat_equals_the_written_out_circuit(family, d, basis):
    # Forty rounds: the analysis folds the block after a few passes and adds the rest from the
    # logged pass; the model must be the one the written-out circuit gives.
    text = getattr(ov.QECCode, family)(d).memory_circuit(basis, 40, **NOISE)
    folded, folded_detectors = read_model(ov.MatchingGraph.circuit_to_dem(text))
    flat, flat_detectors = read_model(ov.MatchingGraph.circuit_to_dem(unrolled(text)))
    assert folded.keys() == flat.keys() and folded_detectors == flat_detectors
    assert max(abs(folded[k] - flat[k]) for k in flat) <= 1e-12
