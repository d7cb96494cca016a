"""The type stubs installed beside the module agree with it, and the examples type-check."""

import os
import subprocess
import sys

import _ov_core as ov

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
MODULE_DIR = os.path.dirname(os.path.abspath(ov.__file__))


def run_mypy(tmp_path, *args):
    # Run from an empty folder so that the cache lands there and no source tree is in the way.
    env = dict(os.environ, PYTHONPATH=MODULE_DIR, MYPYPATH=MODULE_DIR)
    return subprocess.run(
        [sys.executable, "-m", *args],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        timeout=600,
    )


def test_stubtest_finds_no_difference(tmp_path):
    # Names, parameter names, defaults and kinds are compared with the running module's text
    # signatures; a method added without its stub (or the other way round) fails here.
    assert os.path.exists(os.path.join(MODULE_DIR, "_ov_core.pyi"))
    out = run_mypy(tmp_path, "mypy.stubtest", "_ov_core")
    assert out.returncode == 0, out.stdout + out.stderr


def test_examples_type_check_against_the_stubs(tmp_path):
    files = [os.path.join(EXAMPLES, f) for f in ("tour.py", "sweep.py")]
    out = run_mypy(tmp_path, "mypy", "--check-untyped-defs", "--no-error-summary", *files)
    assert out.returncode == 0, out.stdout + out.stderr
