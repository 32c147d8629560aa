"""Boards: finding them, opening one, and the Board that holds it."""

from __future__ import annotations

import atexit
import contextlib
import ctypes
import errno
import functools
import os
import threading
import time
import warnings
from collections.abc import Iterator
from dataclasses import dataclass
from types import TracebackType
from typing import TYPE_CHECKING, Any, Callable, NamedTuple, TypeVar, cast

from . import _args
from ._devices import device_directory
from ._errors import (
    BY_CODE,
    BoardBusy,
    BoardClosed,
    BoardGone,
    BoardNotFound,
    DirectoryError,
    Error,
    InvalidArgument,
    LibraryError,
    NoAnswer,
    ProtocolError,
)
from ._library import Claim
from ._library import State as _State
from ._native import lib

if TYPE_CHECKING:
    from ._events import AsyncEvents, Event, EventStream

_DRIVE = 1
_OBSERVE = 0
_TEXT_BUFFER = 256

# Numbers this process drives, so a second drive open is refused before
# two Boards fight over one board's outputs.
_registry_lock = threading.Lock()
_driven: dict[int, "Board"] = {}
_opening: set[int] = set()
_open_boards: "set[Board]" = set()
_OPEN_KEY = object()
_Method = TypeVar("_Method", bound=Callable[..., Any])
# Failures after which a Board stays failed until it is closed.
_LASTING = (BoardGone, NoAnswer, ProtocolError)


def raise_for(code: int, board: int | None = None) -> int:
    """`code` when it is not negative; otherwise the library's failure, with
    its message (read first: any other call could replace it), as the
    Error subclass of its code."""
    if code >= 0:
        return code
    library = lib()
    message = (library.qmusb_last_error_message() or b"").decode("utf-8", "replace")
    if not message:
        message = (library.qmusb_strerror(code) or b"").decode("utf-8", "replace")
        if board is not None:
            message = f"board {board}: {message}"
    directory = _library_directory()
    if directory is not None and directory not in message:
        message += f" (device directory {directory})"
    kind = BY_CODE.get(code, LibraryError)
    if kind is DirectoryError and directory is not None and not os.path.lexists(directory):
        raise DirectoryError(message, board=board, directory=directory, code=code, errno_value=errno.ENOENT)
    raise kind(message, board=board, directory=directory, code=code)


def _library_directory() -> str | None:
    try:
        return os.fsdecode(device_directory())
    except OSError:
        return None


class State(NamedTuple):
    """One status packet's view of a board, from Board.read()."""

    input: int
    """The input word, one bit per line."""
    output: int
    """The output word as the board holds it."""
    enable: int
    """The output-enable word as the board holds it (a 1 drives that line)."""
    id: int
    """The board ID byte."""
    time_ns: int
    """time.monotonic_ns() when the answer arrived."""


def _deprecated(old: str, new: str) -> None:
    # stacklevel 3: the line of the caller that used the old name.
    warnings.warn(f"{old} is the 1.0 name, deprecated: use {new}", DeprecationWarning, stacklevel=3)


@dataclass(frozen=True)
class BoardInfo:
    """What boards() reports of one board."""

    number: int
    """The board number."""
    id: int
    """The board ID byte, 0 to 255."""
    vendor: str
    """The vendor string descriptor."""
    product: str
    """The product string descriptor."""

    @property
    def slot(self) -> int:
        """Deprecated: the 1.0 name of `number`, which it returns."""
        _deprecated("BoardInfo.slot", "BoardInfo.number")
        return self.number


def _present() -> list[int]:
    numbers = (ctypes.c_int * 64)()
    count = raise_for(lib().qmusb_list(numbers, len(numbers)))
    if count > len(numbers):
        numbers = (ctypes.c_int * count)()
        count = min(count, raise_for(lib().qmusb_list(numbers, count)))
    return list(numbers[:count])


