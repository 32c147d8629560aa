"""qmusb-sim driven through its control mode (``--control``).

One simulator process serving virtual boards in the device directory of the
runtime directory its environment names. Commands and answers are JSON lines
on its standard input and output; every request a board receives comes as an
event line too (unless ``quiet``). This module imports nothing of the
package but its exceptions, so it works without the C library.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import threading
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from pathlib import Path
from types import TracebackType
from typing import Any, overload

from ._errors import Error

# Generous: a loaded machine is slow, and this only bounds a hang.
ANSWER_LIMIT = 20.0


class SimulatorError(Error, RuntimeError):
    """qmusb-sim refused a command, did not start, or ended."""


@dataclass(frozen=True)
class SimClaim:
    """The claim on a board as qmusb-sim's ``status`` reports it."""

    pid: int
    """The holder's process, as the server saw it connect."""
    uid: int
    """The holder's user."""
    holder: str
    """Who it is: "pid 4242, uid 1000: qmusb write 0 00A5"."""
    lease_ms: int
    """Its lease."""
    keep_ms: int
    """Its keep time."""
    kept: bool
    """True once its holder closed and the word is kept."""
    left_ms: int
    """Until its lease (or keep time) runs out."""
    safe_output: int
    """The output word written when it ends."""
    safe_enable: int
    """The output-enable word written with it."""
    waiting: int
    """Claimers waiting for the board."""


@dataclass(frozen=True)
class BoardState:
    """One board as qmusb-sim's ``status`` reports it."""

    board: int
    """The board number."""
    id: int
    """The board ID byte."""
    plugged: bool
    """False while unplugged."""
    output: int
    """The output word the board holds."""
    enable: int
    """The output-enable word the board holds."""
    input: int
    """The input word a read would report now."""
    wiring: str
    """"loopback" (input = output AND enable) or "manual"."""
    connections: int
    """Connections open to the board now."""
    name: str | None = None
    """Its name in the bench file of ``--bench``, else None."""
    claim: SimClaim | None = None
    """Who drives the board, or None."""


def _board_state(fields: dict[str, Any]) -> BoardState:
    claim = fields.get("claim")
    return BoardState(**dict(fields, claim=SimClaim(**claim) if claim else None))


@dataclass(frozen=True)
class Request:
    """One request a board received, decoded."""

    board: int
    """The board number."""
    time_ns: int
    """``CLOCK_MONOTONIC`` (``time.monotonic_ns()``) when it was received."""
    kind: str
    """"read" (status packet), "write" (command packet), "string", "claim" or
    "other"."""
    ok: bool
    """False when the board failed it (or dropped it, unplugged)."""
    error: int
    """The Win32 error of a failed answer, 0 otherwise."""
    pipe: int | None = None
    """The pipe of a read or write."""
    input: int | None = None
    """Read: the input word sent."""
    output: int | None = None
    """Read: the output word sent; write: the output word received."""
    enable: int | None = None
    """Read: the output-enable word sent; write: the one received."""
    id: int | None = None
    """Read: the board ID sent."""
    index: int | None = None
    """String: the descriptor index asked for."""
    text: str | None = None
    """String (index 1 and up): the text sent."""
    languages: tuple[int, ...] | None = None
    """String 0: the language IDs sent."""
    lease_ms: int | None = None
    """Claim: the lease asked for."""
    state: int | None = None
    """Claim: the answer's state (0 granted, 1 held by another, 2 free, 3 lapsed)."""

    @staticmethod
    def from_json(board: int, fields: dict[str, Any]) -> "Request":
        """A Request from the fields of a ``log`` entry or ``request`` event."""
        languages = fields.get("languages")
        return Request(
            board=board,
            time_ns=int(fields["time_ns"]),
            kind=str(fields["kind"]),
            ok=bool(fields["ok"]),
            error=int(fields.get("error", 0)),
            pipe=fields.get("pipe"),
            input=fields.get("input"),
            output=fields.get("output"),
            enable=fields.get("enable"),
            id=fields.get("id"),
            index=fields.get("index"),
            text=fields.get("text"),
            languages=tuple(languages) if languages is not None else None,
            lease_ms=fields.get("lease_ms"),
            state=fields.get("state"),
        )


