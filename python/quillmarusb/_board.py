"""Boards: counting them, opening one, and the Board that holds it."""

import atexit
import contextlib
import ctypes
import errno
import os
import threading
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from types import TracebackType

from . import _args
from ._devices import device_directory
from ._errors import BoardBusy, BoardClosed, BoardNotFound
from ._native import lib

# How long the caller's thread blocks at a time while a wait runs, so that
# Ctrl+C, a time-out or a close from another thread is noticed promptly.
_WAIT_SLICE = 0.1
# What the library's wait returns when it saw nothing or could not start.
_NO_STATUS = 0xFFFF
# The library writes up to 32 characters and a NUL.
_TEXT_BUFFER = 64

# Find, Open, Close and the probes of boards() go one at a time: Find probes
# a closed slot by opening and closing it, and an open of that slot on
# another thread in between would be closed again under its Board.
_registry_lock = threading.Lock()
_held: dict[int, "Board"] = {}
_OPEN_KEY = object()


@dataclass(frozen=True)
class BoardInfo:
    """What boards() reports of one board."""

    slot: int
    """The board number, 0 to 7."""
    id: int
    """The board ID byte, 0 to 255."""
    vendor: str
    """The vendor string descriptor."""
    product: str
    """The product string descriptor."""


def _text(function: Callable[[int, ctypes.Array[ctypes.c_char]], None], slot: int) -> str:
    # Zeroed: the library leaves the buffer as it was when it gets no text.
    buffer = ctypes.create_string_buffer(_TEXT_BUFFER)
    function(slot, buffer)
    # The library keeps the low 8 bits of each code unit: Latin-1 exactly.
    return buffer.value.decode("latin-1")


def find() -> int:
    """Counts the boards: slots this process holds open, and closed slots
    where a board answers.

    Probing a closed slot opens and closes it, and closing sets the board's
    output-enable word and output word to 0: a board that another program
    holds has its outputs disabled and cleared.
    """
    with _registry_lock:
        return int(lib.QuillmarUsb_Find())


def boards() -> list[BoardInfo]:
    """The boards that answer, with their ID, vendor and product.

    Boards this process holds open are read as they are. Every other slot
    is probed like find() does it: opening and closing it sets to 0 the
    output-enable word and the output word of a board that another program
    holds, so its outputs are disabled and cleared.
    """
    found: list[BoardInfo] = []
    with _registry_lock:
        for slot in _args.SLOTS:
            held = slot in _held
            if not held and lib.QuillmarUsb_OpenDevice(slot) != 1:
                continue
            try:
                found.append(
                    BoardInfo(
                        slot,
                        int(lib.QuillmarUsb_ReadInfo(slot)),
                        _text(lib.QuillmarUsb_GetVendor, slot),
                        _text(lib.QuillmarUsb_GetDevice, slot),
                    )
                )
            finally:
                if not held:
                    lib.QuillmarUsb_Close(slot)
    return found


def open(slot: int) -> "Board":  # noqa: A001 - quillmarusb.open, like gzip.open
    """Opens board `slot` (0 to 7) and returns the Board that holds it.

    Opening resets the board: the library writes the output-enable word
    0xFFFF and then the output word 0, so every output line is driven low,
    and disarms its input interrupt. Use the Board as a context manager, or
    call close(), to release it.

    Raises ValueError for a number outside 0 to 7, BoardBusy when this
    process already holds the slot, and BoardNotFound when no board answers.
    """
    number = _args.slot(slot)
    with _registry_lock:
        if number in _held:
            raise BoardBusy(number)
        if lib.QuillmarUsb_Open(number) != 1:
            raise BoardNotFound(number, device_directory())
        board = Board(number, _OPEN_KEY)
        _held[number] = board
        return board


