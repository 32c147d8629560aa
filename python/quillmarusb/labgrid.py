"""labgrid resource and drivers for Quillmar-Usb boards.

Load it from an environment file's ``imports`` (``- quillmarusb.labgrid``);
then a target may hold:

``QuillmarUsbBoard``
    a board, by ``number`` or by board ``id``, on this host or, with
    ``host``, on another one reached through ``qmusb-remote`` (ssh socket
    forwarding; ``ssh_options`` such as ``["-F", "ssh_config"]`` are passed
    to it). Or a board of a bench file (qmusb-bench(5)): ``bench`` (the
    file, relative to the environment file's directory or the working
    directory) and ``board`` (its name there), which give its number, ID
    or host; its driven board then starts at the file's safe levels and
    goes back to them when let go.
``QuillmarUsbDigitalOutputDriver``
    one output ``line`` (0 to 15), labgrid's DigitalOutputProtocol, with
    ``invert``; on a bench board ``line`` may be the line's name, whose
    polarity the file gives (an active-low line is inverted).
``QuillmarUsbDigitalInputDriver``
    one input ``line`` (a number, or a bench line's name) with ``get()``
    and ``wait_for(status, timeout)``.

The output drivers of one board share one driven board: the first to
activate opens it, which enables every output at 0 (as quillmarusb.open()
does), and the last to deactivate closes it, which disables and clears the
outputs. Each input driver opens the board to observe: it never changes it.
A board that is lost (unplugged, its server or link gone) raises the
package's errors (quillmarusb.BoardGone, NoAnswer) from every call.
"""

import json
import os
import shutil
import subprocess
import threading
import time
from typing import IO, Any

import attr
from labgrid.driver.common import Driver  # type: ignore[import]
from labgrid.factory import target_factory  # type: ignore[import]
from labgrid.protocol import DigitalOutputProtocol  # type: ignore[import]
from labgrid.resource.common import Resource  # type: ignore[import]
from labgrid.step import step  # type: ignore[import]

from . import Bench, Board, Error, boards, open

__all__ = ["QuillmarUsbBoard", "QuillmarUsbDigitalInputDriver", "QuillmarUsbDigitalOutputDriver"]

# How long qmusb-remote may take to connect and forward the board.
_FORWARD_LIMIT = 60.0
_LINES = range(16)


def _optional_number(limit: int | None) -> Any:
    def check(instance: Any, attribute: Any, value: Any) -> None:
        if value is None:
            return
        if isinstance(value, int) and not isinstance(value, bool) and value >= 0 and (limit is None or value < limit):
            return
        allowed = f"0 to {limit - 1}" if limit is not None else "0 or more"
        raise ValueError(f"{attribute.name} must be {allowed}, not {value!r}")

    return check


def _line(instance: Any, attribute: Any, value: Any) -> None:
    if isinstance(value, str) and value:
        return  # a bench line's name, looked up in the file at activation
    if not isinstance(value, int) or isinstance(value, bool) or value not in _LINES:
        raise ValueError(f"line must be 0 to 15 or a bench line's name, not {value!r}")


@target_factory.reg_resource
@attr.s(eq=False)
class QuillmarUsbBoard(Resource):  # type: ignore[misc]
    """A board by number or ID; with ``host``, a board of that host."""

    # The package says which numbers its library reaches.
    number: int | None = attr.ib(default=None, validator=_optional_number(None))
    id: int | None = attr.ib(default=None, validator=_optional_number(256))
    host: str | None = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))
    ssh_options: list[str] = attr.ib(
        factory=list,
        validator=attr.validators.deep_iterable(attr.validators.instance_of(str), attr.validators.instance_of(list)),
    )
    bench: str | None = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))
    board: str | None = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))

    def __attrs_post_init__(self) -> None:
        super().__attrs_post_init__()
        self._bench: Bench | None = None
        if self.bench is not None or self.board is not None:
            self._from_bench()
        elif (self.number is None) == (self.id is None):
            raise ValueError("QuillmarUsbBoard needs a number or an id (one of them), or a bench and a board")
        self._held = _Held(self)

    def _from_bench(self) -> None:
        if self.bench is None or self.board is None:
            raise ValueError("QuillmarUsbBoard: bench and board go together (the file, and its board's name)")
        if self.number is not None or self.id is not None or self.host is not None:
            raise ValueError(f"QuillmarUsbBoard: the bench file {self.bench} says where board {self.board} is: "
                             "no number, id or host with it")
        # Beside the environment file, as labgrid takes its other paths.
        env = getattr(getattr(self, "target", None), "env", None)
        path = str(env.config.resolve_path(self.bench)) if env is not None else self.bench
        try:
            bench = Bench(path, observe=True)
            self.number, self.id, self.host = bench[self.board].address
        except Error as error:
            raise ValueError(f"QuillmarUsbBoard: {error}") from None
        self._bench = bench

    def line_of(self, line: int | str, port: str) -> tuple[int, bool]:
        """A driver's line: its number, and whether the file says it is
        active low (False for a number)."""
        if isinstance(line, int):
            return line, False
        if self._bench is None or self.board is None:
            raise ValueError(f"line {line!r}: a line is named only on a board of a bench file (bench, board)")
        board = self._bench[self.board]
        found = board.lines.get(line)
        if found is None or found.port != port:
            names = board.outputs if port == "output" else board.inputs
            raise ValueError(f"bench board {self.board} has no {port} {line!r}; its {port}s are "
                             f"{', '.join(names) or 'none'}")
        return found.line, found.active_low