def find_executable() -> str:
    """The qmusb-sim to run: ``$QMUSB_SIM``, else ``qmusb-sim`` on ``PATH``,
    else the build tree of the source checkout this module runs from."""
    chosen = os.environ.get("QMUSB_SIM", "")
    if chosen:
        return chosen
    found = shutil.which("qmusb-sim")
    if found:
        return found
    checkout = Path(__file__).resolve().parents[2] / "build" / "bin" / "qmusb-sim"
    if checkout.is_file():
        return str(checkout)
    raise SimulatorError(
        "qmusb-sim not found: looked at $QMUSB_SIM (not set), PATH, and "
        f"{checkout}; install qmusb-sim (Debian package quillmarusb-tools) or set QMUSB_SIM"
    )


class Simulator:
    """A qmusb-sim process in control mode; ``stop()`` (or leaving the
    ``with`` block) ends it.

    ``runtime_dir`` becomes its ``XDG_RUNTIME_DIR`` (made 0700 when missing);
    without it the process gets this process's environment as it is.
    ``on_request`` is called on the reader thread for every request event.
    """

    def __init__(
        self,
        boards: int = 1,
        *,
        ids: Sequence[int] | None = None,
        manual: bool = False,
        quiet: bool = False,
        runtime_dir: str | os.PathLike[str] | None = None,
        env: dict[str, str] | None = None,
        args: Sequence[str] = (),
        executable: str | None = None,
        on_request: Callable[[Request], None] | None = None,
        bench: str | os.PathLike[str] | None = None,
    ) -> None:
        command = [executable or find_executable(), "--control"]
        if bench is not None:
            # The file gives the boards, their numbers and IDs.
            command += ["--bench", os.fspath(bench)]
        else:
            command += ["--boards", str(boards)]
        if ids is not None:
            command += ["--ids", ",".join(str(int(i)) for i in ids)]
        if manual:
            command.append("--manual")
        if quiet:
            command.append("--quiet")
        command += list(args)
        environment = dict(os.environ if env is None else env)
        if runtime_dir is not None:
            Path(runtime_dir).mkdir(mode=0o700, parents=True, exist_ok=True)
            environment["XDG_RUNTIME_DIR"] = os.fspath(runtime_dir)
        self.boards = boards
        self._on_request = on_request
        self._cond = threading.Condition()
        self._answers: list[dict[str, Any]] = []
        self._ended = False
        self._stderr: list[str] = []
        self._command_lock = threading.Lock()
        self.ready: dict[str, Any] | None = None
        self.events: list[dict[str, Any]] = []
        """Every event line but requests (server log lines, stop), in order."""
        self.process = subprocess.Popen(
            command,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=environment,
            text=True,
            bufsize=1,
        )
        self._reader = threading.Thread(target=self._read, name="qmusb-sim-reader", daemon=True)
        self._reader.start()
        self._errors = threading.Thread(target=self._read_errors, name="qmusb-sim-stderr", daemon=True)
        self._errors.start()
        with self._cond:
            if not self._cond.wait_for(lambda: self.ready is not None or self._ended, ANSWER_LIMIT):
                self.stop()
                raise SimulatorError("qmusb-sim did not start within %.0f s" % ANSWER_LIMIT)
        if self.ready is None:
            self.stop()
            raise SimulatorError("qmusb-sim did not start: " + self.stderr.strip())
        self.boards = len(self.ready["boards"])

    @property
    def numbers(self) -> list[int]:
        """The numbers of the boards it serves, ascending."""
        assert self.ready is not None
        return [int(b["board"]) for b in self.ready["boards"]]

    @property
    def names(self) -> dict[str, int]:
        """The bench boards it serves (``--bench``): name to number."""
        assert self.ready is not None
        return {str(b["name"]): int(b["board"]) for b in self.ready["boards"] if "name" in b}

    def rule_changes(self) -> list[dict[str, Any]]:
        """The input changes the bench file's sim rules made so far, oldest
        first: the product's answers, apart from the test's own stimulus
        (``board``, ``name``, ``line``, ``bit``, ``level``, ``input``,
        ``time_ns``, and ``follows`` with ``invert`` for a following rule)."""
        with self._cond:
            return [e for e in self.events if e.get("event") == "rule"]

    @property
    def directory(self) -> str:
        """The device directory it serves."""
        assert self.ready is not None
        return str(self.ready["directory"])

    @property
    def stderr(self) -> str:
        """What it wrote to standard error so far."""
        with self._cond:
            return "".join(self._stderr)

    def _read(self) -> None:
        assert self.process.stdout is not None
        for line in self.process.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue  # not from the control mode: nothing to match
            with self._cond:
                event = message.get("event")
                if event is None:
                    self._answers.append(message)
                elif event == "ready":
                    self.ready = message
                elif event != "request":
                    self.events.append(message)
                self._cond.notify_all()
            if message.get("event") == "request" and self._on_request is not None:
                self._on_request(Request.from_json(int(message["board"]), message))
        with self._cond:
            self._ended = True
            self._cond.notify_all()

    def _read_errors(self) -> None:
        assert self.process.stderr is not None
        for line in self.process.stderr:
            with self._cond:
                self._stderr.append(line)

    def control(self, command: str, **fields: Any) -> dict[str, Any]:
        """Sends one command and returns its answer; raises SimulatorError
        with qmusb-sim's reason when it refuses it."""
        message = json.dumps(dict(command=command, **fields))
        with self._command_lock:
            with self._cond:
                if self._ended:
                    raise SimulatorError(f"qmusb-sim has ended; {command!r} not sent")
                self._answers.clear()
            assert self.process.stdin is not None
            try:
                self.process.stdin.write(message + "\n")
                self.process.stdin.flush()
            except (BrokenPipeError, ValueError):
                raise SimulatorError(f"qmusb-sim has ended; {command!r} not sent") from None
            with self._cond:
                if not self._cond.wait_for(lambda: self._answers or self._ended, ANSWER_LIMIT):
                    raise SimulatorError(f"qmusb-sim gave no answer to {message}")
                if not self._answers:
                    raise SimulatorError(f"qmusb-sim ended before answering {message}")
                answer = self._answers.pop(0)
        if not answer["ok"]:
            raise SimulatorError(f"qmusb-sim refused {message}: {answer['error']}")
        return answer

    def _one(self, answer: dict[str, Any]) -> BoardState:
        return _board_state(answer["boards"][0])

    def set_inputs(self, board: int, word: int) -> BoardState:
        """Sets the board's input lines to `word` (manual wiring from now on)."""
        return self._one(self.control("inputs", board=board, word=word))

    def set_input(self, board: int | str, line: str, level: bool) -> BoardState:
        """Sets a named input of a bench board to a logical level (active-low
        applied); a sim rule that plays it sets it again at its output's
        next change."""
        return self._one(self.control("input", board=board, line=line, level=bool(level)))

    def set_wiring(self, board: int, wiring: str) -> BoardState:
        """"loopback" (each input line follows output line n AND its enable
        bit) or "manual" (inputs as set by set_inputs)."""
        return self._one(self.control("wiring", board=board, wiring=wiring))

    def unplug(self, board: int) -> BoardState:
        """Removes the board's socket and closes its connections."""
        return self._one(self.control("unplug", board=board))

    def plug(self, board: int) -> BoardState:
        """Serves the board again, at power-on state (outputs disabled and 0),
        as a real board plugged in again."""
        return self._one(self.control("plug", board=board))

    def stall(self, board: int, ms: int) -> BoardState:
        """Answers every request of the board `ms` late (0: on time again)."""
        return self._one(self.control("stall", board=board, ms=ms))

    def reset(self, board: int) -> BoardState:
        """The board as at the start: plugged, on time, inputs 0, outputs
        disabled and 0, its starting wiring, an empty request record."""
        return self._one(self.control("reset", board=board))

    @overload
    def status(self, board: int) -> BoardState: ...

    @overload
    def status(self, board: None = None) -> list[BoardState]: ...

    def status(self, board: int | None = None) -> BoardState | list[BoardState]:
        """The BoardState of `board`, or a list of every board's."""
        if board is None:
            return [_board_state(b) for b in self.control("status")["boards"]]
        return self._one(self.control("status", board=board))

    def log(self, board: int, clear: bool = False) -> list[Request]:
        """The board's request record, oldest first (bounded at 4 MiB);
        with `clear`, the record starts anew after it."""
        answer = self.control("log", board=board, clear=clear)
        return [Request.from_json(board, r) for r in answer["requests"]]

    def mark(self) -> int:
        """Now, on the clock of a Request's ``time_ns``: a ``since`` for
        the requests that come after this call."""
        return time.monotonic_ns()

    def requests(self, board: int | None = None, since: int = 0) -> list[Request]:
        """The requests `board` received (every board's, by time, for
        None) at `since` (a ``time_ns``) or later, from its record. A
        request answered before this call is in it."""
        boards = range(self.boards) if board is None else [board]
        found = [r for n in boards for r in self.log(n) if r.time_ns >= since]
        return sorted(found, key=lambda r: r.time_ns) if board is None else found

    def writes(self, board: int, since: int = 0) -> list[Request]:
        """The command packets `board` received (their ``output`` and
        ``enable``), at `since` or later."""
        return [r for r in self.requests(board, since) if r.kind == "write" and r.output is not None]

    def reads(self, board: int, since: int = 0) -> list[Request]:
        """The status packets `board` was asked for, at `since` or later."""
        return [r for r in self.requests(board, since) if r.kind == "read" and r.pipe == 1]

    def wait_writes(self, board: int, count: int, since: int = 0, limit: float = 10.0) -> list[Request]:
        """writes(board, since) once it holds `count` or more; raises
        AssertionError after `limit` s."""
        return _at_least(lambda: self.writes(board, since), count, f"{count} writes to board {board}", limit)

    def wait_reads(self, board: int, count: int, since: int = 0, limit: float = 10.0) -> list[Request]:
        """reads(board, since) once it holds `count` or more; raises
        AssertionError after `limit` s."""
        return _at_least(lambda: self.reads(board, since), count, f"{count} reads of board {board}", limit)

    def stop(self) -> None:
        """Quits qmusb-sim (killed if it does not end in time); the boards go."""
        if self.process.poll() is None:
            try:
                assert self.process.stdin is not None
                self.process.stdin.write('{"command":"quit"}\n')
                self.process.stdin.flush()
            except (BrokenPipeError, ValueError):
                pass
            try:
                self.process.wait(ANSWER_LIMIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._reader.join(ANSWER_LIMIT)
        self._errors.join(ANSWER_LIMIT)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if stream is not None:
                stream.close()

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.stop()


def wait_until(predicate: Callable[[], Any], what: str, limit: float = 10.0) -> Any:
    """Asks `predicate` every 20 ms until it gives something true, and
    returns that; raises AssertionError naming `what` after `limit` s."""
    end = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {limit} s waiting for {what}")
        time.sleep(0.02)


def _at_least(get: Callable[[], list[Request]], count: int, what: str, limit: float) -> list[Request]:
    def enough() -> list[Request] | None:
        found = get()
        return found if len(found) >= count else None

    return list(wait_until(enough, what, limit))
