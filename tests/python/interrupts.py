"""Knowing when a call of the module is under way, and the one harness for a real Ctrl-C.

`Running` follows the interpreter's profile events, so a signal handler can tell whether the call
it interrupted is the one under test. `interrupt_each` sends real SIGINTs to a child process that
runs calls which cannot end on their own; the child turns a signal into KeyboardInterrupt only
while the call is under way and ignores it otherwise, and the parent repeats the signal until the
child reports. A busy machine can delay the outcome but not change it: nothing is timed except a
guard of minutes that turns a call which ignores the signal into a failure instead of a hang."""

import os
import signal
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))


class Running:
    """Whether a call of the method or function `name` is under way: set by the interpreter's
    c_call event and cleared by its c_return or c_exception."""

    def __init__(self, name):
        self.name, self.now, self.caller = name, False, None

    def _event(self, frame, event, arg):
        if event in ("c_call", "c_return", "c_exception"):
            if getattr(arg, "__name__", None) == self.name:
                self.now = event == "c_call"
                self.caller = frame if self.now else None

    def inside(self, frame):
        """For a handler given the interrupted frame: true only in the frame that made the call.
        A handler can also run as this class's event function starts (after the call returned,
        before c_return is recorded), or inside Python code the call itself ran, such as a weakref
        callback of an object it freed, where an exception raised by the handler is lost."""
        return self.now and frame is self.caller

    def __enter__(self):
        sys.setprofile(self._event)
        return self

    def __exit__(self, *exc):
        sys.setprofile(None)


# Each case reports its outcome, how far the peak resident memory grew during the call (KiB) and
# whether the subject's repr survived the call unchanged.
CHILD = """
import importlib, resource, signal, sys
sys.path.insert(0, {here!r})
from interrupts import Running
cases = getattr(importlib.import_module({module!r}), {table!r})
for _, name, make, call in cases:
    subject = make()
    before = repr(subject)
    with Running(name) as running:
        def handler(signum, frame):
            if running.inside(frame):
                raise KeyboardInterrupt
        signal.signal(signal.SIGINT, handler)
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print("go", flush=True)
        try:
            call(subject)
            outcome = "returned"
        except KeyboardInterrupt:
            outcome = "interrupted"
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak
    print(outcome, grown, repr(subject) == before, flush=True)
"""


def _stderr(child):
    child.kill()  # the pipe ends only with the child
    return child.stderr.read()


def _signal_until(child, done, every=0.2):
    while not done.wait(every):
        if child.poll() is not None:
            return
        child.send_signal(signal.SIGINT)


def interrupt_each(module, table, guard_seconds=300):
    """Runs every case (id, name of the call, make, call) of `module.table` in one child process,
    interrupting each with real SIGINTs; returns (id, outcome, grown KiB, repr unchanged) rows."""
    cases = getattr(sys.modules.get(module) or __import__(module), table)
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD.format(here=HERE, module=module, table=table)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    )
    guard = threading.Timer(guard_seconds, child.kill)
    guard.start()
    rows = []
    try:
        for case in cases:
            assert child.stdout.readline().strip() == "go", _stderr(child)
            done = threading.Event()
            sender = threading.Thread(target=_signal_until, args=(child, done))
            sender.start()
            try:
                line = child.stdout.readline().split()
            finally:
                done.set()
                sender.join()
            assert len(line) == 3, (case[0], line, _stderr(child))
            rows.append((case[0], line[0], int(line[1]), line[2] == "True"))
        assert child.wait() == 0, _stderr(child)
    finally:
        guard.cancel()
        child.kill()
    return rows