class _Forward:
    """qmusb-remote forwarding the resource's host's boards here."""

    def __init__(self, resource: QuillmarUsbBoard) -> None:
        program = os.environ.get("QMUSB_REMOTE") or shutil.which("qmusb-remote") or "qmusb-remote"
        # Ends with this process, also when a killed test run cannot stop it.
        args = [program, "--json", "--stop-with-parent", *resource.ssh_options]
        if resource.number is not None:
            args += ["--boards", str(resource.number)]
        self.process = subprocess.Popen(
            [*args, "--", str(resource.host)],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.records: list[dict[str, Any]] = []
        self.errors: list[str] = []
        self._ended = False
        self._printed = threading.Condition()
        # Each read on a thread to the end, so a line printed later never blocks it.
        threading.Thread(target=self._read, args=(self.process.stdout,), daemon=True).start()
        self._error_reader = threading.Thread(target=self._read_errors, args=(self.process.stderr,), daemon=True)
        self._error_reader.start()
        try:
            self.local = self._mapping(resource.host)
        except BaseException:
            self.stop()
            raise

    def _read(self, stream: IO[str]) -> None:
        # --json: one object a line on standard output.
        for line in stream:
            try:
                record = json.loads(line)
            except ValueError:
                record = {"event": "unreadable", "line": line.strip()}
            with self._printed:
                self.records.append(record if isinstance(record, dict) else {"event": "unreadable"})
                self._printed.notify_all()
        with self._printed:
            self._ended = True
            self._printed.notify_all()

    def _read_errors(self, stream: IO[str]) -> None:
        for line in stream:
            with self._printed:
                self.errors.append(line.strip())

    def _mapping(self, host: str | None) -> dict[int, int]:
        """{remote number: local number} once every board is forwarded."""
        mapping: dict[int, int] = {}
        deadline = time.monotonic() + _FORWARD_LIMIT
        seen = 0
        with self._printed:
            while not self._ended or seen < len(self.records):
                if seen == len(self.records):
                    if not self._printed.wait(max(0.0, deadline - time.monotonic())):
                        raise TimeoutError(f"qmusb-remote {host}: not forwarding after {_FORWARD_LIMIT:.0f} s")
                    continue
                record = self.records[seen]
                seen += 1
                if record.get("event") == "board":
                    mapping[int(record["remote"])] = int(record["board"])
                elif record.get("event") == "forwarding":
                    return mapping
        # It ended before forwarding: what it said on standard error is why.
        self.process.wait()
        self._error_reader.join(_FORWARD_LIMIT)
        said = "; ".join(self.errors)
        raise ConnectionError(f"qmusb-remote {host} ended ({self.process.returncode}): {said}")

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(_FORWARD_LIMIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class _Held:
    """A resource's board while drivers are active: where it is (its local
    number, through a forward for a remote one) and the one driven Board
    that its output drivers share."""

    def __init__(self, resource: QuillmarUsbBoard) -> None:
        self.resource = resource
        self.lock = threading.Lock()
        self.users = 0
        self.number: int | None = None
        self.forward: _Forward | None = None
        self.driven: Board | None = None
        self.drivers = 0

    def acquire(self, drive: bool) -> Board:
        with self.lock:
            if self.users == 0:
                self._locate()
            # Never None here: open(None) would take whichever board is first.
            assert self.number is not None
            try:
                if drive:
                    if self.driven is None:
                        self.driven = self._open_driven(self.number)
                    board = self.driven
                    self.drivers += 1
                else:
                    board = open(self.number, observe=True)
            except BaseException:
                if self.users == 0:
                    self._forget()
                raise
            self.users += 1
            return board

    def _open_driven(self, number: int) -> Board:
        bench, name = self.resource._bench, self.resource.board
        if bench is None or name is None:
            return open(number)
        # Claimed with the file's safe levels, which it starts at too.
        board = open(number, safe=bench[name].safe)
        try:
            board.write(bench[name].start_word, 0xFFFF)
        except BaseException:
            board.close()
            raise
        return board

    def release(self, board: Board, drive: bool) -> None:
        with self.lock:
            self.users -= 1
            try:
                if not drive:
                    board.close()
                else:
                    self.drivers -= 1
                    driven = self.driven
                    if self.drivers == 0 and driven is not None:
                        self.driven = None
                        driven.close()
            finally:
                if self.users == 0:
                    self._forget()

    def _locate(self) -> None:
        resource = self.resource
        candidates: list[int] | None = None
        if resource.host is not None:
            self.forward = _Forward(resource)
            candidates = sorted(self.forward.local.values())
        try:
            if resource.number is not None:
                self.number = candidates[0] if candidates is not None else resource.number
            else:
                self.number = self._find_id(resource.id, candidates)
        except BaseException:
            self._forget()
            raise

    def _forget(self) -> None:
        self.number = None
        if self.forward is not None:
            self.forward.stop()
            self.forward = None

    @staticmethod
    def _find_id(board_id: int | None, candidates: list[int] | None) -> int:
        # boards() only observes: no board changes for being looked at.
        found = [b.number for b in boards() if b.id == board_id and (candidates is None or b.number in candidates)]
        if len(found) != 1:
            which = f" (boards {', '.join(map(str, found))})" if found else ""
            raise LookupError(f"{len(found)} boards answer with ID {board_id}{which}: exactly one must")
        return found[0]


@attr.s(eq=False)
class _LineDriver(Driver):  # type: ignore[misc]
    """What both drivers share: a line, and the board, taken while active."""

    bindings = {"board": "QuillmarUsbBoard"}

    line: int | str = attr.ib(validator=_line)
    invert: bool | None = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(bool)))

    _drives = False
    _bit = 0  # the line's number, once active
    _inverted = False

    def on_activate(self) -> None:
        bit, active_low = self.board.line_of(self.line, "output" if self._drives else "input")
        if isinstance(self.line, str) and self.invert is not None:
            raise ValueError(f"line {self.line}: its polarity is the bench file's, no invert with it")
        self._bit = bit
        self._inverted = active_low if isinstance(self.line, str) else bool(self.invert)
        self._board = self.board._held.acquire(self._drives)

    def on_deactivate(self) -> None:
        board, self._board = self._board, None
        self.board._held.release(board, self._drives)

    def _level(self, word: int) -> bool:
        return (word >> self._bit & 1 == 1) != self._inverted


