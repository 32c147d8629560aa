"""The loaded library, shared by every module of the package.

Loaded at the first call that needs it, not at import, so that importing
the package (as pytest does for the plugin) works without the library.
"""

import ctypes
import threading
from pathlib import Path

from ._errors import LibraryNotFound
from ._library import load

_lock = threading.Lock()
_lib: ctypes.CDLL | None = None


def lib() -> ctypes.CDLL:
    """libqmusb, loaded once; raises LibraryNotFound saying where it looked."""
    global _lib
    if _lib is None:
        with _lock:
            if _lib is None:
                _lib = load(Path(__file__).resolve().parent, LibraryNotFound)
    return _lib
