"""What a killed qmusb-remote left is cleaned up by the next one, and local
numbers can be pinned."""

import os
import socket
import subprocess
from pathlib import Path

from conftest import LIMIT, connects, local_sockets, program, wait_until


def _scratch_dirs():
    # The programs' temporary directory, which own_tmpdir sets.
    return sorted(p.name for p in Path(os.environ["TMPDIR"]).glob("qmusb-remote.*"))


def test_the_next_run_cleans_up_after_a_killed_one(bench, local, start_remote, own_tmpdir):
    bench.sim(boards=2)
    killed = start_remote("bench")
    assert killed.mapping() == {0: 0, 1: 1}
    left = _scratch_dirs()
    assert len(left) == 1
    killed.process.kill()
    killed.process.wait(LIMIT)
    wait_until(lambda: not connects(local / "ezusb" / "EzUsb-0"), "the forwards' end")
    assert local_sockets(local) == ["EzUsb-0", "EzUsb-1"]

    # A socket of someone else's that nobody listens on is not ours to remove.
    foreign = local / "ezusb" / "EzUsb-7"
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as other:
        other.bind(str(foreign))

    again = start_remote("bench")
    assert again.mapping() == {0: 0, 1: 1}, "the dead forwards' numbers are free again"
    assert left[0] not in _scratch_dirs()
    assert local_sockets(local) == ["EzUsb-0", "EzUsb-1", "EzUsb-7"]
    assert sorted(p.name for p in (local / "ezusb").glob(".EzUsb-*")) == [".EzUsb-0.remote", ".EzUsb-1.remote"]
    listed = subprocess.run([program("qmusb"), "read", "--id", "1"], capture_output=True, text=True, timeout=LIMIT)
    assert listed.returncode == 0, listed.stderr


def test_a_running_instances_forwards_are_left_alone(bench, local, start_remote):
    bench.sim(boards=1)
    first = start_remote("bench")
    assert first.mapping() == {0: 0}
    second = start_remote("bench")
    assert second.mapping() == {1: 0}
    assert connects(local / "ezusb" / "EzUsb-0")
    assert len(_scratch_dirs()) == 2


def test_local_numbers_pinned(bench, local, start_remote):
    bench.sim(boards=3)
    remote = start_remote("bench", "--boards", "4:0,2,6:1")
    assert remote.mapping() == {4: 0, 0: 2, 6: 1}

    taken = start_remote("bench", "--boards", "4:2")
    assert taken.process.wait(LIMIT) == 1
    taken.log.join()
    assert any("board 4 is taken here" in line for line in taken.log.lines), taken.log.lines
