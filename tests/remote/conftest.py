"""Fixtures: a bench host reached over ssh on loopback (support/ssh_bench.py),
this side's runtime directory, and qmusb-remote processes that end with the
test."""

import os
import shutil
import socket
import sys
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))

from lines import LIMIT, Lines  # noqa: E402,F401
from simulators import quiet_for, start_sim, wait_until, words  # noqa: E402,F401
from ssh_bench import BenchHost, Remote, private_dir, program  # noqa: E402,F401


@pytest.fixture
def scratch():
    # Short: socket paths are limited to 107 bytes.
    path = Path(tempfile.mkdtemp(prefix="qmr."))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(autouse=True)
def own_tmpdir(scratch, monkeypatch):
    """Temporary files of every program the test starts (qmusb-remote's
    control socket among them) go into the test's directory, so even a
    program the test kills leaves nothing outside it."""
    path = private_dir(scratch, "tmp")
    monkeypatch.setenv("TMPDIR", str(path))
    return path


@pytest.fixture
def bench(scratch):
    if os.geteuid() == 0 and not os.path.isdir("/run/sshd"):
        pytest.fail("sshd as root needs /run/sshd (test.sh makes it, as the openssh-server service does)")
    host = BenchHost(scratch)
    yield host
    host.stop()


@pytest.fixture
def local(scratch, monkeypatch):
    """This side's runtime directory, for qmusb-remote and its clients."""
    path = private_dir(scratch, "local-run")
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(path))
    return path


@pytest.fixture
def start_remote(bench, local):
    """Starts qmusb-remote against the bench host; ends it with the test."""
    started = []

    def start(*args, env=None):
        remote = Remote(env or dict(os.environ, XDG_RUNTIME_DIR=str(local)), "-F", str(bench.ssh_config), *args)
        started.append(remote)
        return remote

    yield start
    for remote in started:
        remote.stop()


def local_sockets(local):
    devices = local / "ezusb"
    return sorted(p.name for p in devices.glob("EzUsb-*")) if devices.exists() else []


def connects(path):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(str(path))
            return True
        except OSError:
            return False
