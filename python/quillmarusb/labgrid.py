"""labgrid resource and drivers for Quillmar-Usb boards.

Load it from an environment file's ``imports`` (``- quillmarusb.labgrid``);
then a target may hold:

``QuillmarUsbBoard``
    a board, by ``number`` or by board ``id``, on this host or, with
    ``host``, on another one reached through ``qmusb-remote`` (ssh socket
    forwarding; ``ssh_options`` such as ``["-F", "ssh_config"]`` are passed
    to it).
``QuillmarUsbDigitalOutputDriver``
    one output ``line`` (0 to 15), labgrid's DigitalOutputProtocol, with
    ``invert``.
``QuillmarUsbDigitalInputDriver``
    one input ``line`` with ``get()`` and ``wait_for(status, timeout)``.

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

from . import Board, boards, open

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
    if not isinstance(value, int) or isinstance(value, bool) or value not in _LINES:
        raise ValueError(f"line must be 0 to 15, not {value!r}")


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

    def __attrs_post_init__(self) -> None:
        super().__attrs_post_init__()
        if (self.number is None) == (self.id is None):
            raise ValueError("QuillmarUsbBoard needs a number or an id (one of them)")
        self._held = _Held(self)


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
                        self.driven = open(self.number)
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

    line: int = attr.ib(validator=_line)
    invert: bool = attr.ib(default=False, validator=attr.validators.instance_of(bool))

    _drives = False

    def on_activate(self) -> None:
        self._board = self.board._held.acquire(self._drives)

    def on_deactivate(self) -> None:
        board, self._board = self._board, None
        self.board._held.release(board, self._drives)

    def _level(self, word: int) -> bool:
        return bool(word >> self.line & 1) != self.invert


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
        bit = 1 << self.line
        self._board.update_outputs(bit, bit if bool(status) != self.invert else 0)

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
