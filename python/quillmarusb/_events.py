"""Edge events of a board's input lines: the sync stream and asyncio."""

from __future__ import annotations

import asyncio
import contextlib
import ctypes
import time
from collections import deque
from dataclasses import dataclass
from typing import TYPE_CHECKING

from . import _args
from ._batches import Batches
from ._board import raise_for
from ._errors import BoardBusy, BoardClosed, Error, InvalidArgument
from ._library import Event as _Event
from ._native import lib

if TYPE_CHECKING:
    from ._board import Board

_RISING, _FALLING, _GONE = 1, 2, 4
_BATCH = 64
# How long a blocking read waits in the library at a time, so that Ctrl+C,
# a time-out or a close from another thread is noticed promptly.
_SLICE_MS = 100
# qmusb_watch takes the debounce as a uint32_t of microseconds.
_DEBOUNCE_MAX_US = 2**32 - 1


@dataclass(frozen=True)
class Event:
    """One edge of one input line."""

    line: int
    """The input line, 0 to 15."""
    edge: str
    """"rising" (0 to 1) or "falling" (1 to 0)."""
    input: int
    """The input word of the poll that saw the new level."""
    before_ns: int
    """time.monotonic_ns() of the last poll that saw the old level."""
    after_ns: int
    """time.monotonic_ns() of the first poll that saw the new level: the
    change lies between the two."""
    seqno: int
    """Per board, from 1, counting every event the watch made: a gap is loss."""
    line_seqno: int
    """Per line, from 1."""
    lost: int
    """Events dropped from a full queue just before this one."""

    @property
    def level(self) -> bool:
        """The line's new level."""
        return self.edge == "rising"


class EventStream(Batches[Event]):
    """The edges of a board's watched input lines, from Board.events().

    Iterating blocks for the next Event; read() takes what waits; fileno()
    is a descriptor readable while events wait, for select() and event
    loops. close() (or leaving ``with``) stops the watch: the library's
    poll thread has ended when it returns. One stream per Board at a time.
    When the board fails, the events before the failure come first, then
    its Error (BoardGone, NoAnswer, ...).
    """

    def __init__(self, board: "Board", mask: int, edges: str, debounce: float, timeout: float | None) -> None:
        lines = _args.mask(mask)
        kinds = _args.edges(edges)
        hold_us = int(round((_args.seconds(debounce, "debounce") or 0) * 1e6))
        if hold_us > _DEBOUNCE_MAX_US:
            raise InvalidArgument(f"debounce {debounce!r} is above {_DEBOUNCE_MAX_US // 1_000_000} s")
        super().__init__(_args.seconds(timeout, "timeout"))
        self._board = board
        self._failure: Error | None = None
        self._closed = False
        self._buffer = (_Event * _BATCH)()
        with board._use() as handle, board._state:
            if board._stream is not None:
                raise BoardBusy(f"board {board.number}: another thread waits for its events "
                                "(an event stream already runs on this Board)",
                                board=board.number)
            raise_for(lib().qmusb_watch(handle, lines, kinds, hold_us), board.number)
            board._stream = self

    def __repr__(self) -> str:
        return f"<quillmarusb.EventStream of board {self._board.number}{' closed' if self._closed else ''}>"

    def fileno(self) -> int:
        """A descriptor readable while events wait; do not read it."""
        with self._board._use() as handle:
            if self._closed:
                raise BoardClosed(f"board {self._board.number}: the event stream is closed")
            return raise_for(lib().qmusb_event_fd(handle), self._board.number)

    def read(self, timeout: float | None = 0) -> list[Event]:
        """The events that wait, waiting up to `timeout` seconds for the
        first (0: not at all, None: without limit); [] when none came."""
        limit = _args.seconds(timeout, "timeout")
        if self._pending:
            return self._take_pending()
        if self._failure is not None:
            raise self._failure
        deadline = None if limit is None else time.monotonic() + limit
        while True:
            left_ms = _SLICE_MS if deadline is None else max(0, int((deadline - time.monotonic()) * 1000))
            with self._board._use() as handle:
                if self._closed:
                    raise BoardClosed(f"board {self._board.number}: the event stream is closed")
                count = lib().qmusb_read_events(handle, self._buffer, _BATCH, min(left_ms, _SLICE_MS))
                if count < 0:
                    raise_for(count, self._board.number)
                got = self._convert(count)
            if got or self._failure is not None:
                if not got:
                    raise self._failure  # type: ignore[misc]
                return got
            if deadline is not None and time.monotonic() >= deadline:
                return []

    def _convert(self, count: int) -> list[Event]:
        got: list[Event] = []
        for raw in self._buffer[:count]:
            if raw.kind == _GONE:
                try:
                    raise_for(raw.error if raw.error < 0 else -5, self._board.number)
                except Error as failure:
                    self._failure = failure
                break
            got.append(Event(int(raw.line), "rising" if raw.kind == _RISING else "falling", int(raw.input),
                             int(raw.before_ns), int(raw.after_ns), int(raw.seqno), int(raw.line_seqno),
                             int(raw.lost)))
        return got

    def close(self) -> None:
        """Stops the watch; closing a closed stream does nothing."""
        board = self._board
        with board._state:
            if self._closed:
                return
            self._closed = True
            mine = board._stream is self
            if mine:
                board._stream = None
        if mine and not board._released:
            try:
                with board._use() as handle:
                    lib().qmusb_unwatch(handle)
            except BoardClosed:
                pass  # closing the board stopped the watch

    def _ended(self) -> None:
        # The board is being closed: qmusb_close stops the watch.
        self._closed = True


class AsyncEvents:
    """The edges of a board's lines as an async iterator, from
    Board.aevents(). Its watch stops when the iteration fails or is
    cancelled, at aclose(), and when the iterator is dropped (leaving an
    ``async for`` over it): at once, not when the loop gets round to
    finalizing it, so the Board can be watched again right after."""

    def __init__(self, board: "Board", mask: int, edges: str, debounce: float) -> None:
        self._stream = EventStream(board, mask, edges, debounce, None)
        self._pending: deque[Event] = deque()
        self._done = False

    def __repr__(self) -> str:
        return f"<quillmarusb.AsyncEvents of {self._stream!r}>"

    def __aiter__(self) -> "AsyncEvents":
        return self

    async def __anext__(self) -> Event:
        if not self._pending:
            if self._done:
                raise StopAsyncIteration
            try:
                self._pending.extend(await self._stream.aread())
            except BaseException:
                self._done = True
                self._stream.close()
                raise
        return self._pending.popleft()

    async def aclose(self) -> None:
        """Stops the watch."""
        self._done = True
        self._stream.close()

    def __del__(self) -> None:
        stream = getattr(self, "_stream", None)
        if stream is not None:
            with contextlib.suppress(Exception):
                stream.close()


async def wait_for(board: "Board", mask: int, edges: str, timeout: float | None, debounce: float) -> Event | None:
    """The next edge of a line under `mask`, or None after `timeout` s (Board.wait_for)."""
    limit = _args.seconds(timeout, "timeout")
    stream = EventStream(board, mask, edges, debounce, None)
    try:
        if limit is None:
            return (await stream.aread())[0]
        try:
            return (await asyncio.wait_for(stream.aread(), limit))[0]
        except asyncio.TimeoutError:
            return None
    finally:
        stream.close()