def boards() -> list[BoardInfo]:
    """The boards present that answer, with their ID, vendor and product.

    Each is opened to observe: nothing is sent that changes it, so a board
    another program drives keeps its outputs. Boards that cannot be asked
    (gone meanwhile, refusing, not answering) are left out.
    """
    found: list[BoardInfo] = []
    for number in _present():
        try:
            with open(number, observe=True) as board:
                found.append(BoardInfo(number, board.id, board.vendor, board.product))
        except Error:
            continue
    return found


def find() -> int:
    """Deprecated: the 1.0 count of the boards present that answer, without
    changing any of them; len(boards()) says the same."""
    _deprecated("find()", "len(boards())")
    count = 0
    for number in _present():
        try:
            open(number, observe=True).close()
        except Error:
            continue
        count += 1
    return count


def _claim(wait: object, lease: object, keep: object, safe: object) -> Claim:
    claim = Claim()
    lib().qmusb_claim_init(ctypes.byref(claim))
    waited = _args.seconds(wait, "wait")
    if waited is not None:
        claim.wait_ms = min(int(round(waited * 1000)), 0xFFFFFFFF)
    # The least lease is two paces of the default 5 ms.
    lease_ms = _args.claim_time(lease, "lease", 0.01)
    if lease_ms is not None:
        claim.lease_ms = lease_ms
    keep_ms = _args.claim_time(keep, "keep", 0.0)
    if keep_ms is not None:
        claim.keep_ms = keep_ms
    words = _args.safe_word(safe)
    if words is not None:
        claim.safe_output, claim.safe_enable = words
    return claim


def open(  # noqa: A001
    number: int | None = None,
    *,
    id: int | None = None,  # noqa: A002
    observe: bool = False,
    wait: float | None = None,
    lease: float | None = None,
    keep: float | None = None,
    safe: int | tuple[int, int] | None = None,
) -> "Board":
    """Opens a board and returns the Board that holds it.

    `number` picks the board by number; `id` by its board ID (every board
    present is looked at, in observe mode, and exactly one must answer with
    it); with neither, the board with the lowest number present.

    By default the board is driven: all 16 outputs are enabled at 0 now,
    and disabled and set to 0 again at close() (and at the end of the
    process), so outputs hold only while the Board is open. With
    ``observe=True`` it is only looked at: nothing sent changes it, writes
    raise ObserveOnly, and closing sends nothing.

    A driven board is claimed: one driver per board. `wait` is how many
    seconds to wait while another driver holds it (default: none, refused at
    once); `lease` the seconds after which the board's server lets go when
    this process sends nothing (stopped, hung, behind a silent link; 0.01 s
    to a day, default 5 s; an idle Board renews it on its own); `keep` how
    long the written word stays after close (at most a day, default 0);
    `safe` the word the server writes when the claim ends: an output word
    (every line then driven at it) or an (output, enable) pair (default 0,
    all lines disabled). Programs on QuillmarUsb never claim, and are never
    refused.

    Raises InvalidArgument (a ValueError) for a bad number, ID or claim
    value, BoardBusy when this process already drives that board,
    BoardClaimed (a BoardBusy) when another driver holds it, naming it,
    BoardNotFound (also when
    no board has the ID, AmbiguousId when several do), DirectoryError,
    BoardRefused, BoardGone, NoAnswer, ProtocolError or LibraryError for
    what the library met (qmusb_open() in qmusb.h), each naming the board,
    the device directory and the reason.
    """
    if number is not None and id is not None:
        raise InvalidArgument("give a board number or an ID, not both")
    flags = _OBSERVE if observe else _DRIVE
    claim = _claim(wait, lease, keep, safe)
    handle = ctypes.c_void_p()
    if id is not None:
        ident = _args.board_id(id)
        raise_for(lib().qmusb_open_id_claim(ident, flags, ctypes.byref(claim), ctypes.byref(handle)))
    else:
        if number is None:
            present = _present()
            if not present:
                directory = _library_directory()
                raise BoardNotFound(f"no board is present in {directory}", directory=directory, code=-2)
            number = present[0]
        n = _args.number(number)
        if not observe:
            with _registry_lock:
                if n in _driven:
                    raise _busy(_driven[n], n)
                if n in _opening:
                    raise BoardBusy(
                        f"board {n} is being opened by another thread of this process",
                        board=n,
                        directory=_library_directory(),
                    )
                # Another thread's open of it meanwhile is this process's own.
                _opening.add(n)
        try:
            raise_for(lib().qmusb_open_claim(n, flags, ctypes.byref(claim), ctypes.byref(handle)), n)
        finally:
            if not observe:
                with _registry_lock:
                    _opening.discard(n)
    return adopt(handle, observe)


