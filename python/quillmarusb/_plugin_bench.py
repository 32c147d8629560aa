"""The pytest plugin's bench file (--qm-bench): the file's names for the
teardown check and the VCD, and the claims of its real boards (--qm-real)."""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path

from ._bench import Bench
from ._board import _DRIVE, Board, _claim, adopt, raise_for
from ._errors import Error
from ._library import Holder
from ._native import lib


# One wire of a VCD: its name, the word it is a bit of (0 input, 1 output,
# 2 output-enable), the bit, and whether its level is the bit's inverse.
Wire = tuple[str, int, int, bool]


def held_by_another(board: Board) -> bool:
    """True when another driver than this process holds the board's claim."""
    holder = Holder()
    with board._use() as handle:
        raise_for(lib().qmusb_claim_holder(handle, ctypes.byref(holder)), board.number)
    return bool(holder.held) and holder.pid != os.getpid()


def open_bench_board(file: "BenchFile", name: str, number: int | None = None, wait: float | None = None) -> Board:
    """The bench board `name` driven: where the file finds it, or at
    `number` (where a simulator serves it). The library's bench open checks
    the ID, claims it with the file's safe levels and starts it at them in
    one word, so no line passes through another level on the way (an
    active-low reset asserted)."""
    claim = _claim(wait, None, None, file.safe(name))
    handle = ctypes.c_void_p()
    if number is None:
        rc = lib().qmusb_bench_open_claim(file.bench._handle, name.encode(), _DRIVE, ctypes.byref(claim),
                                          ctypes.byref(handle))
    else:
        rc = lib().qmusb_bench_open_at(file.bench._handle, name.encode(), number, _DRIVE, ctypes.byref(claim),
                                       ctypes.byref(handle))
    raise_for(rc)
    return adopt(handle, False)


class BenchFile:
    """The bench file of a run, loaded once: a bad file is a usage error
    before any test runs."""

    def __init__(self, path: str) -> None:
        self.path = str(Path(path).resolve())
        self.bench = Bench(self.path, observe=True)
        self.names = list(self.bench.boards)

    def safe(self, name: str) -> tuple[int, int]:
        return self.bench[name].safe

    def start_word(self, name: str) -> int:
        return self.bench[name].start_word

    def outputs_text(self, name: str, output: int) -> str:
        """The named outputs' logical levels in an output word: "POWER=1 RESET=0"."""
        board = self.bench[name]
        return " ".join(f"{n}={int(board.lines[n].level_in(0, output))}" for n in board.outputs)

    def at_safe_levels(self, name: str, output: int, enable: int) -> bool:
        """True when the words are the file's safe ones: its safe lines at
        their levels and driven, every other line not driven."""
        safe_output, safe_enable = self.safe(name)
        return enable == safe_enable and output & enable == safe_output & safe_enable

    def wires(self, name: str) -> list[Wire]:
        """A board's named lines as VCD wires at their logical levels, in
        the file's order (outputs, then inputs), as qmusb record names them."""
        return [
            (line.name, 0 if line.port == "input" else 1, line.line, line.active_low)
            for line in self.bench[name].lines.values()
        ]


class Claims:
    """The file's real boards, each claimed with the file's safe levels as
    its safe word: for the whole run, or for each test (pytest-xdist
    workers, which take turns instead of sharing a board). Another holder
    is waited for up to `wait` seconds; then the tests that need the board
    fail naming it, as they do when the board does not answer or has
    another ID."""

    def __init__(self, file: BenchFile, wait: float, per_test: bool) -> None:
        self.file = file
        self.wait = wait
        self.per_test = per_test
        self._lock = threading.Lock()
        self._held: dict[str, Board] = {}
        self._failed: dict[str, str] = {}

    def take(self, name: str) -> Board:
        """The claimed board; raises Error with the reason it cannot be had."""
        with self._lock:
            if name in self._failed and not self.per_test:
                raise Error(self._failed[name])
            held = self._held.get(name)
            if held is not None and not held.closed:
                return held
            try:
                board = open_bench_board(self.file, name, wait=self.wait)
            except Error as error:
                text = str(error)
                text = text if text.startswith(f"bench board {name}") else f"bench board {name}: {text}"
                self._failed[name] = text
                raise Error(text) from None
            self._held[name] = board
            return board

    def give_back(self, name: str, board: Board) -> None:
        """After a test: the board back at its safe levels, and let go
        when claims last a test."""
        with self._lock:
            if self.per_test:
                self._held.pop(name, None)
                board.close()
                return
        if not board.closed:
            try:
                board.write(self.file.start_word(name), 0xFFFF)
            except Error:
                board.close()

    def held(self) -> dict[str, Board]:
        with self._lock:
            return {n: b for n, b in self._held.items() if not b.closed}

    def close(self) -> None:
        with self._lock:
            boards = list(self._held.values())
            self._held.clear()
        for board in boards:
            board.close()
