"""qmusb-sim as the project's tests see it: a process in control mode
(JSON lines, quillmarusb/_sim.py) serving boards in the runtime directory its
environment names.

Every request a board receives arrives as a decoded record; `log` holds one
line per record (and per console-style command's answer), rendered here from
the record in the console's words, so a test can wait for a line by content.
Nothing is parsed from the simulator's human-readable output."""

import re
import sys
import threading
import time
from dataclasses import dataclass
from pathlib import Path

_PACKAGE = Path(__file__).resolve().parents[2] / "python"
# The package's client: importing it loads no C library.
if str(_PACKAGE) not in sys.path:
    sys.path.insert(0, str(_PACKAGE))
from quillmarusb import _sim as client  # noqa: E402

# Generous: a loaded machine is slow, and these only bound a hang.
LIMIT = 20


class Lines:
    """Lines of a child's stream (read on a thread) or appended by the
    harness, waited for by content."""

    def __init__(self, stream=None):
        self.lines = []
        self._cond = threading.Condition()
        self._closed = False
        self._thread = None
        if stream is not None:
            self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
            self._thread.start()

    def _read(self, stream):
        for line in stream:
            self.append(line.rstrip("\n"))
        self.close()

    def append(self, line):
        with self._cond:
            self.lines.append(line)
            self._cond.notify_all()

    def close(self):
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
        if self._thread is not None:
            self._thread.join(LIMIT)


def wait_until(predicate, what, limit=10.0, log=None):
    """Polls `predicate`, for what no record tells, until it gives
    something true; fails after `limit` s with the end of `log`'s lines."""
    try:
        return client.wait_until(predicate, what, limit)
    except AssertionError as timed_out:
        tail = "\n".join(log.log.since(0)[-20:]) if log else ""
        raise AssertionError(f"{timed_out}\n{tail}") from None


def describe(request):
    """A record in the words of the simulator's console line."""
    line = f"board {request.board}: "
    if request.kind == "read":
        line += f"read pipe {request.pipe}: "
        if not request.ok:
            return line + ("dropped, board unplugged" if request.error == 0 else f"failed, error {request.error}")
        parts = [f"{name} 0x{value:0{width}X}" for name, value, width in (
            ("id", request.id, 2), ("input", request.input, 4),
            ("output", request.output, 4), ("enable", request.enable, 4)) if value is not None]
        return line + " ".join(parts)
    if request.kind == "write":
        line += f"write pipe {request.pipe}: "
        if request.output is not None:
            line += f"output 0x{request.output:04X} enable 0x{request.enable:04X}"
        return line if request.ok else line + f", failed, error {request.error}"
    if request.kind == "string":
        line += f"string {request.index}: "
        if request.text is not None:
            return line + f'"{request.text}"'
        if request.languages is not None:
            return line + "languages " + " ".join(f"0x{l:04X}" for l in request.languages)
        return line + ("ok" if request.ok else f"failed, error {request.error}")
    return line + ("request ok" if request.ok else f"request failed, error {request.error}")


# Console commands, run through the control mode; each gives the line the
# console answers with.
_CONSOLE = {
    "in": lambda sim, n, word: "board %d: input 0x%04X, manual wiring" % (n, sim.set_inputs(n, int(word, 16)).input),
    "loopback": lambda sim, n: "board %d: loopback wiring, input 0x%04X" % (n, sim.set_wiring(n, "loopback").input),
    "unplug": lambda sim, n: (sim.unplug(n), "board %d: unplugged" % n)[1],
    "plug": lambda sim, n: (sim.plug(n), "board %d: plugged as \\\\.\\EzUsb-%d" % (n, n))[1],
}


class _SyncedLines(Lines):
    """The log of a Sim: a mark is taken once every request answered so far
    is in it."""

    def __init__(self, sync):
        super().__init__()
        self._sync = sync

    def mark(self):
        self._sync()
        return super().mark()