def adopt(handle: ctypes.c_void_p, observe: bool) -> "Board":
    """The Board of a handle the library has just opened (by number, ID or
    bench name); the handle is closed when this process already drives
    that board."""
    actual = lib().qmusb_board_number(handle)
    with _registry_lock:
        if not observe and actual in _driven:
            lib().qmusb_close(handle)
            raise _busy(_driven[actual], actual)
        board = Board(handle, actual, observe, _OPEN_KEY)
        if not observe:
            _driven[actual] = board
        _open_boards.add(board)
    return board


def _busy(held: "Board", number: int) -> BoardBusy:
    # The Board that holds it may have failed: then closing it is the way on.
    directory = _library_directory()
    where = f"board {number} in {directory}" if directory else f"board {number}"
    failure = held._failure
    if failure is not None:
        return BoardBusy(
            f"{where} is already open in this process, and that Board has failed "
            f"({type(failure).__name__}: {failure}): close it, then open the board again",
            board=number,
            directory=directory,
        )
    return BoardBusy(
        f"{where} is already open in this process: use that Board or close it first",
        board=number,
        directory=directory,
    )


def _name_board(error: InvalidArgument, board: "Board") -> None:
    # A bad argument to a Board names the board and its device directory,
    # as every other Error of a Board does.
    if error.board is None:
        error.board = board._number
        error.directory = board._directory
        error._message = f"board {board._number}: {error._message}"


def _names_board(method: _Method) -> _Method:
    """The method's InvalidArgument names the Board's board."""

    @functools.wraps(method)
    def named(self: "Board", *args: Any, **kwargs: Any) -> Any:
        try:
            return method(self, *args, **kwargs)
        except InvalidArgument as error:
            _name_board(error, self)
            raise

    return cast(_Method, named)


class Lines:
    """The 16 lines of one port, by number: ``board.inputs[3]``,
    ``board.outputs[5] = True``.

    Reading a line reads the board once. Setting an output line changes
    that line alone (the others keep what this Board last wrote), under the
    Board's lock, so threads setting different lines never undo each other.
    """

    def __init__(self, board: "Board", port: str) -> None:
        self._board = board
        self._port = port

    def __len__(self) -> int:
        return 16

    def __getitem__(self, line: int) -> bool:
        try:
            n = _args.line(line)
        except InvalidArgument as error:
            _name_board(error, self._board)
            raise
        return bool(getattr(self._board.read(), self._port) >> n & 1)

    def __setitem__(self, line: int, value: bool) -> None:
        if self._port != "output":
            raise TypeError(f"{self._port} lines cannot be set")
        try:
            n = _args.line(line)
            if not isinstance(value, (bool, int)) or value not in (0, 1):
                raise InvalidArgument(f"line {n} can be set to True or False, not {value!r}")
        except InvalidArgument as error:
            _name_board(error, self._board)
            raise
        self._board.update_outputs(1 << n, int(value) << n)

    def __iter__(self) -> Iterator[bool]:
        word = getattr(self._board.read(), self._port)
        return iter([bool(word >> n & 1) for n in range(16)])

    def __repr__(self) -> str:
        return f"<quillmarusb.Lines {self._port} of board {self._board.number}>"


