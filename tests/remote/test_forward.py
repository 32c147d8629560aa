"""qmusb-remote against a host on loopback: boards forwarded into free local
numbers, used by unchanged programs, and removed again at every end."""

import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
from pathlib import Path

import pytest
from conftest import LIMIT, Lines, connects, local_sockets, program, quiet_for, start_sim, wait_until, words


class PortShell:
    """tests/remote/port_shell.c: a QuillmarUsb program holding boards open."""

    def __init__(self):
        self.process = subprocess.Popen(
            [program("qm-port-shell")], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1
        )

    def __call__(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        lines = []
        while (line := self.process.stdout.readline().rstrip("\n")) != "ok":
            assert line, f"port shell ended during {command!r}: {lines}"
            lines.append(line)
        return lines

    def close(self):
        self.process.stdin.close()
        self.process.wait(LIMIT)


@pytest.fixture
def shell():
    held = PortShell()
    yield held
    held.close()


def test_two_boards_are_forwarded_used_and_removed(bench, local, start_remote):
    sim = bench.sim(boards=2, ids="7,200")
    remote = start_remote("bench")
    assert remote.mapping() == {0: 0, 1: 1}
    # The notes that let a bench file's `host` find its boards.
    for number in (0, 1):
        st = os.lstat(local / "ezusb" / f"EzUsb-{number}")
        note = (local / "ezusb" / f".EzUsb-{number}.remote").read_text()
        assert note == f"host bench\nboard {number}\nsocket {st.st_dev} {st.st_ino}\n"

    listed = subprocess.run([program("qmusb"), "list", "--json"], capture_output=True, text=True, timeout=LIMIT)
    assert listed.returncode == 0, listed.stderr
    assert [(b["board"], b["id"]) for b in json.loads(listed.stdout)] == [(0, 7), (1, 200)]

    shell = PortShell()
    try:
        assert shell("open 1") == ["open 1 1"]
        mark = sim.mark()
        shell("write 1 00A5")
        # Loopback wiring: the input read back went through the board.
        assert shell("reads 1 1") == ["input 1 00A5"]
        assert (0x00A5, 0xFFFF) in words(sim.wait_writes(1, 1, mark))
        assert words(sim.writes(0, mark)) == []
        assert shell("close 1") == ["close 1 1"]
    finally:
        shell.close()

    assert remote.stop(signal.SIGTERM) == 0
    assert "stopped; the forwarded boards are removed" in remote.log.lines[-1]
    assert local_sockets(local) == []
    assert list((local / "ezusb").glob(".EzUsb-*")) == []
    assert sim.status()[1].id == 200


def test_a_bench_file_finds_the_hosts_board_by_its_forward(bench, local, start_remote, tmp_path):
    bench.sim(boards=2, ids="7,200")
    # A local board with the same ID is not the host's.
    local_sim = start_sim(local, boards=1, ids="200")
    try:
        remote = start_remote("bench")
        assert remote.mapping() == {1: 0, 2: 1}
        path = tmp_path / "far.toml"
        path.write_text('[boards.far]\nid = 200\nhost = "bench"\n[boards.gone]\nid = 200\nhost = "elsewhere"\n')
        shown = subprocess.run([program("qmusb"), "--bench", str(path), "bench", "--json"], capture_output=True,
                               text=True, timeout=LIMIT)
        assert shown.returncode == 1, shown.stderr
        far, gone = json.loads(shown.stdout)
        assert (far["board"], far["id"], far["answers"]) == (2, 200, True)
        assert not gone["answers"] and "qmusb-remote elsewhere" in gone["error"]
    finally:
        local_sim.stop()


def test_python_reads_a_forwarded_board_and_its_loss_raises(bench, local, start_remote):
    import quillmarusb

    sim = bench.sim(boards=1, ids="9")
    remote = start_remote("bench")
    assert remote.mapping() == {0: 0}
    with quillmarusb.open(id=9) as board:
        board.outputs[4] = True
        assert board.inputs[4]
        assert (0x0010, 0xFFFF) in words(sim.wait_writes(0, 1, 0))
        master = remote.master()
        os.kill(master, signal.SIGKILL)
        wait_until(lambda: _zombie(master), "the master's end")
        with pytest.raises(quillmarusb.BoardGone):
            board.read()
        with pytest.raises(quillmarusb.BoardGone):
            board.read()


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGHUP])
def test_every_stop_signal_removes_the_boards(bench, local, start_remote, number):
    bench.sim(boards=1)
    remote = start_remote("bench")
    assert remote.mapping() == {0: 0}
    assert remote.stop(number) == 0
    assert local_sockets(local) == []


