"""Runs qmusb against qmusb-sim in a runtime directory of the test's own.

The programs come from the environment that ctest sets: QMUSB, QMUSB_SIM.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from qmusb_sim import LIMIT, Lines, Sim  # noqa: E402

QMUSB = os.environ["QMUSB"]
QMUSB_SIM = os.environ["QMUSB_SIM"]


class RuntimeDir:
    """A private XDG_RUNTIME_DIR (mode 0700), removed at the end."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="qmusb-cli-")
        os.chmod(self.path, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.path)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def run(runtime, *args, limit=LIMIT):
    """Runs qmusb to its end; a CompletedProcess with text output."""
    return subprocess.run(
        [QMUSB, *args], env=runtime.env, capture_output=True, text=True, timeout=limit,
        stdin=subprocess.DEVNULL,
    )


class Running:
    """qmusb running in the background, its output read line by line."""

    def __init__(self, runtime, *args):
        self.process = subprocess.Popen(
            [QMUSB, *args],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=runtime.env,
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


class SimTestCase(unittest.TestCase):
    """A test with its own runtime directory and, when asked, boards in it."""

    def setUp(self):
        self.runtime = RuntimeDir()
        self.addCleanup(self.runtime.remove)

    def start_sim(self, *args):
        sim = Sim(QMUSB_SIM, self.runtime.env, *args)
        self.addCleanup(sim.stop)
        return sim

    def start(self, *args):
        running = Running(self.runtime, *args)
        self.addCleanup(running.kill)
        return running

    def qmusb(self, *args, limit=LIMIT):
        return run(self.runtime, *args, limit=limit)
