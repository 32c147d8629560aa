"""Where the driver stand-in looks for boards: the device directory."""

import os
import stat
from pathlib import Path


def device_directory() -> Path:
    """The directory whose sockets EzUsb-0 to EzUsb-7 are the boards.

    $XDG_RUNTIME_DIR/ezusb when XDG_RUNTIME_DIR is set and not empty,
    otherwise /tmp/ezusb-<uid>. The library looks it up afresh at every open.
    """
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime:
        return Path(runtime) / "ezusb"
    return Path(f"/tmp/ezusb-{os.getuid()}")


def device_name(slot: int) -> str:
    r"""The driver's name of board `slot`, as in \\.\EzUsb-0."""
    return f"\\\\.\\EzUsb-{slot}"


def directory_problem(directory: Path) -> str | None:
    """Why the library would refuse or find nothing in `directory`, if it can be told."""
    try:
        info = directory.lstat()
    except FileNotFoundError:
        return "the directory does not exist: is qmusb-sim or qmusb-usbd running?"
    except OSError as error:
        return f"the directory cannot be read: {error.strerror}"
    if not stat.S_ISDIR(info.st_mode):
        return "it is not a directory"
    if info.st_uid != os.getuid() or info.st_mode & 0o077:
        return "the library refuses it: it must belong to you with mode 0700"
    return None
