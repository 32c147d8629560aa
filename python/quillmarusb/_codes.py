"""libqmusb's error codes (enum qmusb_error in qmusb.h), by name.

Written by python/generate_codes.py from the header; do not edit.
"""

ARGUMENT = -1
NO_BOARD = -2
DIRECTORY = -3
REFUSED = -4
GONE = -5
TIMEOUT = -6
PROTOCOL = -7
REQUEST = -8
AMBIGUOUS = -9
OBSERVE_ONLY = -10
BUSY = -11
NOT_WATCHING = -12
FORKED = -13
SYSTEM = -14
CLAIMED = -15
BENCH = -16
NAME = -17
