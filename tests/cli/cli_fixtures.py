"""pytest fixtures for qmusb's tests: a private runtime directory, qmusb-sim
on the package's control-mode harness, and qmusb run in it.

The programs come from the environment that ctest sets: QMUSB, QMUSB_SIM.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
if str(ROOT / "python") not in sys.path:
    sys.path.insert(0, str(ROOT / "python"))

from quillmarusb._sim import Simulator, wait_until  # noqa: E402

QMUSB = os.environ.get("QMUSB") or str(ROOT / "build" / "bin" / "qmusb")
LIMIT = 30.0

__all__ = ["QMUSB", "LIMIT", "Running", "Simulator", "wait_until", "runtime", "start_sim", "qmusb", "start"]


@pytest.fixture
def runtime():
    """A runtime directory of the test's own (mode 0700)."""
    path = Path(tempfile.mkdtemp(prefix="qmusb-cli-"))
    path.chmod(0o700)
    yield path
    shutil.rmtree(path, ignore_errors=True)


def environment(runtime):
    return dict(os.environ, XDG_RUNTIME_DIR=str(runtime))


@pytest.fixture
def start_sim(runtime):
    """Starts qmusb-sim in control mode in the runtime directory."""
    started = []

    def start(boards=1, **options):
        sim = Simulator(boards, runtime_dir=runtime, env=dict(os.environ), **options)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def qmusb(runtime):
    """Runs qmusb to its end: a CompletedProcess with text output."""

    def run(*args, limit=LIMIT, **options):
        return subprocess.run(
            [QMUSB, *map(str, args)], env=environment(runtime), capture_output=True, text=True,
            timeout=limit, stdin=subprocess.DEVNULL, **options,
        )

    return run


class Running:
    """qmusb in the background; its standard error collected line by line."""

    def __init__(self, runtime, args):
        self.process = subprocess.Popen(
            [QMUSB, *map(str, args)], env=environment(runtime), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1,
        )
        self.out = []
        self.err = []
        self._threads = [
            threading.Thread(target=self._collect, args=(self.process.stdout, self.out), daemon=True),
            threading.Thread(target=self._collect, args=(self.process.stderr, self.err), daemon=True),
        ]
        for thread in self._threads:
            thread.start()

    @staticmethod
    def _collect(stream, lines):
        for line in stream:
            lines.append(line)

    def wait_for(self, text, limit=LIMIT):
        """Waits until standard error has a line containing `text`."""
        return wait_until(lambda: any(text in line for line in self.err), repr(text), limit)

    def wait(self, limit=LIMIT):
        status = self.process.wait(limit)
        for thread in self._threads:
            thread.join(limit)
        return status

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.wait()


@pytest.fixture
def start(runtime):
    """Starts qmusb in the background; killed at the end of the test."""
    started = []

    def run(*args):
        running = Running(runtime, args)
        started.append(running)
        return running

    yield run
    for running in started:
        running.kill()
