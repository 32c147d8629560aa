"""Where the driver stand-in looks for boards: the device directory."""

import os
from pathlib import Path


def device_directory() -> Path:
    """The directory whose sockets EzUsb-<n> are the boards.

    $XDG_RUNTIME_DIR/ezusb when XDG_RUNTIME_DIR is set and not empty,
    otherwise /tmp/ezusb-<uid>. The library looks it up afresh at every open.
    """
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime:
        return Path(runtime) / "ezusb"
    return Path(f"/tmp/ezusb-{os.getuid()}")