class Board:
    """One open board. Get it from quillmarusb.open(slot).

    Every read and write is one request to the board followed by the
    library's 5 ms pause. A Board may be used from several threads at once;
    one thread at a time may wait for its inputs. Once closed, every use
    raises BoardClosed and nothing reaches the library.

    Closing, like the end of the process, makes the library write the
    output-enable word 0 and the output word 0: outputs hold only while the
    board is open.
    """

    def __init__(self, slot: int, _key: object = None) -> None:
        if _key is not _OPEN_KEY:
            raise TypeError("use quillmarusb.open(slot) to get a Board")
        self._slot = slot
        self._state = threading.Condition()
        self._closed = False  # refuses new calls
        self._released = False  # the library's slot is closed
        self._users = 0
        self._waiting = False

    def __repr__(self) -> str:
        return f"<quillmarusb.Board {self._slot}{' closed' if self._closed else ''}>"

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
    def _use(self) -> Iterator[int]:
        # Counts the calls in progress, so close() releases the slot only
        # after the last one has left the library.
        with self._state:
            if self._closed:
                raise BoardClosed(self._slot)
            self._users += 1
        try:
            yield self._slot
        finally:
            with self._state:
                self._users -= 1
                if self._users == 0:
                    self._state.notify_all()

    @property
    def slot(self) -> int:
        """The board number, 0 to 7."""
        return self._slot

    @property
    def closed(self) -> bool:
        """True once the board has been closed."""
        return self._closed

    @property
    def id(self) -> int:
        """The board ID byte, 0 to 255."""
        with self._use() as slot:
            return int(lib.QuillmarUsb_ReadInfo(slot))

    @property
    def input(self) -> int:
        """The input port, one bit per line."""
        with self._use() as slot:
            return int(lib.QuillmarUsb_ReadInput(slot))

    @property
    def output(self) -> int:
        """The output word as the board reports it; assigning writes it."""
        with self._use() as slot:
            return int(lib.QuillmarUsb_ReadOutput(slot))

    @output.setter
    def output(self, word: int) -> None:
        value = _args.word(word, "output word")
        with self._use() as slot:
            lib.QuillmarUsb_WriteOutput(slot, value)

    @property
    def output_enable(self) -> int:
        """The output-enable word as the board reports it (a 1 drives that
        output line); assigning writes it."""
        with self._use() as slot:
            return int(lib.QuillmarUsb_ReadOutputEnable(slot))

    @output_enable.setter
    def output_enable(self, word: int) -> None:
        value = _args.word(word, "output-enable word")
        with self._use() as slot:
            lib.QuillmarUsb_WriteOutputEnable(slot, value)

    @property
    def vendor(self) -> str:
        """The vendor string descriptor ("" when the board gives none)."""
        with self._use() as slot:
            return _text(lib.QuillmarUsb_GetVendor, slot)

    @property
    def product(self) -> str:
        """The product string descriptor ("" when the board gives none)."""
        with self._use() as slot:
            return _text(lib.QuillmarUsb_GetDevice, slot)

    @property
    def version(self) -> str:
        """The text the library reads from string descriptor 0.

        That descriptor lists the board's language IDs, and the library keeps
        the low byte of each code unit, so for most boards this is one
        character: the low byte of the first language ID.
        """
        with self._use() as slot:
            return _text(lib.QuillmarUsb_GetVersion, slot)

    def close(self) -> None:
        """Closes the board; closing a closed board does nothing.

        The library writes the output-enable word 0 and the output word 0.
        A wait_for_input() of another thread ends with BoardClosed.
        """
        with self._state:
            if self._released:
                return
            self._closed = True
            # Ends a wait in progress within one poll pass.
            lib.QuillmarUsb_WriteIntrEnable(self._slot, 0)
            while self._users:
                self._state.wait()
        with _registry_lock:
            # Another thread's close, or this one before a Ctrl+C, may have
            # got here first.
            if self._released:
                return
            lib.QuillmarUsb_Close(self._slot)
            del _held[self._slot]
            self._released = True

    def wait_for_input(self, mask: int, timeout: float | None = None) -> int | None:
        """Waits until an input line under `mask` is 1.

        Arms the board's input interrupt with the mask, clears its status,
        waits, and disarms it before returning, whatever ends the wait.
        Returns the input lines under the mask that were 1, or None when
        `timeout` seconds passed first. With timeout None it waits without
        limit, in short slices, so Ctrl+C (KeyboardInterrupt) ends it and
        leaves the board disarmed; with 0 it looks at the inputs once.

        Raises ValueError for a mask outside 1 to 0xFFFF or a negative
        timeout, RuntimeError when another thread is waiting on this board,
        BoardClosed when the board is or gets closed.
        """
        lines = _args.mask(mask)
        limit = _args.seconds(timeout, "timeout")
        with self._use() as slot:
            if limit == 0:
                return (int(lib.QuillmarUsb_ReadInput(slot)) & lines) or None
            with self._state:
                if self._waiting:
                    raise RuntimeError(f"board {slot}: another thread is waiting for its inputs")
                self._waiting = True
            try:
                return self._wait(slot, lines, limit)
            finally:
                with self._state:
                    self._waiting = False

    def _wait(self, slot: int, mask: int, limit: float | None) -> int | None:
        # The library's own wait runs without limit on a helper thread and
        # this thread waits in slices. Giving the library the slices instead
        # would leave a poll thread running after each timed-out slice, one
        # more with every slice of a long wait.
        deadline = None if limit is None else time.monotonic() + limit
        result: list[int] = []
        helper: threading.Thread | None = None
        try:
            lib.QuillmarUsb_WriteIntrMask(slot, mask)
            lib.QuillmarUsb_WriteIntrEnable(slot, 1)
            lib.QuillmarUsb_ClearIntrStatus(slot)
            helper = threading.Thread(
                target=lambda: result.append(int(lib.QuillmarUsb_WaitForIntr(slot, 0))),
                name=f"quillmarusb-wait-{slot}",
                daemon=True,
            )
            helper.start()
            while helper.is_alive() and not self._closed:
                if deadline is None:
                    helper.join(_WAIT_SLICE)
                    continue
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    break
                helper.join(min(_WAIT_SLICE, remaining))
        finally:
            # Disarmed first thing, so nothing after it can leave it armed;
            # the poll thread then ends within one pass.
            lib.QuillmarUsb_WriteIntrEnable(slot, 0)
            lib.QuillmarUsb_WriteIntrMask(slot, 0)
            if helper is not None and helper.ident is not None:
                helper.join()
        if self._closed:
            raise BoardClosed(slot)
        # A poll thread ended by the disarming leaves 0: nothing came in time.
        status = result[0] if result else 0
        if status == 0:
            return None
        if status == _NO_STATUS and not (
            mask == _NO_STATUS and int(lib.QuillmarUsb_ReadInput(slot)) == _NO_STATUS
        ):
            raise OSError(errno.EAGAIN, f"board {slot}: the library could not start its poll thread")
        return status

    def watch(self, mask: int = 0xFFFF, interval: float | None = None) -> Iterator[tuple[float, int]]:
        """Yields (time, word) for the inputs now and at every change.

        `word` is the input port with the lines outside `mask` cleared, and
        `time` the time.monotonic() at which the read that saw it was sent.
        The inputs are read every `interval` seconds, or as fast as the
        library's 5 ms pause allows when it is None; a change shorter than
        that can be missed. The iterator runs until the caller stops it
        (break, or Ctrl+C) and raises BoardClosed once the board is closed.
        """
        lines = _args.mask(mask)
        pause = _args.seconds(interval, "interval")
        with self._use():
            pass  # a closed board fails here, not at the first next()
        return self._watch(lines, pause)

    def _watch(self, mask: int, pause: float | None) -> Iterator[tuple[float, int]]:
        last: int | None = None
        while True:
            sent = time.monotonic()
            with self._use() as slot:
                word = int(lib.QuillmarUsb_ReadInput(slot)) & mask
            if word != last:
                last = word
                yield sent, word
            if pause:
                time.sleep(max(0.0, sent + pause - time.monotonic()))

    def _forget(self) -> None:
        # In a child process after fork(): the library there starts with
        # closed slots, so this Board holds nothing any more.
        self._state = threading.Condition()
        self._closed = True
        self._released = True
        self._users = 0
        self._waiting = False


def _after_fork_in_child() -> None:
    global _registry_lock
    _registry_lock = threading.Lock()
    for board in _held.values():
        board._forget()
    _held.clear()


def _close_all() -> None:
    # An unhandled Ctrl+C ends Python by SIGINT after its own clean-up, and
    # the library's unload, which would close the boards, never runs.
    for board in list(_held.values()):
        board.close()


os.register_at_fork(after_in_child=_after_fork_in_child)
atexit.register(_close_all)