class Sim:
    """One qmusb-sim process, started with the console options `args` in
    environment `env`; stop() ends it.

    The simulator queues a request's event before the client gets its
    answer, and a command's answer after every event queued before it: so
    once a command has been answered, every request answered before it is
    in the log. mark(), writes(), reads() and requests() make sure of that
    first, so what a test did before them is never missing."""

    def __init__(self, executable, env, *args):
        self.boards = 1
        self.log = _SyncedLines(self._sync)
        self.records = []  # every request, in arrival order
        self._lock = threading.Lock()
        rest = list(args)
        if "--boards" in rest:
            self.boards = int(rest[rest.index("--boards") + 1])
            del rest[rest.index("--boards"):rest.index("--boards") + 2]
        elif "--ids" in rest:  # as qmusb-sim counts them
            self.boards = len(rest[rest.index("--ids") + 1].split(","))
        self.sim = client.Simulator(self.boards, env=env, args=rest, executable=executable,
                                    on_request=self._record)

    def _record(self, request):
        with self._lock:
            self.records.append((Lines.mark(self.log), request))
            self.log.append(describe(request))

    def _sync(self):
        if self.sim.process.poll() is None:
            self.sim.control("status")

    def _since(self, since):
        with self._lock:
            return [r for mark, r in self.records if mark >= since]

    def mark(self):
        """A place in the log, for the `since` arguments."""
        return self.log.mark()

    # The control mode's commands, as the Python tests use them.
    def set_inputs(self, board, word):
        return self.sim.set_inputs(board, word)

    def unplug(self, board):
        return self.sim.unplug(board)

    def plug(self, board):
        return self.sim.plug(board)

    def stall(self, board, ms):
        return self.sim.stall(board, ms)

    def request_log(self, board, clear=False):
        return self.sim.log(board, clear)

    def command(self, text, reply=None):
        """Runs a console-style command ("in 0 0004", "unplug 1", "status")
        through the control mode and logs its answer as the console words
        it; with `reply`, waits for the line matching it and returns it."""
        mark = self.log.mark()
        words = text.split()
        if words == ["status"]:
            for s in self.sim.status():
                self.log.append(
                    f"board {s.board}: id 0x{s.id:02X} {'plugged' if s.plugged else 'unplugged'} "
                    f"output 0x{s.output:04X} enable 0x{s.enable:04X} input 0x{s.input:04X} {s.wiring}"
                )
        else:
            self.log.append(_CONSOLE[words[0]](self.sim, int(words[1]), *words[2:]))
        return self.log.wait_for(reply, mark) if reply is not None else None

    def set_input(self, board, word):
        """Sets the inputs; the board has them when this returns."""
        self.sim.set_inputs(board, word)

    def status(self):
        """{board: BoardStatus} as the board holds it now."""
        return {s.board: BoardStatus(s.id, s.output, s.enable, s.input) for s in self.sim.status()}

    def writes(self, board, since=0):
        """(output, enable) of every command packet the board received."""
        self._sync()
        return self._writes(board, since)

    def _writes(self, board, since):
        return [(r.output, r.enable) for r in self._since(since)
                if r.board == board and r.kind == "write" and r.output is not None]

    def reads(self, board, since=0):
        """How many status packets the board was asked for."""
        self._sync()
        return self._reads(board, since)

    def _reads(self, board, since):
        return sum(1 for r in self._since(since) if r.board == board and r.kind == "read" and r.pipe == 1)

    def requests(self, since=0):
        """Every request of any board, as log lines."""
        self._sync()
        return [describe(r) for r in self._since(since)]

    def wait_writes(self, board, since, count):
        """The board's command packets since `since`, once `count` have come."""
        self.log.wait(lambda: len(self._writes(board, since)) >= count, f"{count} writes to board {board}")
        return self._writes(board, since)

    def wait_reads(self, board, since, count):
        self.log.wait(lambda: self._reads(board, since) >= count, f"{count} reads of board {board}")
        return self._reads(board, since)

    def _latest(self, board, index, what):
        def sent():
            for r in reversed(self._since(0)):
                if r.board == board and r.kind == "string" and r.index == index and (
                        r.text is not None or r.languages is not None):
                    return [r]
            return None

        return self.log.wait(sent, what)[0]

    def string(self, board, index):
        """The text of a string descriptor as the board sent it."""
        return self._latest(board, index, f"string {index} sent by board {board}").text

    def language(self, board):
        """The first language ID of the board's descriptor 0, as it sent it."""
        return self._latest(board, 0, f"language list sent by board {board}").languages[0]

    def quiet_for(self, board, seconds, within=3.0):
        """True when, within `within` s, the board goes `seconds` without a
        status request; a board that is still polled never goes quiet."""
        end = time.monotonic() + within
        while True:
            before = self.reads(board)
            time.sleep(seconds)
            if self.reads(board) == before:
                return True
            if time.monotonic() > end:
                return False

    def stop(self):
        self.sim.stop()
        self.log.close()


@dataclass(frozen=True)
class BoardStatus:
    """One board of a `status` answer."""

    id: int
    output: int
    enable: int
    input: int
