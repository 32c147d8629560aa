"""wait_for_input and watch against the virtual board's inputs."""

import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import quillmarusb
from simulators import quiet_for

QUIET = 0.3  # seconds without a status request that show polling has stopped


def test_line_already_set(board, sim):
    sim.set_inputs(0, 0x00FF)
    since = sim.mark()
    assert board.wait_for_input(0x0104, timeout=5) == 0x0004
    assert quiet_for(sim, 0, QUIET)
    assert len(sim.reads(0, since)) == 1  # one poll pass found it


def test_all_lines_set_under_a_full_mask(board, sim):
    # 0xFFFF is also the library's "nothing"; here it is the lines.
    sim.set_inputs(0, 0xFFFF)
    assert board.wait_for_input(0xFFFF, timeout=5) == 0xFFFF


def test_line_that_comes_later(board, sim):
    sim.set_inputs(0, 0x00EF)  # lines set, but not the one waited for
    timer = threading.Timer(0.3, sim.set_inputs, (0, 0x0010))
    started = time.monotonic()
    timer.start()
    try:
        assert board.wait_for_input(0x0010) == 0x0010
    finally:
        timer.cancel()
    assert time.monotonic() - started >= 0.3
    assert quiet_for(sim, 0, QUIET)


def test_time_out(board, sim):
    sim.set_inputs(0, 0x00FB)
    since = sim.mark()
    started = time.monotonic()
    assert board.wait_for_input(0x0004, timeout=0.4) is None
    assert time.monotonic() - started >= 0.4
    assert len(sim.reads(0, since)) > 1  # it polled while it waited
    assert quiet_for(sim, 0, QUIET)
    # A time-out leaves nothing behind: the next wait sees a new line at once.
    sim.set_inputs(0, 0x0004)
    assert board.wait_for_input(0x0004, timeout=5) == 0x0004


def test_timeout_zero_looks_once(board, sim):
    since = sim.mark()
    assert board.wait_for_input(0x0001, timeout=0) is None
    sim.set_inputs(0, 0x0003)
    assert board.wait_for_input(0x0002, timeout=0) == 0x0002
    assert len(sim.wait_reads(0, 2, since)) == 2


INTERRUPTED = """
import sys, time, quillmarusb
board = quillmarusb.open(0)
print("waiting", flush=True)
try:
    board.wait_for_input(0x0001, timeout=None if sys.argv[1] == "None" else float(sys.argv[1]))
    print("returned", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
sys.stdin.readline()  # still open until then: the board shows whether it is polled
board.close()
"""


@pytest.mark.parametrize("timeout", ["None", "60"])
def test_interrupted_wait_leaves_the_board_disarmed(sim, timeout):
    script = subprocess.Popen(
        [sys.executable, "-c", INTERRUPTED, timeout],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        assert script.stdout.readline() == "waiting\n"
        since = sim.mark()
        len(sim.wait_reads(0, 3, since))  # polling
        script.send_signal(signal.SIGINT)
        assert script.stdout.readline() == "interrupted\n"
        assert quiet_for(sim, 0, QUIET)
        script.stdin.write("\n")
        script.stdin.close()
        assert script.wait(10) == 0
    finally:
        if script.poll() is None:
            script.kill()
            script.wait()


def test_close_from_another_thread_ends_a_wait(board, sim):
    board.output_enable = 0x0001
    errors = []

    def waiter():
        try:
            board.wait_for_input(0x0001)
        except quillmarusb.BoardClosed as error:
            errors.append(error)

    thread = threading.Thread(target=waiter)
    thread.start()
    since = sim.mark()
    sim.wait_reads(0, 2, since)
    board.close()
    thread.join(10)
    assert not thread.is_alive() and len(errors) == 1
    assert sim.status()[0].enable == 0
    assert quiet_for(sim, 0, QUIET)


def test_one_wait_at_a_time(board, sim):
    thread = threading.Thread(target=board.wait_for_input, args=(0x0001, 5))
    thread.start()
    sim.wait_reads(0, 1, sim.mark())
    with pytest.raises(quillmarusb.BoardBusy, match="another thread waits"):
        board.wait_for_input(0x0001, 0.1)
    sim.set_inputs(0, 0x0001)
    thread.join(10)
    assert not thread.is_alive()


def test_watch_yields_every_change(board, sim):
    changes = board.watch()
    seen = []
    for word in [0x0001, 0x8003, 0x0000]:
        seen.append(next(changes))
        sim.set_inputs(0, word)
    seen.append(next(changes))
    assert [word for _, word in seen] == [0x0000, 0x0001, 0x8003, 0x0000]
    times = [t for t, _ in seen]
    assert times == sorted(times)


def test_watch_masks_the_lines(board, sim):
    changes = board.watch(mask=0x0002)
    assert next(changes)[1] == 0
    sim.set_inputs(0, 0x0001)  # outside the mask: no change
    sim.set_inputs(0, 0x0003)
    assert next(changes)[1] == 0x0002


def test_watch_interval_paces_the_reads(board, sim):
    changes = board.watch(interval=0.1)
    next(changes)
    since = sim.mark()
    sim.set_inputs(0, 0x0001)
    started = time.monotonic()
    assert next(changes)[1] == 0x0001
    sim.set_inputs(0, 0x0000)
    assert next(changes)[1] == 0
    assert time.monotonic() - started >= 0.1
    # Unpaced, the 5 ms pause alone would allow dozens in that time.
    assert len(sim.reads(0, since)) <= max(4, (time.monotonic() - started) / 0.1 + 2)
