"""Runs one compiler pass through build/bench/ov_run_pass on a circuit (the passes have no
Python surface of their own) and returns (best seconds, gates before, gates after, result)."""

import json
import os
import subprocess
import tempfile

import _ov_core as ov

DRIVER = os.path.join(os.path.dirname(__file__), "..", "build", "bench", "ov_run_pass")


def run_pass(name, dag, repeat=3):
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.json"), os.path.join(tmp, "out.json")
        with open(src, "w") as f:
            f.write(dag.to_json())
        out = subprocess.run(
            [DRIVER, name, src, dst, str(repeat)], check=True, capture_output=True, text=True
        )
        report = json.loads(out.stdout)
        with open(dst) as f:
            result = ov.QuantumDAG.from_json(f.read())
    return min(report["seconds"]), report["gates_before"], report["gates_after"], result