def test_a_killed_qmusb_remote_takes_its_master_along(bench, local, start_remote):
    bench.sim(boards=1)
    remote = start_remote("bench")
    assert remote.mapping() == {0: 0}
    master = remote.master()
    remote.process.kill()
    remote.process.wait(LIMIT)
    wait_until(lambda: not os.path.exists(f"/proc/{master}") or _zombie(master), "the master's end")
    # Left behind, but stale: nothing reaches the remote board through it.
    assert local_sockets(local) == ["EzUsb-0"]
    assert not connects(local / "ezusb" / "EzUsb-0")


def test_a_master_that_does_not_answer_is_killed_and_the_boards_removed(bench, local, start_remote):
    bench.sim(boards=1)
    remote = start_remote("bench")
    assert remote.mapping() == {0: 0}
    master = remote.master()
    # Stopped, it cannot answer `ssh -O exit`.
    os.kill(master, signal.SIGSTOP)
    try:
        assert remote.stop() == 0
        assert local_sockets(local) == []
        assert _zombie(master)
    finally:
        if not _zombie(master):
            os.kill(master, signal.SIGKILL)


def test_stop_with_parent_ends_with_a_killed_parent(bench, local):
    bench.sim(boards=1)
    # A parent that starts qmusb-remote and is then killed without a word.
    parent = subprocess.Popen(
        [sys.executable, "-c", "import subprocess, sys, time\n"
         "child = subprocess.Popen(sys.argv[1:])\nprint(child.pid, flush=True)\ntime.sleep(600)",
         program("qmusb-remote"), "--stop-with-parent", "-F", str(bench.ssh_config), "bench"],
        stdout=subprocess.PIPE, text=True, env=dict(os.environ, XDG_RUNTIME_DIR=str(local)),
    )
    child = int(parent.stdout.readline())
    try:
        wait_until(lambda: local_sockets(local) == ["EzUsb-0"], "the forwarded board")
        parent.kill()
        parent.wait(LIMIT)
        wait_until(lambda: not os.path.exists(f"/proc/{child}") or _zombie(child), "qmusb-remote's end")
        assert local_sockets(local) == []
    finally:
        if not _zombie(child):
            os.kill(child, signal.SIGTERM)


