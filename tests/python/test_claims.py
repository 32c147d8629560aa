"""Claims from Python: one driver per board, waiting, keep time, safe word."""

import os
import subprocess
import sys
import time

import pytest
from quillmarusb._sim import wait_until

import quillmarusb

HOLDER = """
import sys, time, quillmarusb
board = quillmarusb.open(0)
board.write(0x00A5, 0xFFFF)
print("held", flush=True)
time.sleep(float(sys.argv[1]))
board.close()
"""


@pytest.fixture
def holder(sim):
    """Another process that drives board 0 for the given seconds."""
    started = []

    def start(seconds):
        process = subprocess.Popen([sys.executable, "-c", HOLDER, str(seconds)], stdout=subprocess.PIPE, text=True)
        assert process.stdout.readline().strip() == "held"
        started.append(process)
        return process

    yield start
    for process in started:
        process.kill()
        process.wait()


def test_a_board_another_process_drives_is_refused_naming_it(holder):
    process = holder(30)
    start = time.monotonic()
    with pytest.raises(quillmarusb.BoardClaimed) as caught:
        quillmarusb.open(0)
    assert time.monotonic() - start < 1.5
    assert isinstance(caught.value, quillmarusb.BoardBusy) and isinstance(caught.value, quillmarusb.Error)
    assert f"pid {process.pid}" in str(caught.value)
    assert caught.value.board == 0
    # Looking stays allowed, and shows the holder's word.
    with quillmarusb.open(0, observe=True) as observer:
        assert observer.read().output == 0x00A5


def test_wait_takes_the_board_once_its_holder_lets_go(holder):
    holder(0.5)
    start = time.monotonic()
    with quillmarusb.open(0, wait=5) as board:
        assert time.monotonic() - start >= 0.3
        board.write(0x0003, 0xFFFF)
        assert board.read().output == 0x0003


def test_a_killed_holder_lets_the_next_driver_in_at_once(holder):
    process = holder(30)
    process.kill()
    process.wait()
    with quillmarusb.open(0, wait=1) as board:
        assert board.read().enable == 0xFFFF


def test_keep_holds_the_word_after_close_then_the_safe_word(sim):
    board = quillmarusb.open(0, keep=0.4, safe=(0x0001, 0x0003))
    board.write(0x00F0, 0x00FF)
    board.close()
    closed = time.monotonic()
    with quillmarusb.open(0, observe=True) as observer:
        assert observer.read().output == 0x00F0
        while observer.read().enable != 0x0003 and time.monotonic() - closed < 3:
            time.sleep(0.01)
        assert time.monotonic() - closed >= 0.4
        state = observer.read()
        assert (state.output, state.enable) == (0x0001, 0x0003)


@pytest.mark.parametrize(
    "arguments",
    [
        {"lease": 0.001},
        {"lease": 86401},
        {"keep": 86401},
        {"keep": -1},
        {"wait": -1},
        {"safe": 0x10000},
        {"safe": (1, 0x10000)},
        {"safe": (1, 2, 3)},
    ],
)
def test_claim_values_out_of_range_are_refused_before_anything_is_sent(sim, arguments):
    with pytest.raises(quillmarusb.InvalidArgument):
        quillmarusb.open(0, **arguments)
    with quillmarusb.open(0, observe=True) as observer:
        assert observer.read().enable == 0


def test_a_short_lease_is_renewed_while_the_board_is_idle(sim):
    # Long enough that a renewal late on a busy machine still comes in time.
    with quillmarusb.open(0, lease=1.2) as board:
        board.write(0x0007, 0xFFFF)
        time.sleep(2.4)
        assert board.read().enable == 0xFFFF
        board.write(0x0008, 0xFFFF)
        assert board.read().output == 0x0008


def test_the_simulator_records_each_claim_and_reports_its_holder(sim):
    with quillmarusb.open(1, lease=2, keep=0.5, safe=(0x0004, 0x000C)) as board:
        state = sim.status(1)
        assert state.claim is not None
        assert (state.claim.pid, state.claim.lease_ms, state.claim.keep_ms) == (os.getpid(), 2000, 500)
        assert (state.claim.safe_output, state.claim.safe_enable) == (0x0004, 0x000C)
        assert 0 < state.claim.left_ms <= 2000
        assert f"pid {os.getpid()}" in state.claim.holder
        board.write(0x00FF, 0x00FF)
    claims = [r for r in sim.requests(1) if r.kind == "claim"]
    assert claims[0].lease_ms == 2000 and claims[0].state == 0, claims
    # The server sees the close a moment after it returns.
    wait_until(lambda: (c := sim.status(1).claim) is None or c.kept or sim.status(1).connections == 0,
               "the close seen")
    state = sim.status(1)
    assert state.claim is not None and state.claim.kept, "the word is kept after close"
    wait_until(lambda: sim.status(1).claim is None, "the keep time over")
    state = sim.status(1)
    assert (state.output, state.enable) == (0x0004, 0x000C)
