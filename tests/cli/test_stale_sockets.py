"""A server killed with SIGKILL leaves its sockets: qmusb tells them from
boards, names them, and list --watch sees the boards go."""

import os
import signal


def test_list_names_a_stale_socket_and_watch_sees_its_board_go(make_sim, start, runtime, qmusb):
    sim = make_sim(2)
    watching = start("list", "--watch")
    watching.out.wait_for(r"board 1 arrived")

    os.kill(sim.process.pid, signal.SIGKILL)
    sim.process.wait()
    watching.out.wait_for(r"board 0 left$")
    watching.out.wait_for(r"board 1 left$")
    directory = runtime / "ezusb"
    assert (directory / "EzUsb-1").is_socket()

    listed = qmusb("list")
    assert listed.returncode == 1
    assert listed.stdout == ""
    for board in (0, 1):
        assert f"board {board}: stale socket {directory}/EzUsb-{board}" in listed.stderr
    assert "no board answers" in listed.stderr

    # A board served again next to one stale socket is listed as a board.
    make_sim(1)
    listed = qmusb("list")
    assert listed.returncode == 0, listed.stderr
    assert [line.split()[0] for line in listed.stdout.splitlines()[1:]] == ["0"]
    assert f"board 1: stale socket {directory}/EzUsb-1" in listed.stderr
    assert "board 0: stale" not in listed.stderr