def _zombie(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().split(") ")[1].startswith("Z")
    except OSError:
        return True


def test_chosen_boards_and_a_board_that_is_not_there(bench, local, start_remote):
    bench.sim(boards=4)
    assert start_remote("bench", "--boards", "3,1").mapping() == {0: 3, 1: 1}

    missing = start_remote("bench", "--boards", "2,5")
    assert missing.process.wait(LIMIT) == 1
    missing.log.join()
    assert any("has no board 5" in l and "(boards: 0, 1, 2, 3)" in l for l in missing.log.lines), missing.log.lines


def test_numbers_in_use_are_left_alone_also_in_a_race(bench, local, start_remote):
    bench.sim(boards=2)
    # A board served here, and a socket whose server died: neither is taken
    # nor removed.
    local_sim = start_sim(local, boards=1)
    try:
        stale = local / "ezusb" / "EzUsb-1"
        server = socket.socket(socket.AF_UNIX)
        server.bind(str(stale))
        server.close()

        first, second = [], []
        starters = [threading.Thread(target=lambda out=out: out.append(start_remote("bench"))) for out in (first, second)]
        for starter in starters:
            starter.start()
        for starter in starters:
            starter.join()
        a, b = first[0].mapping(), second[0].mapping()
        assert sorted(a.values()) == sorted(b.values()) == [0, 1]
        assert not set(a) & set(b)
        assert set(a) | set(b) == {2, 3, 4, 5}

        assert first[0].stop() == 0
        assert local_sockets(local) == ["EzUsb-0", "EzUsb-1"] + sorted(f"EzUsb-{n}" for n in b)
        assert connects(local / "ezusb" / "EzUsb-0")
        assert all(connects(local / "ezusb" / f"EzUsb-{n}") for n in b)
        assert second[0].stop() == 0
        assert local_sockets(local) == ["EzUsb-0", "EzUsb-1"]
        assert connects(local / "ezusb" / "EzUsb-0")
    finally:
        local_sim.stop()


def test_a_forwarded_socket_is_for_this_user_alone(bench, local, start_remote):
    bench.sim(boards=1)
    remote = start_remote("-o", "StreamLocalBindMask=0000", "bench")
    assert remote.mapping() == {0: 0}
    assert os.lstat(local / "ezusb" / "EzUsb-0").st_mode & 0o777 == 0o600


RACING_SSH = """#!/usr/bin/python3
# ssh, but another program binds the first local socket of a forward just
# before ssh does: the race between the check for a free number and the bind.
import os, socket, sys
args = sys.argv[1:]
if "forward" in args:
    local = args[args.index("-L") + 1].split(":")[0]
    if local.endswith("/EzUsb-0"):
        taken = socket.socket(socket.AF_UNIX)
        taken.bind(local)
        taken.close()
os.execv(REAL_SSH, ["ssh"] + args)
"""


def test_a_number_taken_between_the_check_and_the_bind_is_left_alone(bench, local, start_remote, scratch):
    bench.sim(boards=1)
    wrapper = scratch / "bin"
    wrapper.mkdir()
    (wrapper / "ssh").write_text(RACING_SSH.replace("REAL_SSH", repr(shutil.which("ssh"))))
    (wrapper / "ssh").chmod(0o755)
    env = dict(os.environ, XDG_RUNTIME_DIR=str(local), PATH=f"{wrapper}{os.pathsep}{os.environ['PATH']}")
    remote = start_remote("-o", "StreamLocalBindUnlink=yes", "bench", env=env)
    assert remote.mapping() == {1: 0}
    taken = os.lstat(local / "ezusb" / "EzUsb-0")
    assert remote.stop() == 0
    assert os.lstat(local / "ezusb" / "EzUsb-0").st_ino == taken.st_ino
    assert local_sockets(local) == ["EzUsb-0"]


def test_a_socket_put_in_place_of_ours_is_not_removed(bench, local, start_remote):
    bench.sim(boards=1)
    remote = start_remote("bench")
    assert remote.mapping() == {0: 0}
    path = local / "ezusb" / "EzUsb-0"
    os.unlink(path)
    other = socket.socket(socket.AF_UNIX)
    other.bind(str(path))
    other.listen()
    try:
        assert remote.stop() == 0
        assert connects(path)
    finally:
        other.close()


def test_a_lost_link_fails_the_boards_here_and_disables_them_there(bench, local, start_remote, shell):
    sim = bench.sim(boards=2)
    remote = start_remote("bench")
    assert remote.mapping() == {0: 0, 1: 1}
    # Board 0 through the old library, board 1 through libqmusb; both drive
    # their outputs, and both read when the link goes.
    assert shell("open 0") == ["open 0 1"]
    shell("write 0 0003")
    assert shell("reads 0 1") == ["input 0 0003"]
    reader = subprocess.Popen([program("qm-lost-reader"), "1"], stdout=subprocess.PIPE, text=True)
    reader_lines = Lines(reader.stdout)
    reader_lines.wait_for("^ready$")

    assert {n: (s.output, s.enable) for n, s in enumerate(sim.status())} == {0: (3, 0xFFFF), 1: (3, 0xFFFF)}

    # Killed in the middle of about 3 s of reads.
    mark = sim.mark()
    reads = []
    old_reads = threading.Thread(target=lambda: reads.extend(shell("reads 0 600")))
    old_reads.start()
    sim.wait_reads(0, 20, mark)
    sim.wait_reads(1, 20, mark)
    os.kill(remote.master(), signal.SIGKILL)
    old_reads.join(LIMIT * 3)
    assert not old_reads.is_alive()
    # However soon those reads ended, this one comes after the link went.
    reads += shell("reads 0 1")

    # Here, libqmusb: the lost board's error, and the handle stays failed.
    assert reader.wait(LIMIT) == 1
    reader_lines.join()
    assert reader_lines.lines[1].startswith("error -5 "), reader_lines.lines
    assert reader_lines.lines[2] == "again -5", reader_lines.lines
    # There: the last connections went, none of them closing its board, so
    # the server's fail-safe disabled the outputs.
    wait_until(
        lambda: {n: (s.output, s.enable) for n, s in enumerate(sim.status())} == {0: (0, 0), 1: (0, 0)},
        "outputs disabled on the remote boards",
    )
    # qmusb-remote says so and removes the boards. The old library's slot
    # failed, and its reads give the last value read, as on an unplugged board.
    assert remote.process.wait(LIMIT) == 1
    remote.log.join()
    assert any("the link to bench ended" in l for l in remote.log.lines), remote.log.lines
    assert local_sockets(local) == []
    assert set(reads) == {"input 0 0003"}

    # The slot stays failed when the board comes back, until closed and
    # opened again: the same as a board unplugged and plugged in.
    again = start_remote("bench")
    assert again.mapping() == {0: 0, 1: 1}
    mark = sim.mark()
    assert shell("reads 0 5") == ["input 0 0003"] * 5
    assert quiet_for(sim, 0, 0.3)
    assert len(sim.reads(0, mark)) == 0
    shell("close 0")
    assert shell("open 0") == ["open 0 1"]
    assert shell("reads 0 1") == ["input 0 0000"]
    sim.wait_reads(0, 1, mark)


def _end(ssh):
    # What the test checks is the board's side; an ssh that is slow to take
    # its SIGTERM on a loaded machine is ended all the same.
    ssh.terminate()
    try:
        ssh.wait(LIMIT)
    except subprocess.TimeoutExpired:
        ssh.kill()
        ssh.wait(LIMIT)


def answer_through(path):
    """What a status read through the socket at `path` gets back."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(LIMIT)
        client.connect(str(path))
        client.sendall(struct.pack("<IIIII", 0x31555A45, 0x22204E, 4, 64, 1))
        try:
            return client.recv(16)
        except ConnectionResetError:
            return b""


@pytest.mark.skipif(os.geteuid() != 0, reason="logs in as nobody, which needs sshd run as root")
def test_a_login_as_another_user_reaches_no_board(bench, local, scratch):
    sim = bench.sim(boards=1)
    # nobody reads the test's public keys; the boards stay root's.
    for path in (scratch, scratch / "keys"):
        path.chmod(0o755)
    (scratch / "keys" / "authorized_keys").chmod(0o644)
    devices = local / "ezusb"
    devices.mkdir(mode=0o700)

    def forwarded(number):
        return subprocess.Popen(
            ["ssh", "-F", str(bench.ssh_config), "-o", "User=nobody", "-N", "-o", "ExitOnForwardFailure=yes",
             "-L", f"{devices}/EzUsb-{number}:{bench.devices}/EzUsb-0", "--", "bench"],
            stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )

    mark = sim.mark()
    # The device directory keeps nobody's sshd out.
    ssh = forwarded(0)
    try:
        wait_until(lambda: (devices / "EzUsb-0").exists(), "the forward as nobody")
        assert answer_through(devices / "EzUsb-0") == b""
    finally:
        _end(ssh)
    # Opened up, the server's own check of its peer turns it away.
    for path in (bench.runtime, bench.devices):
        path.chmod(0o755)
    (bench.devices / "EzUsb-0").chmod(0o777)
    ssh = forwarded(1)
    try:
        wait_until(lambda: (devices / "EzUsb-1").exists(), "the forward as nobody")
        assert answer_through(devices / "EzUsb-1") == b""
    finally:
        _end(ssh)
    assert sim.requests(None, mark) == []


@pytest.mark.parametrize(
    "args, message",
    [
        (["--", "-oProxyCommand=touch {scratch}/ran"], "not a host name"),
        (["bench;touch {scratch}/ran"], "not a host name"),
        (["$(touch {scratch}/ran)"], "not a host name"),
        (["--", ""], "not a host name"),
        (["--boards", "1,x", "bench"], "board numbers are decimal"),
        (["--boards", "01", "bench"], "board numbers are decimal"),
        (["--boards", "x:1", "bench"], "each REMOTE or LOCAL:REMOTE"),
        (["--boards", "4:0,4:1", "bench"], "local number 4 given twice"),
        (["--boards", "256:0", "bench"], "local number 256 is outside 0 to 255"),
        (["-p", "0", "bench"], "port '0': 1 to 65535"),
        (["-o", "ProxyCommand", "bench"], "ssh option 'ProxyCommand': KEY=VALUE"),
        (["-oProxyCommand=touch {scratch}/ran"], "missing [USER@]HOST"),
        ([], "missing [USER@]HOST"),
    ],
)
def test_bad_arguments_never_reach_ssh(scratch, local, args, message):
    done = subprocess.run(
        [program("qmusb-remote"), *(a.format(scratch=scratch) for a in args)], capture_output=True, text=True, timeout=LIMIT
    )
    assert done.returncode == 2
    assert message in done.stderr
    assert not (scratch / "ran").exists()


@pytest.mark.parametrize(
    "qmusb_args, remote_args",
    [
        (["read", "--bogus"], ["--bogus"]),
        (["read", "-Z"], ["-Z"]),
        (["record", "-o"], ["-o"]),
        (["read", "--json=1"], ["--json=1"]),
        (["read", "--j=1"], ["--j=1"]),
        (["read", "1", "2"], ["bench", "2"]),
    ],
)
def test_option_errors_are_worded_as_qmusb_words_them(local, qmusb_args, remote_args):
    def refusal(name, args):
        done = subprocess.run([program(name), *args], capture_output=True, text=True, timeout=LIMIT)
        assert done.returncode == 2, done.stderr
        first, second = done.stderr.splitlines()[:2]
        assert second.startswith("Try '") and second.endswith(" --help'."), done.stderr
        return first.split(": ", 1)[1]

    assert refusal("qmusb-remote", remote_args) == refusal("qmusb", qmusb_args)


def test_json_names_every_forward_for_programs(bench, local, start_remote):
    bench.sim(boards=2)
    remote = start_remote("--json", "bench")
    remote.log.wait_for(r'"event": "forwarding"')
    records = [json.loads(line) for line in remote.log.lines]
    assert records[0] == {"event": "host", "host": "bench", "directory": records[0]["directory"], "boards": [0, 1]}
    devices = local / "ezusb"
    assert records[1:] == [
        {"event": "board", "board": 0, "host": "bench", "remote": 0, "socket": str(devices / "EzUsb-0")},
        {"event": "board", "board": 1, "host": "bench", "remote": 1, "socket": str(devices / "EzUsb-1")},
        {"event": "forwarding", "directory": str(devices)},
    ]
    assert connects(devices / "EzUsb-1")
    assert remote.stop(signal.SIGTERM) == 0
    assert json.loads(remote.log.lines[-1]) == {"event": "stopped"}


def test_a_host_without_boards_is_an_error(local, start_remote):
    remote = start_remote("bench")
    assert remote.process.wait(LIMIT) == 1
    remote.log.join()
    assert any("has no device directory" in l for l in remote.log.lines), remote.log.lines
    assert local_sockets(local) == []


def test_a_host_that_refuses_is_an_error(scratch, local, bench):
    done = subprocess.run(
        [program("qmusb-remote"), "-F", str(bench.ssh_config), "-o", "User=nobody-here", "bench"],
        capture_output=True, text=True, timeout=LIMIT * 2,
    )
    assert done.returncode == 1
    assert "ssh to bench failed" in done.stderr
    assert local_sockets(local) == []
