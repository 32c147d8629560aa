"""qmusb-sim as the Python tests see it: a process serving boards in the
runtime directory its environment names, commands on its standard input,
and every line it printed, read on a thread and waited for by content."""

import re
import subprocess
import threading
import time
from dataclasses import dataclass

# Generous: a loaded machine is slow, and these only bound a hang.
LIMIT = 20

_WRITE = re.compile(r"board (\d+): write pipe 0: output 0x([0-9A-Fa-f]{4}) enable 0x([0-9A-Fa-f]{4})")
_READ = re.compile(r"board (\d+): read pipe 1")
_REQUEST = re.compile(r"\d board \d: (read|write|string)")
_STATUS = re.compile(
    r"^board (\d+): id 0x([0-9A-Fa-f]{2}) (\w+) output 0x([0-9A-Fa-f]{4}) "
    r"enable 0x([0-9A-Fa-f]{4}) input 0x([0-9A-Fa-f]{4})"
)
_STRING = re.compile(r'board (\d+): string (\d+) .*bytes "(.*)"$')
_LANGUAGES = re.compile(r"board (\d+): string 0 .*languages 0x([0-9A-Fa-f]{4})")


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

    def since(self, mark):
        with self._cond:
            return list(self.lines[mark:])

    def wait(self, found, what, limit=LIMIT):
        """What `found()` gives once it is true; it is asked again after each
        line. Fails after `limit` s, or when the stream ends first."""
        deadline = time.monotonic() + limit
        with self._cond:
            while True:
                value = found()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0 or self._closed:
                    raise AssertionError("no %s; got:\n%s" % (what, "\n".join(self.lines)))
                self._cond.wait(left)

    def wait_for(self, pattern, since=0, limit=LIMIT):
        """The first line from index `since` that matches `pattern`."""
        regex = re.compile(pattern)

        def line():
            return next((l for l in self.lines[since:] if regex.search(l)), None)

        return self.wait(line, "line matching %r" % pattern, limit)

    def join(self):
        self._thread.join(LIMIT)


def wait_until(predicate, what, limit=10.0, log=None):
    """Polls `predicate`, for what no printed line tells, until it gives
    something true; fails after `limit` s with the end of `log`'s output."""
    end = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            tail = "\n".join(log.log.since(0)[-20:]) if log else ""
            raise AssertionError(f"timed out after {limit} s waiting for {what}\n{tail}")
        time.sleep(0.02)


class Sim:
    """One qmusb-sim process, started with `args` in environment `env`;
    stop() ends it."""

    def __init__(self, executable, env, *args):
        self.process = subprocess.Popen(
            [executable, *args],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            env=env,
            text=True,
            bufsize=1,
        )
        self.log = Lines(self.process.stdout)
        self.log.wait_for("type help")
        self.boards = 1
        for option, value in zip(args, args[1:]):
            if option == "--boards":
                self.boards = int(value)

    def mark(self):
        """A place in the output, for the `since` arguments."""
        return self.log.mark()

    def command(self, text, reply=None):
        """Sends a console command; with `reply`, waits for the line that
        answers it and returns it."""
        mark = self.log.mark()
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        return self.log.wait_for(reply, mark) if reply is not None else None

    def set_input(self, board, word):
        """Sets the inputs and waits until the board has them."""
        self.command("in %d %04X" % (board, word), "board %d: input 0x%04X" % (board, word))

    def status(self):
        """{board: (id, output, enable, input)} as the `status` command
        reports them now."""
        mark = self.log.mark()
        self.command("status")

        def answer():
            found = [m.groups() for l in self.log.lines[mark:] if (m := _STATUS.match(l))]
            return found if len(found) >= self.boards else None

        return {
            int(n): BoardStatus(int(ident, 16), int(output, 16), int(enable, 16), int(inputs, 16))
            for n, ident, _, output, enable, inputs in self.log.wait(answer, "status lines")[: self.boards]
        }

    def writes(self, board, since=0):
        """(output, enable) of every command packet the board received."""
        found = []
        for line in self.log.since(since):
            m = _WRITE.search(line)
            if m and int(m.group(1)) == board:
                found.append((int(m.group(2), 16), int(m.group(3), 16)))
        return found

    def reads(self, board, since=0):
        """How many status packets the board was asked for."""
        return sum(1 for l in self.log.since(since) if (m := _READ.search(l)) and int(m.group(1)) == board)

    def requests(self, since=0):
        """Every request line of any board."""
        return [l for l in self.log.since(since) if _REQUEST.search(l)]

    def wait_writes(self, board, since, count):
        """The board's command packets since `since`, once `count` have been
        printed: the simulator prints them from a queue, a little after the
        library's call has returned."""
        self.log.wait(lambda: len(self.writes(board, since)) >= count, f"{count} writes to board {board}")
        return self.writes(board, since)

    def wait_reads(self, board, since, count):
        self.log.wait(lambda: self.reads(board, since) >= count, f"{count} reads of board {board}")
        return self.reads(board, since)

    def string(self, board, index):
        """The text of a string descriptor as the board sent it."""

        def sent():
            for line in reversed(self.log.lines):
                m = _STRING.search(line)
                if m and int(m.group(1)) == board and int(m.group(2)) == index:
                    return [m.group(3)]
            return None

        return self.log.wait(sent, f"string {index} sent by board {board}")[0]

    def language(self, board):
        """The first language ID of the board's descriptor 0, as it sent it."""

        def sent():
            for line in reversed(self.log.lines):
                m = _LANGUAGES.search(line)
                if m and int(m.group(1)) == board:
                    return int(m.group(2), 16)
            return None

        return self.log.wait(sent, f"language list sent by board {board}")

    def quiet_for(self, board, seconds, within=3.0):
        """True when, within `within` s, the board goes `seconds` without a
        status request. The output lags the board a little, so lines of reads
        made before the call may still come; a board that is still polled
        never goes quiet."""
        end = time.monotonic() + within
        while True:
            before = self.reads(board)
            time.sleep(seconds)
            if self.reads(board) == before:
                return True
            if time.monotonic() > end:
                return False

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
            except (BrokenPipeError, ValueError):
                pass
            try:
                self.process.wait(LIMIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.join()
        self.process.stdin.close()
        self.process.stdout.close()


@dataclass(frozen=True)
class BoardStatus:
    """One board of a `status` answer."""

    id: int
    output: int
    enable: int
    input: int
