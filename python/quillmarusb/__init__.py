"""The Quillmar-Usb digital I/O board from Python.

A thin layer over the QuillmarUsb C library (libQuillmarUsb.so), loaded
with ctypes when this package is imported: from $QUILLMARUSB_LIBRARY when
set, otherwise the installed library, otherwise the build tree of a source
checkout. A board has a 16-bit output port with an output-enable word, a
16-bit input port and a one-byte ID; boards are numbered 0 to 7.

    import quillmarusb

    with quillmarusb.open(0) as board:
        board.output_enable = 0x00FF
        board.output = 0x0012
        print(f"inputs {board.input:04X}")
        lines = board.wait_for_input(0x0001, timeout=3)

Closing a board (and the end of the process) disables and clears its
outputs: they hold only while the board is open.
"""

from ._board import Board, BoardInfo, boards, find, open
from ._devices import device_directory
from ._errors import BoardBusy, BoardClosed, BoardNotFound
from ._version import __version__

__all__ = [
    "Board",
    "BoardBusy",
    "BoardClosed",
    "BoardInfo",
    "BoardNotFound",
    "__version__",
    "boards",
    "device_directory",
    "find",
    "open",
]
