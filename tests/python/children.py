"""Scripts run in fresh interpreters, one per thread count, for tests that compare their output."""

import os
import subprocess
import sys


def stdout_per_thread_count(script, thread_counts, timeout=300):
    """The standard output of `script` run by a fresh interpreter for each thread count, with
    OMP_NUM_THREADS set and this interpreter's import path; a failing child fails the test.
    The timeout is a guard against a hang, not a measure of speed."""
    outputs = []
    for threads in thread_counts:
        env = dict(
            os.environ, OMP_NUM_THREADS=str(threads), PYTHONPATH=os.pathsep.join(sys.path)
        )
        run = subprocess.run(
            [sys.executable, "-c", script],
            env=env,
            capture_output=True,
            text=True,
            timeout=timeout,
            check=True,
        )
        outputs.append(run.stdout)
    return outputs
