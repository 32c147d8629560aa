"""The exceptions of quillmarusb: all under Error.

Each also derives from the built-in class that says what kind of failure it
is (OSError and its kin for the board and its connection, ValueError for a
bad argument or a closed board), so `except OSError` and `except ValueError`
clauses written for 1.0 still catch what they caught.
"""

from __future__ import annotations

import errno
from typing import Any

from . import _codes


class Error(Exception):
    """Base of every failure the package raises.

    `board` is the board number (or None), `directory` the device directory
    looked in (or None), `code` the negative code of libqmusb's enum
    qmusb_error that names the failure (or None where it has none).
    """

    board: int | None = None
    directory: str | None = None
    code: int | None = None

    def __init__(self, message: str, *, board: int | None = None, directory: str | None = None,
                 code: int | None = None, errno_value: int | None = None) -> None:
        self.board = board
        self.directory = directory
        self.code = code
        self._message = message
        if isinstance(self, OSError):
            OSError.__init__(self, errno_value or 0, message)
        else:
            Exception.__init__(self, message)

    def __str__(self) -> str:
        return self._message

    def __reduce__(self) -> tuple[object, ...]:
        # The default rebuilds from args, which the subclasses' __init__
        # does not take (an OSError's are errno and text): a process pool
        # could not send one back.
        where = {"board": self.board, "directory": self.directory, "code": self.code,
                 "errno_value": getattr(self, "errno", None)}
        return (_rebuild, (type(self), self._message, where))


def _rebuild(kind: type[Error], message: str, where: dict[str, Any]) -> Error:
    error = kind.__new__(kind)
    Error.__init__(error, message, **where)
    return error


class LibraryNotFound(Error, ImportError):
    """libqmusb cannot be found or loaded; the text says where it looked."""

    def __init__(self, message: str) -> None:
        Error.__init__(self, message)


class InvalidArgument(Error, ValueError):
    """An argument out of its range (a word above 0xFFFF, a line above 15,
    a negative time-out); nothing was sent."""


class BoardNotFound(Error, OSError):
    """No board answers at that number, or none has that ID."""

    def __init__(self, message: str, **where: object) -> None:
        super().__init__(message, errno_value=errno.ENODEV, **where)  # type: ignore[arg-type]


class AmbiguousId(BoardNotFound):
    """Two or more boards answer to the ID asked for."""


class DirectoryError(Error, OSError):
    """The device directory is not usable: missing (errno ENOENT), not the
    caller's, or open to others (EACCES)."""

    def __init__(self, message: str, **where: object) -> None:
        where.setdefault("errno_value", errno.EACCES)
        super().__init__(message, **where)  # type: ignore[arg-type]


class BoardRefused(Error, ConnectionRefusedError):
    """The board's server refused the connection (it is at its cap)."""

    def __init__(self, message: str, **where: object) -> None:
        super().__init__(message, errno_value=errno.ECONNREFUSED, **where)  # type: ignore[arg-type]


class BoardBusy(Error, OSError):
    """The board is taken: this process already drives it, or another thread
    already waits for its events."""

    def __init__(self, message: str, **where: object) -> None:
        super().__init__(message, errno_value=errno.EBUSY, **where)  # type: ignore[arg-type]


class BoardClaimed(BoardBusy):
    """Another driver holds the board (another process, or a Board of this
    one open elsewhere), and still did when `wait` ran out; or this Board's
    claim was dropped because its lease ran out. The text names the holder:
    its process, user and program."""


class BoardGone(Error, ConnectionResetError):
    """The board went away (unplugged, server stopped, connection lost).

    The Board stays failed, also once the board is back: close it and open
    it again.
    """

    def __init__(self, message: str, **where: object) -> None:
        super().__init__(message, errno_value=errno.ENODEV, **where)  # type: ignore[arg-type]


class NoAnswer(Error, TimeoutError):
    """The board gave no answer within the answer limit (2 s)."""

    def __init__(self, message: str, **where: object) -> None:
        super().__init__(message, errno_value=errno.ETIMEDOUT, **where)  # type: ignore[arg-type]


class ProtocolError(Error, OSError):
    """The board's server answered with bytes that break the protocol."""

    def __init__(self, message: str, **where: object) -> None:
        super().__init__(message, errno_value=errno.EPROTO, **where)  # type: ignore[arg-type]


class RequestFailed(Error, OSError):
    """The board answered that it failed a request (an unknown string index)."""

    def __init__(self, message: str, **where: object) -> None:
        super().__init__(message, errno_value=errno.EIO, **where)  # type: ignore[arg-type]


class ObserveOnly(Error, PermissionError):
    """A write to a board opened with observe=True."""

    def __init__(self, message: str, **where: object) -> None:
        super().__init__(message, errno_value=errno.EPERM, **where)  # type: ignore[arg-type]


class BoardClosed(Error, ValueError):
    """An operation on a Board that has been closed, like I/O on a closed file."""


class LibraryError(Error, OSError):
    """The library failed for a reason of the system (a thread, a
    descriptor, memory), or the handle belongs to the parent process."""

    def __init__(self, message: str, **where: object) -> None:
        super().__init__(message, errno_value=errno.EIO, **where)  # type: ignore[arg-type]


class BenchError(Error, ValueError):
    """A bench file cannot be read, is not TOML or breaks a rule; the text
    says FILE:LINE:COLUMN: what is wrong."""


class UnknownName(Error, AttributeError):
    """A bench has no board or line of that name, or the line is not of the
    kind asked for (an input set as an output); the text lists the names it
    has."""


class LineTimeout(Error, TimeoutError):
    """A bench line did not reach the level waited for in time."""


# The class each of the library's codes raises; the codes come from
# qmusb.h (_codes.py is made from it).
BY_CODE: dict[int, type[Error]] = {
    _codes.ARGUMENT: InvalidArgument,
    _codes.NO_BOARD: BoardNotFound,
    _codes.DIRECTORY: DirectoryError,
    _codes.REFUSED: BoardRefused,
    _codes.GONE: BoardGone,
    _codes.TIMEOUT: NoAnswer,
    _codes.PROTOCOL: ProtocolError,
    _codes.REQUEST: RequestFailed,
    _codes.AMBIGUOUS: AmbiguousId,
    _codes.OBSERVE_ONLY: ObserveOnly,
    _codes.BUSY: BoardBusy,
    _codes.NOT_WATCHING: LibraryError,
    _codes.FORKED: LibraryError,
    _codes.SYSTEM: LibraryError,
    _codes.CLAIMED: BoardClaimed,
    _codes.BENCH: BenchError,
    _codes.NAME: UnknownName,
}
