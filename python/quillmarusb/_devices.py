"""Where the driver stand-in looks for boards: the device directory."""

import ctypes
import os
from pathlib import Path

from ._native import lib

# Room for the path at the first try; a longer one is asked for again.
_FIRST_ROOM = 256
_MOST_ROOM = 1 << 16


def device_directory() -> Path:
    """The directory whose sockets EzUsb-<n> are the boards.

    The library's answer (qmusb_device_directory), so that Python and C never
    disagree: $XDG_RUNTIME_DIR/ezusb when XDG_RUNTIME_DIR is set and not
    empty, otherwise /tmp/ezusb-<uid>. Looked up afresh at every call, as the
    library does at every open.
    """
    room = _FIRST_ROOM
    while True:
        buffer = ctypes.create_string_buffer(room)
        if lib().qmusb_device_directory(buffer, room) >= 0:
            return Path(os.fsdecode(buffer.value))
        if room >= _MOST_ROOM:
            raise OSError(f"the device directory's path is longer than {_MOST_ROOM} bytes")
        room *= 4
