"""Runs qmusb against qmusb-sim in a runtime directory of the test's own.

The programs come from the environment that ctest sets: QMUSB, QMUSB_SIM.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

QMUSB = os.environ["QMUSB"]
QMUSB_SIM = os.environ["QMUSB_SIM"]

# Generous: a loaded machine is slow, and these only bound a hang.
LIMIT = 20


class RuntimeDir:
    """A private XDG_RUNTIME_DIR (mode 0700), removed at the end."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="qmusb-cli-")
        os.chmod(self.path, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.path)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Lines:
    """Lines of a child's stream, read on a thread, waited for by content."""

    def __init__(self, stream):
        self.lines = []
        self._cond = threading.Condition()
        self._closed = False
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for line in stream:
            with self._cond:
                self.lines.append(line.rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def mark(self):
        with self._cond:
            return len(self.lines)

    def wait_for(self, pattern, since=0, limit=LIMIT):
        """The first line from index `since` that matches `pattern`."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + limit
        with self._cond:
            while True:
                for line in self.lines[since:]:
                    if regex.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self._closed:
                    raise AssertionError(
                        "no line matching %r; got:\n%s" % (pattern, "\n".join(self.lines))
                    )
                self._cond.wait(left)

    def since(self, mark):
        with self._cond:
            return list(self.lines[mark:])

    def join(self):
        self._thread.join(LIMIT)


class Sim:
    """qmusb-sim serving boards; its log shows every packet a board received."""

    def __init__(self, runtime, *args):
        self.process = subprocess.Popen(
            [QMUSB_SIM, *args],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            env=runtime.env,
            text=True,
            bufsize=1,
        )
        self.log = Lines(self.process.stdout)
        self.log.wait_for("type help")

    def command(self, text, reply):
        """Sends a console command and waits for its answer."""
        mark = self.log.mark()
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        return self.log.wait_for(reply, mark)

    def set_input(self, board, word):
        self.command("in %d %04X" % (board, word), "board %d: input 0x%04X" % (board, word))

    def writes(self, board, since=0):
        """(output, enable) of every command packet the board received."""
        found = []
        pattern = re.compile(r"board %d: write pipe 0: output 0x(\w{4}) enable 0x(\w{4})" % board)
        for line in self.log.since(since):
            m = pattern.search(line)
            if m:
                found.append((int(m.group(1), 16), int(m.group(2), 16)))
        return found

    def requests(self, since=0):
        """Every request line of any board."""
        return [l for l in self.log.since(since) if re.search(r"\d board \d: (read|write|string)", l)]

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
            except BrokenPipeError:
                pass
            try:
                self.process.wait(LIMIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.join()
        self.process.stdin.close()
        self.process.stdout.close()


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
        sim = Sim(self.runtime, *args)
        self.addCleanup(sim.stop)
        return sim

    def start(self, *args):
        running = Running(self.runtime, *args)
        self.addCleanup(running.kill)
        return running

    def qmusb(self, *args, limit=LIMIT):
        return run(self.runtime, *args, limit=limit)
