"""Bench files: boards and lines by the names a bench file gives them.

The file is read by libqmusb (qmusb-bench(5)); this module only names what
the library found. Levels are logical: an active-low line at True is low on
the wire.
"""

from __future__ import annotations

import ctypes
import os
import threading
import time
from collections.abc import Callable, Iterator, Mapping
from types import TracebackType
from typing import Literal

from . import _args
from ._board import Board, adopt, raise_for
from ._errors import Error, InvalidArgument, LineTimeout, ObserveOnly, UnknownName
from ._library import BenchAddress, BenchLine
from ._native import lib

_DRIVE = 1
_OBSERVE = 0
_OUTPUT = 1


def _text(value: bytes | None) -> str:
    return (value or b"").decode("utf-8", "surrogateescape")


class NamedState(Mapping[str, bool]):
    """One status packet of a bench board, by line name: ``state.READY``,
    ``state["READY"]``, ``dict(state)``; the words as Board.read() gives
    them in ``input``, ``output``, ``enable``, ``id`` and ``time_ns``."""

    input: int
    output: int
    enable: int
    id: int
    time_ns: int
    _levels: dict[str, bool]

    def __init__(self, levels: dict[str, bool], input: int, output: int, enable: int, id: int, time_ns: int) -> None:  # noqa: A002
        self.__dict__.update(
            _levels=levels, input=input, output=output, enable=enable, id=id, time_ns=time_ns
        )

    def __getattr__(self, name: str) -> bool:
        if name.startswith("__"):
            raise AttributeError(name)
        try:
            return self._levels[name]
        except KeyError:
            raise UnknownName(f"no line {name!r} in this state; it has {', '.join(self._levels)}") from None

    def __getitem__(self, name: str) -> bool:
        return self.__getattr__(name)

    def __iter__(self) -> Iterator[str]:
        return iter(self._levels)

    def __len__(self) -> int:
        return len(self._levels)

    def __repr__(self) -> str:
        named = " ".join(f"{name}={int(level)}" for name, level in self._levels.items())
        return (
            f"<NamedState {named} input=0x{self.input:04X} output=0x{self.output:04X} "
            f"enable=0x{self.enable:04X} id={self.id}>"
        )


class Line:
    """One named line of a bench board: ``bench.dut.READY``."""

    def __init__(self, board: "BenchBoard", name: str, port: Literal["output", "input"], line: int,
                 active_low: bool) -> None:
        self.board = board
        """The bench board it belongs to."""
        self.name = name
        """Its name in the file."""
        self.port: Literal["output", "input"] = port
        """``"output"`` or ``"input"``."""
        self.line = line
        """Its bit number, 0 to 15."""
        self.active_low = active_low
        """True when its logical 1 is low on the wire."""

    def __repr__(self) -> str:
        low = ", active low" if self.active_low else ""
        return f"<quillmarusb.Line {self.board.name}.{self.name}: {self.port} {self.line}{low}>"

    def level_in(self, input: int, output: int) -> bool:  # noqa: A002
        """Its logical level in a board's words."""
        word = output if self.port == "output" else input
        return bool(word >> self.line & 1) != self.active_low

    def read(self) -> bool:
        """Its logical level now (one status packet)."""
        return self.board.read()[self.name]

    @property
    def level(self) -> bool:
        """Its logical level now; assigning sets an output line."""
        return self.read()

    @level.setter
    def level(self, value: bool) -> None:
        self.set(value)

    def set(self, level: bool) -> None:
        """Sets an output line to a logical level; the other lines stay."""
        self.board.set(**{self.name: level})

    def wait(self, level: bool, timeout: float | None = None) -> NamedState:
        """Waits until the line is at `level` and returns the state read
        then.

        `timeout` in seconds (None: without limit). Raises LineTimeout
        (an Error and a TimeoutError) naming the line when it runs out, so
        a test that does not look at the result still fails.
        """
        if not isinstance(level, (bool, int)) or level not in (0, 1):
            raise InvalidArgument(f"{self.board.name}.{self.name} can be waited for at True or False, not {level!r}")
        limit = _args.seconds(timeout, "timeout")
        deadline = None if limit is None else time.monotonic() + limit
        state = self.board.read()
        if state[self.name] == bool(level):
            return state
        if self.port == "output":
            # Only a driver changes an output: poll, at the board's pace.
            while deadline is None or time.monotonic() < deadline:
                time.sleep(0.005)
                state = self.board.read()
                if state[self.name] == bool(level):
                    return state
        else:
            board = self.board.board
            with board.events(1 << self.line, "both") as stream:
                # Again once the watch runs: a change before its first poll
                # makes no edge.
                state = self.board.read()
                while state[self.name] != bool(level):
                    left = None if deadline is None else deadline - time.monotonic()
                    if left is not None and left <= 0:
                        break
                    for event in stream.read(left):
                        if self.level_in(event.input, 0) == bool(level):
                            return self.board.read()
                    state = self.board.read()
                else:
                    return state
        raise LineTimeout(
            f"{self.board.name}.{self.name} did not reach {int(bool(level))} within {limit} s "
            f"(it is {int(state[self.name])})",
            board=self.board.board.number if self.board.is_open else None,
        )


