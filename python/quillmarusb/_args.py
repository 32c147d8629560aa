"""Checks of the caller's arguments, before anything reaches the library."""

import math
import operator

from ._errors import InvalidArgument

NUMBERS = range(2**31)
LINES = range(16)
WORD_MAX = 0xFFFF


def _integer(value: object, what: str) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an integer, not bool")
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None


def number(value: object) -> int:
    """A board number, 0 and up."""
    n = _integer(value, "board number")
    if n not in NUMBERS:
        raise InvalidArgument(f"board number {n} is outside 0 to {NUMBERS.stop - 1}")
    return n


def board_id(value: object) -> int:
    """A board ID, 0 to 255."""
    n = _integer(value, "board ID")
    if not 0 <= n <= 255:
        raise InvalidArgument(f"board ID {n} is outside 0 to 255")
    return n


def line(value: object) -> int:
    """A line number, 0 to 15."""
    n = _integer(value, "line number")
    if n not in LINES:
        raise InvalidArgument(f"line number {n} is outside 0 to 15")
    return n


def word(value: object, what: str) -> int:
    """A 16-bit port word."""
    number = _integer(value, what)
    if not 0 <= number <= WORD_MAX:
        raise InvalidArgument(f"{what} {number:#x} is outside 0 to 0xFFFF")
    return number


def mask(value: object) -> int:
    """An input mask: a port word with at least one line."""
    number = word(value, "mask")
    if number == 0:
        raise InvalidArgument("mask 0 selects no input line")
    return number


def seconds(value: object, what: str) -> float | None:
    """None (no limit) or a finite number of seconds, 0 or more."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{what} must be a number of seconds or None, not {type(value).__name__}")
    number = float(value)
    if math.isnan(number) or math.isinf(number) or number < 0:
        raise InvalidArgument(f"{what} {value!r} must be a finite number of seconds, 0 or more")
    return number


EDGES = {"rising": 1, "falling": 2, "both": 3}


def edges(value: object) -> int:
    """"rising", "falling" or "both", as the library's edge bits."""
    if not isinstance(value, str) or value not in EDGES:
        raise InvalidArgument(f"edges {value!r} must be 'rising', 'falling' or 'both'")
    return EDGES[value]


DAY_S = 86400.0


def claim_time(value: object, what: str, least: float) -> int | None:
    """None (the default) or seconds from `least` to a day, as whole ms."""
    number = seconds(value, what)
    if number is None:
        return None
    if number < least or number > DAY_S:
        raise InvalidArgument(f"{what} {value!r} s is outside {least:g} s to a day")
    return int(round(number * 1000))


def safe_word(value: object) -> tuple[int, int] | None:
    """None, an output word (every line then driven at it), or (output, enable)."""
    if value is None:
        return None
    if isinstance(value, tuple):
        if len(value) != 2:
            raise InvalidArgument(f"safe {value!r} must be an output word or (output, enable)")
        return word(value[0], "safe output word"), word(value[1], "safe enable word")
    return word(value, "safe output word"), WORD_MAX
