"""Fixtures: qmusb run as a user runs it, against qmusb-sim in a runtime
directory of the test's own (the one simulator fixture, make_sim).

The programs come from the environment that ctest sets: QMUSB, QMUSB_SIM."""

import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

from lines import LIMIT, Lines  # noqa: E402,F401
from sim_fixtures import make_sim, runtime  # noqa: E402,F401 (the fixtures)
from simulators import words  # noqa: E402,F401

QMUSB = os.environ.get("QMUSB") or str(Path(__file__).resolve().parents[2] / "build" / "bin" / "qmusb")
PLOT = os.environ.get("QMUSB_PLOT") == "1"


class Running:
    """qmusb running in the background, its output read line by line."""

    def __init__(self, *args):
        self.process = subprocess.Popen(
            [QMUSB, *map(str, args)],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            bufsize=1,
        )
        self.out = Lines(self.process.stdout)
        self.err = Lines(self.process.stderr)

    def signal(self, number=signal.SIGINT):
        self.process.send_signal(number)

    def wait(self, limit=LIMIT):
        status = self.process.wait(limit)
        self.out.join()
        self.err.join()
        self.process.stdout.close()
        self.process.stderr.close()
        return status

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.wait()


@pytest.fixture
def qmusb(runtime):
    """Runs qmusb to its end: qmusb(*args, limit=LIMIT), a CompletedProcess
    with text output."""

    def run(*args, limit=LIMIT):
        return subprocess.run([QMUSB, *map(str, args)], capture_output=True, text=True, timeout=limit,
                              stdin=subprocess.DEVNULL)

    return run


@pytest.fixture
def start(runtime):
    """Starts qmusb in the background: start(*args), a Running that is
    killed with the test if it still runs."""
    started = []

    def begin(*args):
        running = Running(*args)
        started.append(running)
        return running

    yield begin
    for running in started:
        running.kill()
