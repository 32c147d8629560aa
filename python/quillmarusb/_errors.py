"""The exceptions of quillmarusb."""

import errno
from pathlib import Path

from ._devices import device_name, directory_problem


class _SlotError(OSError):
    """An OSError about one slot whose text is its message alone."""

    def __init__(self, code: int, slot: int, message: str, filename: str | None = None) -> None:
        self.slot = slot
        self._message = message
        super().__init__(code, message, filename)

    def __str__(self) -> str:
        return self._message


class BoardNotFound(_SlotError):
    """No board answers at a slot.

    `slot` is the board number and `directory` the device directory in
    which the library looked for the board's socket.
    """

    def __init__(self, slot: int, directory: Path) -> None:
        self.directory = directory
        socket = directory / f"EzUsb-{slot}"
        message = f"no board at slot {slot}: nothing serves {device_name(slot)} at {socket}"
        problem = directory_problem(directory)
        if problem:
            message += f" ({problem})"
        super().__init__(errno.ENODEV, slot, message, str(socket))


class BoardBusy(_SlotError):
    """The slot is already held by an open Board of this process."""

    def __init__(self, slot: int) -> None:
        super().__init__(
            errno.EBUSY,
            slot,
            f"board {slot} is already open in this process: use that Board or close it first",
        )


class BoardClosed(ValueError):
    """An operation on a Board that has been closed, like I/O on a closed file."""

    def __init__(self, slot: int) -> None:
        self.slot = slot
        super().__init__(f"board {slot} is closed")
