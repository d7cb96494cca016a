"""Records the peer answers the QEC tests compare with, so that the tests need neither stim
nor PyMatching. Run once after `make build`, from the repository root; it rewrites

    tests/python/fixtures/qec_code_graphs.json     PyMatching's graphs of our check matrices
    tests/python/fixtures/surface_d{3,5}.dem        stim's detector error models
    tests/python/fixtures/surface_d{3,5}.npz        stim's samples and PyMatching's misses

    pip install stim pymatching
    PYTHONPATH=build/python python bench/qec_fixtures.py
"""

import json
import math
from pathlib import Path

import _ov_core as ov
import numpy as np
import pymatching
import stim

OUT = Path(__file__).resolve().parent.parent / "tests" / "python" / "fixtures"

# (code, distance, basis, rounds, p_data, p_meas)
CODE_CASES = [
    ("surface", 3, "X", 1, 0.1, 0.0),
    ("surface", 5, "Z", 1, 0.03, 0.0),
    ("surface", 3, "Z", 3, 0.05, 0.02),
    ("surface", 5, "X", 4, 0.01, 0.03),
    ("repetition", 5, "Z", 3, 0.1, 0.05),
]

# (distance, rounds, circuit noise, shots)
DEM_CASES = [(3, 3, 0.005, 20000), (5, 5, 0.005, 20000)]


def weight(p):
    return math.log((1 - p) / p)


def code_graphs():
    cases = []
    for family, d, basis, rounds, p, q in CODE_CASES:
        code = getattr(ov.QECCode, family)(d)
        h = code.check_matrix(basis)
        kwargs = dict(weights=weight(p), error_probabilities=p, merge_strategy="independent")
        if rounds > 1:
            kwargs.update(
                repetitions=rounds, timelike_weights=weight(q), measurement_error_probabilities=q
            )
        m = pymatching.Matching.from_check_matrix(h, **kwargs)
        edges = []
        for u, v, data in m.edges():
            ends = sorted(x for x in (u, v) if x not in m.boundary)
            edges.append(
                [
                    ends[0],
                    ends[1] if len(ends) == 2 else None,
                    data["weight"],
                    data["error_probability"],
                    sorted(data["fault_ids"]),
                ]
            )
        cases.append(
            dict(
                code=family,
                distance=d,
                basis=basis,
                rounds=rounds,
                p_data=p,
                p_meas=q,
                check_matrix=h.tolist(),
                edges=edges,
            )
        )
    (OUT / "qec_code_graphs.json").write_text(json.dumps(cases))


def dem_samples():
    for d, rounds, p, shots in DEM_CASES:
        circuit = stim.Circuit.generated(
            "surface_code:rotated_memory_z",
            distance=d,
            rounds=rounds,
            after_clifford_depolarization=p,
            before_round_data_depolarization=p,
            before_measure_flip_probability=p,
            after_reset_flip_probability=p,
        )
        dem = circuit.detector_error_model(decompose_errors=True)
        det, obs = circuit.compile_detector_sampler(seed=d).sample(
            shots, separate_observables=True, bit_packed=True
        )
        matching = pymatching.Matching.from_detector_error_model(dem)
        predicted = matching.decode_batch(det, bit_packed_shots=True, bit_packed_predictions=True)
        misses = int(np.count_nonzero(np.any(predicted != obs, axis=1)))
        (OUT / f"surface_d{d}.dem").write_text(str(dem) + "\n")
        np.savez_compressed(OUT / f"surface_d{d}.npz", det=det, obs=obs, pymatching_misses=misses)
        print(f"d={d}: {dem.num_detectors} detectors, PyMatching misses {misses} of {shots}")


if __name__ == "__main__":
    code_graphs()
    dem_samples()
