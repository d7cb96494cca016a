"""An in-process stand-in for an mpi4py communicator: P threads of one process play the ranks,
each with its own FakeComm over one shared World. The module holds the interpreter lock while it
computes and lets go of it inside these methods (which wait on conditions), so the ranks take
turns as real processes would interleave."""

import threading

import numpy as np

TIMEOUT = 60  # seconds a rank waits for its partners before the test fails instead of hanging


class World:
    def __init__(self, size):
        self.size = size
        self.barrier = threading.Barrier(size, timeout=TIMEOUT)
        self.slots = [b""] * size
        self.mail = {}
        self.cond = threading.Condition()
        self.aborted = False
        self.calls = 0


class FakeComm:
    def __init__(self, world, rank):
        self.world, self.rank = world, rank

    def Get_rank(self):
        return self.rank

    def Get_size(self):
        return self.world.size

    def Sendrecv(self, sendbuf, dest, sendtag=0, recvbuf=None, source=0, recvtag=0):
        w = self.world
        with w.cond:
            w.calls += 1
            w.mail.setdefault((self.rank, dest), []).append(bytes(sendbuf))
            w.cond.notify_all()
            key = (source, self.rank)
            if not w.cond.wait_for(lambda: w.mail.get(key) or w.aborted, timeout=TIMEOUT):
                raise TimeoutError(f"rank {self.rank} waited for rank {source} in vain")
            if w.aborted:
                raise RuntimeError("the world was aborted")
            data = w.mail[key].pop(0)
        recvbuf[:] = np.frombuffer(data, np.uint8)

    def Allgather(self, send, recv):
        w = self.world
        w.slots[self.rank] = bytes(send)
        w.barrier.wait()
        recv[:] = np.frombuffer(b"".join(w.slots), np.uint8)
        w.barrier.wait()

    def Abort(self, code=1):
        w = self.world
        with w.cond:
            w.aborted = True
            w.cond.notify_all()
        w.barrier.abort()


def run_ranks(size, work):
    """work(comm) on `size` threads; returns each rank's result or the exception it raised."""
    world = World(size)
    out = [None] * size

    def go(rank):
        try:
            out[rank] = work(FakeComm(world, rank))
        except BaseException as e:  # noqa: BLE001 - the test inspects what each rank raised
            out[rank] = e

    threads = [threading.Thread(target=go, args=(r,)) for r in range(size)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(3 * TIMEOUT)
        assert not t.is_alive(), "a rank hung"
    return out
