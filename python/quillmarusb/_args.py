"""Checks of the caller's arguments, before anything reaches the library."""

import math
import operator

SLOTS = range(8)
WORD_MAX = 0xFFFF


def _integer(value: object, what: str) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an integer, not bool")
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None


def slot(value: object) -> int:
    """A board number, 0 to 7."""
    number = _integer(value, "board number")
    if number not in SLOTS:
        raise ValueError(f"board number {number} is outside 0 to 7")
    return number


def word(value: object, what: str) -> int:
    """A 16-bit port word."""
    number = _integer(value, what)
    if not 0 <= number <= WORD_MAX:
        raise ValueError(f"{what} {number:#x} is outside 0 to 0xFFFF")
    return number


def mask(value: object) -> int:
    """An input mask: a port word with at least one line."""
    number = word(value, "mask")
    if number == 0:
        raise ValueError("mask 0 selects no input line")
    return number


def seconds(value: object, what: str) -> float | None:
    """None (no limit) or a finite number of seconds, 0 or more."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{what} must be a number of seconds or None, not {type(value).__name__}")
    number = float(value)
    if math.isnan(number) or math.isinf(number) or number < 0:
        raise ValueError(f"{what} {value!r} must be a finite number of seconds, 0 or more")
    return number