class Board:
    """One open board. Get it from quillmarusb.open().

    Use it as a context manager, or call close(). A Board may be used from
    several threads at once; requests to the board are spaced by the
    library's pace (5 ms), a lone read costs one round trip. Every failure
    raises an Error; once the board's connection has failed every later use
    raises the same kind of Error until the Board is closed and opened
    again. Once closed, every use raises BoardClosed.
    """

    def __init__(
        self, handle: ctypes.c_void_p | None = None, number: int = 0, observe: bool = False, _key: object = None
    ) -> None:
        if _key is not _OPEN_KEY:
            raise TypeError("use quillmarusb.open() to get a Board")
        self._handle = handle or ctypes.c_void_p()
        self._number = number
        self._directory = _library_directory() if handle else None
        self._failure: Error | None = None  # a failure it stays in
        self._observe = observe
        self._state = threading.Condition()
        self._closed = False  # refuses new calls
        self._released = False  # the library's handle is freed
        self._users = 0
        self._write_lock = threading.Lock()
        # What this Board last wrote: the library's drive open enables all
        # outputs at 0.
        self._output = 0
        self._enable = 0 if observe else 0xFFFF
        self._stream: EventStream | None = None
        self.inputs = Lines(self, "input")
        """The input lines by number: ``board.inputs[3]``."""
        self.outputs = Lines(self, "output")
        """The output lines by number: ``board.outputs[5] = True``."""

    def __repr__(self) -> str:
        mode = " observed" if self._observe else ""
        return f"<quillmarusb.Board {self._number}{mode}{' closed' if self._closed else ''}>"

    def __enter__(self) -> "Board":
        with self._use():
            return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    @contextlib.contextmanager
    def _use(self) -> Iterator[ctypes.c_void_p]:
        # Counts the calls in progress, so close() frees the handle only
        # after the last one has left the library.
        with self._state:
            if self._closed:
                raise BoardClosed(f"board {self._number} is closed", board=self._number, directory=self._directory)
            self._users += 1
        try:
            yield self._handle
        finally:
            with self._state:
                self._users -= 1
                if self._users == 0:
                    self._state.notify_all()

    def _check(self, code: int) -> int:
        try:
            return raise_for(code, self._number)
        except _LASTING as error:
            self._failure = error
            raise

    @property
    def number(self) -> int:
        """The board number."""
        return self._number

    @property
    def slot(self) -> int:
        """Deprecated: the 1.0 name of `number`, which it returns."""
        _deprecated("Board.slot", "Board.number")
        return self._number

    @property
    def observe(self) -> bool:
        """True for a board opened to observe only."""
        return self._observe

    @property
    def closed(self) -> bool:
        """True once the board has been closed."""
        return self._closed

    def read(self) -> State:
        """Reads input, output, output enable and ID from one status packet."""
        state = _State()
        with self._use() as handle:
            self._check(lib().qmusb_read(handle, ctypes.byref(state)))
        return State(state.input, state.output, state.enable, state.id, state.time_ns)

    @property
    def id(self) -> int:
        """The board ID byte, 0 to 255."""
        return self.read().id

    @property
    def input(self) -> int:
        """The input port, one bit per line."""
        return self.read().input

    @property
    def output(self) -> int:
        """The output word as the board reports it; assigning writes it
        (the output-enable word stays)."""
        return self.read().output

    @output.setter
    @_names_board
    def output(self, word: int) -> None:
        self.update_outputs(0xFFFF, _args.word(word, "output word"))

    @property
    def output_enable(self) -> int:
        """The output-enable word as the board reports it (a 1 drives that
        output line); assigning writes it (the output word stays)."""
        return self.read().enable

    @output_enable.setter
    @_names_board
    def output_enable(self, word: int) -> None:
        value = _args.word(word, "output-enable word")
        with self._use() as handle, self._write_lock:
            self._check(lib().qmusb_write(handle, self._output, value))
            self._enable = value

    @_names_board
    def write(self, output: int, enable: int) -> None:
        """Writes the output word and the output-enable word in one packet."""
        out = _args.word(output, "output word")
        en = _args.word(enable, "output-enable word")
        with self._use() as handle, self._write_lock:
            self._check(lib().qmusb_write(handle, out, en))
            self._output, self._enable = out, en

    @_names_board
    def update_outputs(self, mask: int, values: int) -> None:
        """Sets the output lines under `mask` to the bits of `values`; the
        other lines keep what this Board last wrote, in one packet, under
        the Board's lock (no read-modify-write race between threads)."""
        m = _args.word(mask, "mask")
        v = _args.word(values, "values")
        with self._use() as handle, self._write_lock:
            self._check(lib().qmusb_update_outputs(handle, m, v))
            self._output = (self._output & ~m | v & m) & 0xFFFF

    def _string(self, index: int) -> str:
        buffer = ctypes.create_string_buffer(_TEXT_BUFFER)
        with self._use() as handle:
            self._check(lib().qmusb_get_string(handle, index, 0, buffer, len(buffer)))
        return buffer.value.decode("utf-8", "replace")

    @property
    def vendor(self) -> str:
        """The vendor string descriptor."""
        return self._string(1)

    @property
    def product(self) -> str:
        """The product string descriptor."""
        return self._string(2)

    @property
    def languages(self) -> tuple[int, ...]:
        """The language IDs the board lists (string descriptor 0)."""
        ids = (ctypes.c_uint16 * 127)()
        with self._use() as handle:
            count = self._check(lib().qmusb_get_languages(handle, ids, len(ids)))
        return tuple(ids[: min(count, len(ids))])

    @property
    def version(self) -> str:
        """Deprecated: the 1.0 text of string descriptor 0, the low byte of
        the board's first language ID as one character ("" when it lists
        none); `languages` gives the IDs themselves."""
        _deprecated("Board.version", "Board.languages")
        languages = self.languages
        return chr(languages[0] & 0xFF) if languages else ""

    def close(self) -> None:
        """Closes the board; closing a closed board does nothing.

        A driven board gets output-enable 0 and output 0 first. A board
        whose connection has failed cannot be sent that: its server
        disables the outputs when the connection closes (unless it runs
        with --keep-outputs), and close() raises nothing. A wait or event
        stream of another thread ends with BoardClosed.
        """
        with self._state:
            if self._released:
                return
            self._closed = True
            while self._users:
                self._state.wait()
            self._released = True
            stream = self._stream
        if stream is not None:
            stream._ended()
        # Freed whatever the result. A board that failed cannot be told to
        # disable its outputs; its server does so as the connection closes.
        lib().qmusb_close(self._handle)
        with _registry_lock:
            if _driven.get(self._number) is self:
                del _driven[self._number]
            _open_boards.discard(self)

    # Events: see _events.py.

    @_names_board
    def events(
        self,
        mask: int = 0xFFFF,
        edges: str = "both",
        debounce: float = 0.0,
        timeout: float | None = None,
    ) -> "EventStream":
        """Starts watching input lines and returns the EventStream of their
        edges: iterate over it for Event objects, use it in ``with`` (or
        call close()) to stop the watch. `edges` is "rising", "falling" or
        "both"; a change must hold for `debounce` seconds (up to 4294) to count;
        iteration ends when no event came for `timeout` seconds (None: it
        waits without limit; Ctrl+C ends it).
        """
        from ._events import EventStream

        return EventStream(self, mask, edges, debounce, timeout)

    def fileno(self) -> int:
        """The descriptor of the running event stream, readable while
        events wait (for select, poll, selectors, GUI loops)."""
        stream = self._stream
        if stream is None:
            raise LibraryError(f"board {self._number}: no event stream runs (call events() first)",
                               board=self._number, code=-12)
        return stream.fileno()

    @_names_board
    def aevents(self, mask: int = 0xFFFF, edges: str = "both", debounce: float = 0.0) -> "AsyncEvents":
        """``async for event in board.aevents(...)``: the edges of the lines
        under `mask`, through the running loop's reader on the event
        descriptor (no thread of the package). Leaving the loop, or
        cancelling the task, stops the watch at once (see AsyncEvents)."""
        from ._events import AsyncEvents

        return AsyncEvents(self, mask, edges, debounce)

    async def wait_for(
        self, mask: int = 0xFFFF, edges: str = "rising", timeout: float | None = None, debounce: float = 0.0
    ) -> "Event | None":
        """Waits, in the running asyncio loop, for the next edge of a line
        under `mask`; returns its Event, or None when `timeout` seconds pass
        first. Cancelling it stops the watch at once: no thread is left and
        the board is not watched any more."""
        from ._events import wait_for

        return await wait_for(self, mask, edges, timeout, debounce)

    @_names_board
    def wait_for_input(self, mask: int, timeout: float | None = None) -> int | None:
        """Waits until an input line under `mask` is 1.

        Returns the input lines under the mask that were 1, or None when
        `timeout` seconds passed first. With None it waits without limit
        (Ctrl+C ends it); with 0 it looks at the inputs once. The board's
        watch runs only while it waits.

        Raises InvalidArgument for a mask outside 1 to 0xFFFF or a bad
        time-out, BoardBusy when another thread waits for this board's
        events, BoardClosed when the board is or gets closed.
        """
        lines = _args.mask(mask)
        limit = _args.seconds(timeout, "timeout")
        if limit == 0:
            return (self.read().input & lines) or None
        deadline = None if limit is None else time.monotonic() + limit
        now = self.read().input & lines
        if now:
            return now
        with self.events(lines, "rising") as stream:
            # Again once the watch runs: a line that rose before its first
            # poll makes no edge.
            now = self.read().input & lines
            if now:
                return now
            while True:
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    return None
                for event in stream.read(left):
                    if event.input & lines:
                        return event.input & lines

    @_names_board
    def watch(self, mask: int = 0xFFFF, interval: float | None = None) -> Iterator[tuple[float, int]]:
        """Yields (time, word) for the inputs now and at every change.

        `word` is the input port with the lines outside `mask` cleared, and
        `time` the time.monotonic() at which the answer arrived. The inputs
        are read every `interval` seconds, or at the library's pace when it
        is None. For edges with a time bracket and no missed change, use
        events().
        """
        lines = _args.mask(mask)
        pause = _args.seconds(interval, "interval")
        with self._use():
            pass  # a closed board fails here, not at the first next()
        return self._watch(lines, pause)

    def _watch(self, mask: int, pause: float | None) -> Iterator[tuple[float, int]]:
        last: int | None = None
        while True:
            state = self.read()
            word = state.input & mask
            if word != last:
                last = word
                yield state.time_ns / 1e9, word
            if pause:
                time.sleep(max(0.0, state.time_ns / 1e9 + pause - time.monotonic()))

    def _forget(self) -> None:
        # In a child after fork(): the parent's handle is not ours; the
        # library frees the child's copy only.
        self._state = threading.Condition()
        self._closed = True
        self._released = True
        self._users = 0
        self._stream = None


def _after_fork_in_child() -> None:
    global _registry_lock
    _registry_lock = threading.Lock()
    for board in list(_open_boards):
        board._forget()
    _open_boards.clear()
    _driven.clear()
    _opening.clear()


def _close_all() -> None:
    # An unhandled Ctrl+C ends Python after its own clean-up; a driven
    # board must still get its outputs disabled.
    for board in list(_open_boards):
        try:
            board.close()
        except Error:
            pass


os.register_at_fork(after_in_child=_after_fork_in_child)
atexit.register(_close_all)
