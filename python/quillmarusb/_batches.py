"""What the event stream and the monitor share: items that come in batches
from read(), handed out one at a time or awaited through the event loop,
and a close at the end of ``with``."""

from __future__ import annotations

import asyncio
from collections import deque
from types import TracebackType
from typing import Generic, Self, TypeVar

T = TypeVar("T")


async def readable(fd: int) -> None:
    """Returns once `fd` is readable, through the running loop's reader;
    the reader is removed however it ends (cancelled too)."""
    loop = asyncio.get_running_loop()
    ready: asyncio.Future[None] = loop.create_future()

    def wake() -> None:
        if not ready.done():
            ready.set_result(None)

    loop.add_reader(fd, wake)
    try:
        await ready
    finally:
        loop.remove_reader(fd)


class Batches(Generic[T]):
    """Iterating blocks for the next item, up to the time-out given at
    creation (None: without limit), and ends when none came by then."""

    def __init__(self, timeout: float | None) -> None:
        self._timeout = timeout
        self._pending: deque[T] = deque()

    def read(self, timeout: float | None = 0) -> list[T]:
        raise NotImplementedError

    def close(self) -> None:
        raise NotImplementedError

    def fileno(self) -> int:
        raise NotImplementedError

    async def aread(self) -> list[T]:
        """The items that wait, waiting for the first through the running
        loop's reader on fileno(); cancelling it leaves them as they were."""
        while True:
            got = self.read(0)
            if got:
                return got
            await readable(self.fileno())

    def _take_pending(self) -> list[T]:
        got = list(self._pending)
        self._pending.clear()
        return got

    def __enter__(self) -> Self:
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    def __iter__(self) -> Self:
        return self

    def __next__(self) -> T:
        if not self._pending:
            got = self.read(self._timeout)
            if not got:
                raise StopIteration
            self._pending.extend(got)
        return self._pending.popleft()