@target_factory.reg_driver
@attr.s(eq=False)
class QuillmarUsbDigitalOutputDriver(_LineDriver, DigitalOutputProtocol):  # type: ignore[misc]
    """One output line; set(True) drives it high (low with invert)."""

    _drives = True

    @Driver.check_active  # type: ignore[misc]
    @step(args=["status"])  # type: ignore[misc]
    def set(self, status: bool) -> None:
        # One packet that changes this line only, whatever the other
        # drivers of the board do meanwhile.
        bit = 1 << self._bit
        self._board.update_outputs(bit, bit if bool(status) != self._inverted else 0)

    @Driver.check_active  # type: ignore[misc]
    @step(result=True)  # type: ignore[misc]
    def get(self) -> bool:
        return self._level(self._board.output)


@target_factory.reg_driver
@attr.s(eq=False)
class QuillmarUsbDigitalInputDriver(_LineDriver):
    """One input line; get() is True when it is high (low with invert)."""

    @Driver.check_active  # type: ignore[misc]
    @step(result=True)  # type: ignore[misc]
    def get(self) -> bool:
        return self._level(self._board.input)

    @Driver.check_active  # type: ignore[misc]
    @step(args=["status", "timeout"])  # type: ignore[misc]
    def wait_for(self, status: bool, timeout: float = 10.0) -> None:
        """Returns once the line reads `status`; TimeoutError after
        `timeout` seconds (None: no limit). Each read is one request to
        the board."""
        if timeout is not None and (isinstance(timeout, bool) or not timeout >= 0):
            raise ValueError(f"timeout must be a number of seconds, 0 or more, or None, not {timeout!r}")
        limit = timeout
        deadline = time.monotonic() + (limit if limit is not None else float("inf"))
        while self._level(self._board.input) != bool(status):
            if time.monotonic() >= deadline:
                raise TimeoutError(f"input line {self.line} not {bool(status)} after {limit} s")