class BenchBoard:
    """One board of a bench, by name: its lines are attributes
    (``bench.dut.POWER = True``, ``bench.dut.READY.wait(True, timeout=1.0)``).

    Opened at first use, to drive it (``observe=True`` of quillmarusb.bench
    only looks), and closed with its Bench. A driven board starts with its
    named outputs at their safe levels (logical 0 where the file gives
    none), every output enabled, the other lines at 0.
    """

    name: str
    lines: dict[str, Line]
    _bench: "Bench"
    _board: Board | None
    _lock: threading.Lock

    def __init__(self, bench: "Bench", name: str) -> None:
        object.__setattr__(self, "name", name)
        object.__setattr__(self, "_bench", bench)
        object.__setattr__(self, "_board", None)
        object.__setattr__(self, "_lock", threading.Lock())
        count = raise_for(lib().qmusb_bench_line_count(bench._handle, name.encode()))
        lines: dict[str, Line] = {}
        for index in range(count):
            found = BenchLine()
            raise_for(lib().qmusb_bench_line_at(bench._handle, name.encode(), index, ctypes.byref(found)))
            line_name = _text(found.name)
            lines[line_name] = Line(
                self, line_name, "output" if found.port == _OUTPUT else "input", found.line, bool(found.active_low)
            )
        object.__setattr__(self, "lines", lines)

    def __repr__(self) -> str:
        return f"<quillmarusb.BenchBoard {self.name} of {self._bench.path}>"

    def __getattr__(self, name: str) -> Line:
        if name.startswith("_"):
            raise AttributeError(name)
        try:
            return self.lines[name]
        except KeyError:
            raise UnknownName(
                f"bench board {self.name} has no line {name!r}; its lines are {', '.join(self.lines) or 'none'}"
            ) from None

    def __setattr__(self, name: str, value: bool) -> None:
        if name not in self.lines:
            self.__getattr__(name)  # the error listing the lines
        self.set(**{name: value})

    def __dir__(self) -> list[str]:
        return sorted(set(super().__dir__()) | set(self.lines))

    @property
    def outputs(self) -> tuple[str, ...]:
        """The names of its output lines, in the file's order."""
        return tuple(n for n, line in self.lines.items() if line.port == "output")

    @property
    def inputs(self) -> tuple[str, ...]:
        """The names of its input lines, in the file's order."""
        return tuple(n for n, line in self.lines.items() if line.port == "input")

    @property
    def address(self) -> tuple[int | None, int | None, str | None]:
        """Where the file says it is: (number, ID, host), None where it says nothing."""
        found = BenchAddress()
        raise_for(lib().qmusb_bench_board_address(self._bench._handle, self.name.encode(), ctypes.byref(found)))
        return (
            found.number if found.number >= 0 else None,
            found.id if found.id >= 0 else None,
            _text(found.host) if found.host else None,
        )

    @property
    def safe(self) -> tuple[int, int]:
        """The (output, enable) words its outputs take when let go."""
        output = ctypes.c_uint16()
        enable = ctypes.c_uint16()
        raise_for(lib().qmusb_bench_safe(self._bench._handle, self.name.encode(), ctypes.byref(output),
                                         ctypes.byref(enable)))
        return output.value, enable.value

    @property
    def start_word(self) -> int:
        """The output word a driven open starts with: each named output at
        its safe level, logical 0 where the file gives it none, the other
        lines at 0."""
        outputs = self.outputs
        count = len(outputs)
        names = (ctypes.c_char_p * count)(*(n.encode() for n in outputs))
        zeros = (ctypes.c_int * count)()
        mask = ctypes.c_uint16()
        bits = ctypes.c_uint16()
        raise_for(lib().qmusb_bench_output_bits(self._bench._handle, self.name.encode(), names, zeros, count,
                                                ctypes.byref(mask), ctypes.byref(bits)))
        output, enable = self.safe
        return (bits.value & ~enable | output & enable) & mask.value

    @property
    def is_open(self) -> bool:
        """True while the board is open."""
        return self._board is not None and not self._board.closed

    @property
    def board(self) -> Board:
        """The open Board (opened now when it is not)."""
        with self._lock:
            if self._board is None or self._board.closed:
                object.__setattr__(self, "_board", self._bench._open(self.name))
            assert self._board is not None
            return self._board

    def read(self) -> NamedState:
        """Every named line's logical level, from one status packet."""
        state = self.board.read()
        levels = {name: line.level_in(state.input, state.output) for name, line in self.lines.items()}
        return NamedState(levels, state.input, state.output, state.enable, state.id, state.time_ns)

    def set(self, **levels: bool) -> None:
        """Sets named outputs to logical levels in one command packet:
        ``bench.dut.set(POWER=True, RESET=False)``; the other lines stay."""
        if not levels:
            return
        for name, level in levels.items():
            if not isinstance(level, (bool, int)) or level not in (0, 1):
                raise InvalidArgument(f"{self.name}.{name} can be set to True or False, not {level!r}")
        board = self.board
        if board.observe:
            raise ObserveOnly(f"bench board {self.name} is observed only: it cannot be set", board=board.number)
        count = len(levels)
        names = (ctypes.c_char_p * count)(*(n.encode() for n in levels))
        values = (ctypes.c_int * count)(*(int(v) for v in levels.values()))
        mask = ctypes.c_uint16()
        bits = ctypes.c_uint16()
        raise_for(lib().qmusb_bench_output_bits(self._bench._handle, self.name.encode(), names, values, count,
                                                ctypes.byref(mask), ctypes.byref(bits)))
        board.update_outputs(mask.value, bits.value)

    def close(self) -> None:
        """Closes the board when it is open; it opens again at next use."""
        with self._lock:
            if self._board is not None:
                self._bench._let_go(self.name, self._board)
                object.__setattr__(self, "_board", None)


