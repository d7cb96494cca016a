"""Circuit -> detector error model against stim, on rotated surface-code memory circuits.

Per row one circuit (stim's generated `surface_code:rotated_memory_z`, or ours from
QECCode.memory_circuit, rounds = d, the four noise parameters at 0.001) and four sides timed
together (bench/README, "How we time"; best of --repeat):

  stim             circuit.detector_error_model(decompose_errors=True) on the parsed circuit
                   (stim folds its REPEAT block: it analyses a few periods and writes a loop)
  stim from text   the same with stim.Circuit(text) parsed inside the timing
  ours text        MatchingGraph.circuit_to_dem(text): parse, analyse, write the model's text
  ours graph       MatchingGraph.from_circuit(text): parse, analyse, build the graph

Ours folds the REPEAT block's analysis once its passes settle but writes the model out flat
(linear in rounds), where stim writes a loop. Before timing, each row checks that both
models have the same merged edges. Needs `pip install stim`; not run by CI.

    PYTHONPATH=<build>/python python bench/circuit_dem.py [--distances 5,13,25] [--repeat 5]
"""

import argparse

from harness import int_list, interleaved_best, table

import _ov_core as ov
import stim

NOISE = dict(
    after_clifford_depolarization=0.001,
    before_round_data_depolarization=0.001,
    before_measure_flip_probability=0.001,
    after_reset_flip_probability=0.001,
)


def merged_edges(dem_text):
    graph = ov.MatchingGraph.from_dem(dem_text)
    return sorted((u, -1 if v is None else v, round(p, 12)) for u, v, _, p, _, _ in graph.edges())


def row(label, d, text, repeat):
    circuit = stim.Circuit(text)
    theirs = str(circuit.detector_error_model(decompose_errors=True).flattened())
    ours = ov.MatchingGraph.circuit_to_dem(text)
    same = merged_edges(ours) == merged_edges(theirs)
    best, _ = interleaved_best(
        {
            "stim": lambda: circuit.detector_error_model(decompose_errors=True),
            "stim from text": lambda: stim.Circuit(text).detector_error_model(decompose_errors=True),
            "ours text": lambda: ov.MatchingGraph.circuit_to_dem(text),
            "ours graph": lambda: ov.MatchingGraph.from_circuit(text),
        },
        repeat,
    )
    return [
        label,
        d,
        f"{best['stim'] * 1e3:.1f}",
        f"{best['stim from text'] * 1e3:.1f}",
        f"{best['ours text'] * 1e3:.1f}",
        f"{best['ours graph'] * 1e3:.1f}",
        f"{best['stim'] / best['ours text']:.2f}",
        f"{best['stim'] / best['ours graph']:.2f}",
        "yes" if same else "NO",
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--distances", type=int_list, default=[5, 13, 25])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    rows = []
    for d in args.distances:
        generated = stim.Circuit.generated(
            "surface_code:rotated_memory_z", distance=d, rounds=d, **NOISE
        )
        rows.append(row("stim's circuit", d, str(generated), args.repeat))
        ours = ov.QECCode.surface(d).memory_circuit("Z", d, **NOISE)
        rows.append(row("our circuit", d, ours, args.repeat))
    print(
        table(
            [
                "circuit",
                "d = rounds",
                "stim ms",
                "stim from text ms",
                "ours text ms",
                "ours graph ms",
                "stim / ours text",
                "stim / ours graph",
                "same edges",
            ],
            rows,
        )
    )


if __name__ == "__main__":
    main()
