"""Bad arguments and closed boards raise, and nothing reaches the board."""

import importlib.util
import math
import pickle
import re
from pathlib import Path

import pytest

import quillmarusb
from quillmarusb import _codes
from quillmarusb._errors import BY_CODE
from simulators import words

ROOT = Path(__file__).resolve().parents[2]
HEADER = ROOT / "libqmusb" / "include" / "qmusb.h"


def _set(name, value):
    return lambda board: setattr(board, name, value)


def _call(name, *args, **kwargs):
    return lambda board: getattr(board, name)(*args, **kwargs)


BAD_ARGUMENTS = [
    ("output above 0xFFFF", _set("output", 0x10000), ValueError, "0x10000 is outside 0 to 0xFFFF"),
    ("output negative", _set("output", -1), ValueError, "outside 0 to 0xFFFF"),
    ("output float", _set("output", 1.0), TypeError, "integer"),
    ("output text", _set("output", "1"), TypeError, "integer"),
    ("output bool", _set("output", True), TypeError, "bool"),
    ("enable above 0xFFFF", _set("output_enable", 0x1FFFF), ValueError, "output-enable word"),
    ("enable negative", _set("output_enable", -0x8000), ValueError, "outside 0 to 0xFFFF"),
    ("wait mask 0", _call("wait_for_input", 0), ValueError, "selects no input line"),
    ("wait mask above 0xFFFF", _call("wait_for_input", 0x10000), ValueError, "mask 0x10000"),
    ("wait mask text", _call("wait_for_input", "1"), TypeError, "integer"),
    ("wait negative timeout", _call("wait_for_input", 1, -0.5), ValueError, "timeout"),
    ("wait NaN timeout", _call("wait_for_input", 1, math.nan), ValueError, "timeout"),
    ("wait infinite timeout", _call("wait_for_input", 1, math.inf), ValueError, "timeout"),
    ("wait text timeout", _call("wait_for_input", 1, "3"), TypeError, "seconds"),
    ("watch mask 0", _call("watch", 0), ValueError, "selects no input line"),
    ("watch mask above 0xFFFF", _call("watch", 0x10000), ValueError, "mask"),
    ("watch negative interval", _call("watch", 0xFFFF, -1), ValueError, "interval"),
    ("events debounce past 32 bits of µs", _call("events", 0xFFFF, "both", 4295.0), ValueError, "debounce 4295.0"),
]


@pytest.mark.parametrize(
    "use, error, text", [case[1:] for case in BAD_ARGUMENTS], ids=[case[0] for case in BAD_ARGUMENTS]
)
def test_bad_arguments_send_nothing(board, sim, use, error, text):
    board.output_enable = 0x00FF
    board.output = 0x0012
    since = sim.mark()
    with pytest.raises(error, match=text):
        use(board)
    # A marker write: once it is printed, anything sent before it would be.
    board.output_enable = 0x0F0F
    assert words(sim.wait_writes(0, 1, since)) == [(0x0012, 0x0F0F)]
    assert len(sim.reads(0, since)) == 0
    assert sim.status()[0].output == 0x0012


@pytest.mark.parametrize(
    "slot, error",
    [(-1, ValueError), (2**31, ValueError), ("0", TypeError), (0.0, TypeError), (False, TypeError)],
)
def test_bad_board_numbers(sim, slot, error):
    since = sim.mark()
    with pytest.raises(error, match="board number"):
        quillmarusb.open(slot)
    with quillmarusb.open(1):
        pass
    assert words(sim.wait_writes(1, 2, since)) == [(0, 0xFFFF), (0, 0)]
    assert words(sim.writes(0, since)) == []


CLOSED_USES = {
    "input": lambda b: b.input,
    "output": lambda b: b.output,
    "output =": _set("output", 1),
    "output_enable": lambda b: b.output_enable,
    "output_enable =": _set("output_enable", 1),
    "id": lambda b: b.id,
    "vendor": lambda b: b.vendor,
    "product": lambda b: b.product,
    "version": lambda b: b.version,
    "wait_for_input": _call("wait_for_input", 1, 0.1),
    "wait_for_input at once": _call("wait_for_input", 1, 0),
    "watch": _call("watch"),
    "with": lambda b: b.__enter__(),
}


@pytest.mark.parametrize("use", CLOSED_USES.values(), ids=CLOSED_USES.keys())
def test_closed_board_raises_and_sends_nothing(sim, use):
    board = quillmarusb.open(0)
    board.close()
    since = sim.mark()
    with pytest.raises(quillmarusb.BoardClosed, match="board 0 is closed"):
        use(board)
    with quillmarusb.open(1):
        pass
    sim.wait_writes(1, 2, since)
    assert words(sim.writes(0, since)) == [] and len(sim.reads(0, since)) == 0
    assert board.number == 0 and board.closed and "closed" in repr(board)
    with pytest.deprecated_call():
        assert board.slot == 0


def test_watch_on_a_board_closed_while_watching(board):
    changes = board.watch()
    next(changes)
    board.close()
    with pytest.raises(quillmarusb.BoardClosed):
        next(changes)


ERRORS = [getattr(quillmarusb, n) for n in quillmarusb.__all__]
ERRORS = [e for e in ERRORS if isinstance(e, type) and issubclass(e, quillmarusb.Error)]


@pytest.mark.parametrize("kind", ERRORS, ids=[e.__name__ for e in ERRORS])
def test_every_error_survives_pickling_for_process_pools(kind):
    name = kind.__name__
    error = kind("board 3: board gone") if name == "LibraryNotFound" else kind(
        "board 3: board gone", board=3, directory="/run/user/1/ezusb", code=-5)
    back = pickle.loads(pickle.dumps(error))
    assert type(back) is kind and str(back) == str(error)
    assert (back.board, back.directory, back.code) == (error.board, error.directory, error.code)
    assert getattr(back, "errno", None) == getattr(error, "errno", None)


def _generator():
    spec = importlib.util.spec_from_file_location("generate_codes", ROOT / "python" / "generate_codes.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_the_codes_are_made_from_the_header():
    made = _generator().module(HEADER.read_text(encoding="utf-8"))
    assert (ROOT / "python" / "quillmarusb" / "_codes.py").read_text(encoding="utf-8") == made, (
        "python/quillmarusb/_codes.py is not what the header makes: run "
        "python3 python/generate_codes.py libqmusb/include/qmusb.h > python/quillmarusb/_codes.py"
    )


def test_every_code_of_the_header_raises_its_own_class_or_library_error():
    in_header = {int(v) for v in re.findall(r"QMUSB_ERR_[A-Z_]+ = (-[0-9]+),", HEADER.read_text(encoding="utf-8"))}
    assert set(BY_CODE) == in_header
    named = {v for k, v in vars(_codes).items() if k.isupper()}
    assert named == in_header


def test_the_generator_reads_a_code_added_to_the_header():
    text = HEADER.read_text(encoding="utf-8").replace(
        "enum qmusb_error {\n", "enum qmusb_error {\n    QMUSB_ERR_NEW_ONE = -99, /**< new */\n"
    )
    assert "NEW_ONE = -99\n" in _generator().module(text)
