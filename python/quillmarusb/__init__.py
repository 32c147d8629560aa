"""The Quillmar-Usb digital I/O board from Python.

A board has a 16-bit output port with an output-enable word, a 16-bit input
port and a one-byte ID; bit n of a port word is line n. Boards are served in
the device directory (``$XDG_RUNTIME_DIR/ezusb``) by qmusb-sim (virtual
boards) or qmusb-usbd (real ones), and reached through the libqmusb C
library, loaded with ctypes at the first call that needs it.

Boards::

    import quillmarusb

    with quillmarusb.open(0) as board:          # or open(id=200), open()
        board.output_enable = 0x00FF
        board.output = 0x0012
        board.outputs[5] = True                  # one line, no race
        state = board.read()                     # input, output, enable, id
        if board.inputs[3]:
            ...

    with quillmarusb.open(0, observe=True) as board:   # look, never touch
        print(board.read())

A driven board (the default) has all outputs enabled at 0 when opened and
disabled and at 0 again when closed, and at the end of the process: outputs
hold only while the Board is open. ``observe=True`` sends nothing that
changes the board; boards() observes.

Events (edges with a time bracket, sequence numbers and a lost count)::

    with board.events(mask=0x000C, edges="rising", debounce=0.002) as stream:
        for event in stream:
            print(event.line, event.edge, event.after_ns - event.before_ns)

    async for event in board.aevents(mask=0x0001):   # asyncio, no thread
        ...
    event = await board.wait_for(0x0004, timeout=5)

Boards arriving and leaving: ``for e in quillmarusb.monitor(): ...`` or
``async for e in quillmarusb.monitor(): ...``.

Errors: every failure raises a subclass of Error. BoardNotFound (no board
at that number or ID; AmbiguousId when several have the ID),
DirectoryError (the device directory is missing, not the caller's, or
open to others), BoardRefused (the server is at its connection cap), BoardBusy
(this process already drives the board, or another thread waits for its
events; BoardClaimed, a BoardBusy, when another driver holds it, naming
it), BoardGone (unplugged or server stopped: the Board stays failed
until closed), NoAnswer (no answer within 2 s), ProtocolError,
RequestFailed, ObserveOnly (a write to an observed board), LibraryError and
LibraryNotFound; these are also OSError (or ImportError). BoardClosed and
InvalidArgument are also ValueError. Each names the board, the device
directory and the reason.

What a board does when opened, closed, paced or failed is libqmusb's
contract, told in full in its header qmusb.h and libqmusb(3) (package
libqmusb-dev); this documentation says what the package adds and, in short,
what it passes on.

Bench files (qmusb-bench(5)) name boards and lines; levels are logical
(an active-low line at True is low on the wire)::

    with quillmarusb.bench("bench.toml") as bench:
        bench.dut.POWER = True                       # one line, the others stay
        bench.dut.READY.wait(True, timeout=1.0)      # LineTimeout when it does not
        state = bench.dut.read()                     # state.READY, state["RELAY"]
        bench.dut.set(POWER=False, RESET=True)       # several in one packet

A misspelt board or line raises UnknownName listing the names there are;
a bad file raises BenchError naming FILE:LINE:COLUMN.

The pytest plugin (fixtures qm_sim and qm_board, marker qm_board) is
quillmarusb.pytest_plugin; see its documentation.
"""

from ._bench import Bench, BenchBoard, Line, NamedState, bench
from ._board import Board, BoardInfo, Lines, State, boards, find, open
from ._devices import device_directory
from ._errors import (
    AmbiguousId,
    BenchError,
    BoardBusy,
    BoardClaimed,
    BoardClosed,
    BoardGone,
    BoardNotFound,
    BoardRefused,
    DirectoryError,
    Error,
    InvalidArgument,
    LibraryError,
    LibraryNotFound,
    LineTimeout,
    NoAnswer,
    ObserveOnly,
    ProtocolError,
    RequestFailed,
    UnknownName,
)
from ._events import AsyncEvents, Event, EventStream
from ._monitor import BoardEvent, Monitor, monitor
from ._version import __version__

__all__ = [
    "AmbiguousId",
    "AsyncEvents",
    "Bench",
    "BenchBoard",
    "BenchError",
    "Board",
    "BoardBusy",
    "BoardClaimed",
    "BoardClosed",
    "BoardEvent",
    "BoardGone",
    "BoardInfo",
    "BoardNotFound",
    "BoardRefused",
    "DirectoryError",
    "Error",
    "Event",
    "EventStream",
    "InvalidArgument",
    "LibraryError",
    "LibraryNotFound",
    "Line",
    "LineTimeout",
    "Lines",
    "Monitor",
    "NamedState",
    "NoAnswer",
    "ObserveOnly",
    "ProtocolError",
    "RequestFailed",
    "State",
    "UnknownName",
    "__version__",
    "bench",
    "boards",
    "device_directory",
    "find",
    "monitor",
    "open",
]
