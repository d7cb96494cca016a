"""PulseSchedule: placement on channels, barriers and the reported timings."""

import pytest

import _ov_core as ov


def test_new_schedule():
    s = ov.PulseSchedule("x")
    assert (s.duration(), s.n_instructions(), s.channels()) == (0, 0, [])
    assert repr(s) == "PulseSchedule(name='x', duration=0, instructions=0)"


# Each step is (method, args); the expected duration, instruction count and channels follow.
@pytest.mark.parametrize(
    "steps, duration, channels",
    [
        ([("play_gaussian", (0, 160, 40.0, 0.5))] * 2, 320, ["d0"]),
        (
            [
                ("play_square", (1, 100, 0.2)),
                ("play_gaussian", (0, 40, 10.0, 0.1)),
                ("barrier", ()),
                ("play_gaussian", (0, 40, 10.0, 0.1)),
            ],
            140,
            ["d0", "d1"],
        ),
        # A channel first played after a barrier was not aligned by it and starts at 0.
        (
            [("play_gaussian", (0, 50, 10.0, 0.1)), ("barrier", ()),
             ("play_square", (2, 30, 0.1))],
            50,
            ["d0", "d2"],
        ),
        # A barrier alone changes no instruction, hence no duration.
        ([("play_drag", (3, 20, 5.0, 0.3, 0.1)), ("barrier", ()), ("barrier", ())], 20, ["d3"]),
        (
            [("play_square", (2, 10, 0.1)), ("play_square", (10, 10, 0.1)),
             ("play_drag", (1, 10, 2.0, 0.1, -0.5))],
            10,
            ["d1", "d10", "d2"],
        ),
        ([("play_square", (0, 0, 0.1))], 0, ["d0"]),
    ],
)
def test_timings(steps, duration, channels):
    s = ov.PulseSchedule("sched")
    for name, args in steps:
        assert getattr(s, name)(*args) is None
    n = sum(1 for name, _ in steps if name != "barrier")
    assert (s.duration(), s.n_instructions(), s.channels()) == (duration, n, channels)
    assert repr(s) == f"PulseSchedule(name='sched', duration={duration}, instructions={n})"


def test_barrier_aligns_to_the_latest_end():
    s = ov.PulseSchedule("x")
    s.play_square(0, 100, 0.1)
    s.play_square(1, 30, 0.1)
    s.barrier()
    s.play_square(1, 5, 0.1)  # starts at 100, not 30
    s.play_square(0, 1, 0.1)  # starts at 100
    assert s.duration() == 105


def test_keywords_and_conversions():
    s = ov.PulseSchedule(name="k")
    s.play_drag(qubit=0, duration=10, sigma=2, amp=1, beta=0.5)
    assert s.duration() == 10
    with pytest.raises(OverflowError):
        s.play_square(-1, 10, 0.1)
    with pytest.raises(TypeError):
        s.play_square(0, 10, "big")
    with pytest.raises(TypeError):
        ov.PulseSchedule(3)
    assert s.n_instructions() == 1


def test_an_end_time_beyond_64_bits_is_refused_and_changes_nothing():
    s = ov.PulseSchedule("x")
    s.play_square(0, 2**64 - 1, 0.1)
    with pytest.raises(ValueError):
        s.play_square(0, 1, 0.1)
    assert (s.n_instructions(), s.duration()) == (1, 2**64 - 1)
