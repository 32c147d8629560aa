"""qmusb write claims its board: one driver at a time, waiting, keep time,
safe word and lease, judged by what the simulator's board holds and says."""

import json
import signal
import time

import pytest

from quillmarusb._sim import wait_until


def test_a_held_board_is_refused_at_once_naming_its_holder(make_sim, start, qmusb):
    sim = make_sim(1)
    holder = start("write", 0, "00A5", "--hold", "forever")
    holder.err.wait_for("holding board 0")
    began = time.monotonic()
    second = qmusb("write", 0, "0F00")
    assert time.monotonic() - began < 2
    assert second.returncode == 1
    assert f"board 0: claimed by pid {holder.process.pid}" in second.stderr
    assert "qmusb write 0 00A5 --hold forever" in second.stderr
    state = sim.status(0)
    assert (state.output, state.enable) == (0x00A5, 0xFFFF), "the refused write changed nothing"
    assert state.claim is not None and state.claim.pid == holder.process.pid
    assert state.claim.left_ms > 3000

    # list and info tell who holds it; looking is never refused.
    info = json.loads(qmusb("info", 0, "--json").stdout)
    assert info["claimed"] is True and info["holder"]["pid"] == holder.process.pid
    listed = qmusb("list")
    assert f"pid {holder.process.pid}" in listed.stdout.splitlines()[1]
    holder.process.send_signal(signal.SIGINT)
    assert holder.wait() == 0
    wait_until(lambda: sim.status(0).claim is None, "the claim ended")
    assert json.loads(qmusb("info", 0, "--json").stdout)["claimed"] is False


def test_wait_takes_the_board_when_its_holder_lets_go(make_sim, start, qmusb):
    sim = make_sim(1)
    holder = start("write", 0, "00A5", "--hold", "600ms")
    holder.err.wait_for("holding board 0")
    began = time.monotonic()
    second = qmusb("write", 0, "0F00", "--wait", "5s", "--hold", "100ms")
    assert second.returncode == 0, second.stderr
    assert time.monotonic() - began >= 0.4
    assert holder.wait() == 0
    assert sim.status(0).enable == 0


def test_keep_leaves_the_word_then_the_safe_word(make_sim, qmusb):
    sim = make_sim(1)
    result = qmusb("write", 0, "00F0", "--keep", "500ms", "--safe", "0001/0003")
    assert result.returncode == 0, result.stderr
    ended = time.monotonic()
    assert "keeps the word for 500ms, then writes the safe word 0x0001/0x0003" in result.stderr
    # The server sees the close a moment after the program has ended.
    wait_until(lambda: (c := sim.status(0).claim) is None or c.kept or sim.status(0).connections == 0,
               "the close seen")
    state = sim.status(0)
    assert (state.output, state.enable) == (0x00F0, 0xFFFF)
    assert state.claim is not None and state.claim.kept
    wait_until(lambda: sim.status(0).enable == 0x0003, "the safe word")
    assert time.monotonic() - ended >= 0.4
    assert sim.status(0).output == 0x0001


def test_a_stopped_writer_lets_go_after_its_lease_and_says_so_when_it_wakes(make_sim, start):
    sim = make_sim(1)
    holder = start("write", 0, "00A5", "--hold", "forever", "--lease", "500ms", "--safe", "0002")
    holder.err.wait_for("holding board 0")
    holder.process.send_signal(signal.SIGSTOP)
    stopped = time.monotonic()
    wait_until(lambda: sim.status(0).output == 0x0002, "the safe word")
    assert time.monotonic() - stopped >= 0.3
    assert sim.status(0).enable == 0xFFFF
    holder.process.send_signal(signal.SIGCONT)
    assert holder.wait() == 1
    assert any("claim was dropped" in line for line in holder.err.lines), holder.err.lines
    assert sim.status(0).output == 0x0002, "the woken writer drove nothing"


@pytest.mark.parametrize("option, value, says", [
    ("--lease", "5ms", "lease '5ms'"),
    ("--lease", "1441m", "lease '1441m'"),
    ("--keep", "1441m", "keep '1441m'"),
    ("--safe", "10000", "10000"),
    ("--safe", "0001/10000", "10000"),
    ("--wait", "0s", "wait '0s'"),
])
def test_claim_values_out_of_range_are_argument_errors_with_nothing_sent(make_sim, qmusb, option, value, says):
    sim = make_sim(1)
    result = qmusb("write", 0, "00FF", option, value)
    assert result.returncode == 2
    assert says in result.stderr
    assert sim.writes(0) == []
