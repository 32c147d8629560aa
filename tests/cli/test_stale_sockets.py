"""A server killed with SIGKILL leaves its sockets: qmusb tells them from
boards, names them, and list --watch sees the boards go."""

import os
import signal

from cli_fixtures import *  # noqa: F401,F403


def test_list_names_a_stale_socket_and_watch_sees_its_board_go(start_sim, start, runtime, qmusb):
    sim = start_sim(2)
    watching = start("list", "--watch")
    wait_until(lambda: sum(" arrived" in line for line in watching.out) == 2, "two arrivals")

    os.kill(sim.process.pid, signal.SIGKILL)
    sim.process.wait()
    wait_until(lambda: sum(" left" in line for line in watching.out) == 2, "two departures")
    assert (runtime / "ezusb" / "EzUsb-1").is_socket()

    listed = qmusb("list")
    assert listed.returncode == 1
    assert listed.stdout == ""
    directory = runtime / "ezusb"
    for board in (0, 1):
        assert f"board {board}: stale socket {directory}/EzUsb-{board}" in listed.stderr
    assert "no board answers" in listed.stderr

    # A board served again next to one stale socket is listed as a board.
    start_sim(1)
    listed = qmusb("list")
    assert listed.returncode == 0, listed.stderr
    assert [line.split()[0] for line in listed.stdout.splitlines()[1:]] == ["0"]
    assert f"board 1: stale socket {directory}/EzUsb-1" in listed.stderr
    assert "board 0: stale" not in listed.stderr