class Bench:
    """A loaded bench file, from quillmarusb.bench(): its boards are
    attributes (``bench.dut``) and items (``bench["dut"]``)."""

    path: str
    boards: dict[str, BenchBoard]
    observe: bool
    _handle: ctypes.c_void_p
    _numbers: dict[str, int]
    _lend: Callable[[str], Board] | None
    _give_back: Callable[[str, Board], None] | None

    def __init__(self, path: str | os.PathLike[str], *, observe: bool = False,
                 numbers: Mapping[str, int] | None = None, lend: Callable[[str], Board] | None = None,
                 give_back: Callable[[str, Board], None] | None = None) -> None:
        # `numbers` opens boards at the numbers a simulator serves them at;
        # `lend` and `give_back` take and return boards someone else holds
        # (the pytest plugin's claims for a run).
        self._lend = lend
        self._give_back = give_back
        handle = ctypes.c_void_p()
        raise_for(lib().qmusb_bench_load(os.fsencode(path), ctypes.byref(handle)))
        self._handle = handle
        self.path = os.fspath(path)
        self.observe = observe
        self.boards = {}
        try:
            count = raise_for(lib().qmusb_bench_board_count(handle))
            for index in range(count):
                name = _text(lib().qmusb_bench_board_name(handle, index))
                self.boards[name] = BenchBoard(self, name)
            self._numbers = dict(numbers or {})
            for name in self._numbers:
                self[name]
        except BaseException:
            self.close()
            raise

    def __repr__(self) -> str:
        return f"<quillmarusb.Bench {self.path}: {', '.join(self.boards)}>"

    def __getattr__(self, name: str) -> BenchBoard:
        if name.startswith("_"):
            raise AttributeError(name)
        return self[name]

    def __getitem__(self, name: str) -> BenchBoard:
        try:
            return self.boards[name]
        except KeyError:
            raise UnknownName(
                f"{self.path} has no board {name!r}; its boards are {', '.join(self.boards) or 'none'}"
            ) from None

    def __dir__(self) -> list[str]:
        return sorted(set(super().__dir__()) | set(self.boards))

    def __iter__(self) -> Iterator[BenchBoard]:
        return iter(self.boards.values())

    def _open(self, name: str) -> Board:
        if self._lend is not None:
            return self._lend(name)
        flags = _OBSERVE if self.observe else _DRIVE
        handle = ctypes.c_void_p()
        by_number = name in self._numbers
        try:
            if by_number:
                raise_for(lib().qmusb_open(self._numbers[name], flags, ctypes.byref(handle)), self._numbers[name])
            else:
                # The library's open already starts at the start word.
                raise_for(lib().qmusb_bench_open(self._handle, name.encode(), flags, ctypes.byref(handle)))
        except Error as error:
            raise _naming(error, name) from None
        board = adopt(handle, self.observe)
        if by_number and not self.observe:
            try:
                board.write(self.boards[name].start_word, 0xFFFF)
            except BaseException:
                board.close()
                raise
        return board

    def _let_go(self, name: str, board: Board) -> None:
        if self._give_back is not None:
            self._give_back(name, board)
        else:
            board.close()

    def close(self) -> None:
        """Closes every board opened through the bench and frees it."""
        for board in self.boards.values():
            board.close()
        if self._handle:
            lib().qmusb_bench_free(self._handle)
            self._handle = ctypes.c_void_p()

    def __enter__(self) -> "Bench":
        return self

    def __exit__(self, kind: type[BaseException] | None, value: BaseException | None,
                 traceback: TracebackType | None) -> None:
        self.close()

    def __del__(self) -> None:
        # A Bench never closed frees its file at collection; its boards are
        # Boards of their own, closed at the end of the process.
        handle = getattr(self, "_handle", None)
        if handle:
            self._handle = ctypes.c_void_p()
            lib().qmusb_bench_free(handle)


def _naming(error: Error, board: str) -> Error:
    # The bench board's name leads, so a test's failure says which board
    # of the file did not answer.
    text = str(error)
    if text.startswith(f"bench board {board}"):
        return error
    named = type(error).__new__(type(error))
    Error.__init__(named, f"bench board {board}: {text}", board=error.board, directory=error.directory,
                   code=error.code, errno_value=getattr(error, "errno", None))
    return named


def bench(path: str | os.PathLike[str], *, observe: bool = False) -> Bench:
    """Loads a bench file (qmusb-bench(5)) through libqmusb.

    Raises BenchError (an Error and a ValueError) naming FILE:LINE:COLUMN
    and what is wrong when the file cannot be read, is not TOML or breaks a
    rule; nothing is opened then. Its boards open at first use, to drive
    them (all with ``observe=True``: looked at only); a board that does
    not answer, or answers with another ID, raises BoardNotFound naming it.
    """
    return Bench(path, observe=observe)
