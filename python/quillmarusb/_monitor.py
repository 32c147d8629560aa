"""Boards arriving in and leaving the device directory."""

from __future__ import annotations

import ctypes
import threading
import time
from collections.abc import AsyncIterator
from typing import NamedTuple

from . import _args
from ._batches import Batches
from ._board import raise_for
from ._errors import BoardClosed
from ._library import HotplugEvent as _Raw
from ._native import lib

_ARRIVED = 1
_BATCH = 32
_SLICE_MS = 100


class BoardEvent(NamedTuple):
    """One board arriving or leaving."""

    kind: str
    """"arrived" (also for a board present when the monitor started) or "left"."""
    number: int
    """The board number."""
    time_ns: int
    """time.monotonic_ns() when the monitor saw it."""


class Monitor(Batches[BoardEvent]):
    """A watch over the device directory, from quillmarusb.monitor().

    The boards present come first, as "arrived", in ascending order; then
    every arrival and departure. Iterate over it (``for`` or ``async
    for``), or call read(); fileno() is readable while events wait. It works
    before the directory exists. close() (or leaving ``with``, or dropping
    it) stops it.
    """

    def __init__(self, timeout: float | None = None) -> None:
        super().__init__(_args.seconds(timeout, "timeout"))
        self._handle = ctypes.c_void_p()
        raise_for(lib().qmusb_monitor_open(ctypes.byref(self._handle)))
        self._buffer = (_Raw * _BATCH)()
        self._lock = threading.Lock()  # one reader at a time; close waits for it
        self._closed = False

    def __aiter__(self) -> AsyncIterator[BoardEvent]:
        return self._aiter()

    async def _aiter(self) -> AsyncIterator[BoardEvent]:
        try:
            while True:
                for event in await self.aread():
                    yield event
        finally:
            self.close()

    def fileno(self) -> int:
        """A descriptor readable while events wait; do not read it."""
        self._check_open()
        return int(lib().qmusb_monitor_fd(self._handle))

    def _check_open(self) -> None:
        if self._closed:
            raise BoardClosed("the monitor is closed")

    def read(self, timeout: float | None = 0) -> list[BoardEvent]:
        """The events that wait, waiting up to `timeout` seconds for the
        first (0: not at all, None: without limit); [] when none came."""
        limit = _args.seconds(timeout, "timeout")
        if self._pending:
            return self._take_pending()
        deadline = None if limit is None else time.monotonic() + limit
        while True:
            left_ms = _SLICE_MS if deadline is None else max(0, int((deadline - time.monotonic()) * 1000))
            with self._lock:
                self._check_open()
                count = raise_for(lib().qmusb_monitor_read(self._handle, self._buffer, _BATCH,
                                                           min(left_ms, _SLICE_MS)))
                got = [BoardEvent("arrived" if e.kind == _ARRIVED else "left", int(e.number), int(e.time_ns))
                       for e in self._buffer[:count]]
            if got:
                return got
            if deadline is not None and time.monotonic() >= deadline:
                return []

    def close(self) -> None:
        """Stops the monitor; closing it again does nothing."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            lib().qmusb_monitor_close(self._handle)

    def __del__(self) -> None:
        # A monitor dropped unclosed (a ``for`` that ended by its time-out)
        # would keep its descriptors until the process ends.
        if hasattr(self, "_closed"):
            self.close()


def monitor(timeout: float | None = None) -> Monitor:
    """Watches boards arrive and leave: ``for event in monitor()`` or
    ``async for event in monitor()``. Iteration ends when no event came
    for `timeout` seconds (None: it runs until closed)."""
    return Monitor(timeout)
