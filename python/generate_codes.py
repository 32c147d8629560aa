#!/usr/bin/env python3
"""Writes quillmarusb/_codes.py from libqmusb's header: the error codes of
enum qmusb_error, by name. The package's tests check that the file is what
this makes of the header, so a code added to the header cannot be missed.

    python3 python/generate_codes.py libqmusb/include/qmusb.h > python/quillmarusb/_codes.py
"""

import re
import sys

ENUM = re.compile(r"^enum qmusb_error \{\n(.*?)^\};", re.S | re.M)
CODE = re.compile(r"^\s*QMUSB_ERR_([A-Z_]+) = (-[0-9]+),", re.M)


def module(header_text: str) -> str:
    enum = ENUM.search(header_text)
    if enum is None:
        raise ValueError("no enum qmusb_error in the header")
    lines = [
        '"""libqmusb\'s error codes (enum qmusb_error in qmusb.h), by name.',
        "",
        "Written by python/generate_codes.py from the header; do not edit.",
        '"""',
        "",
    ]
    lines += [f"{name} = {value}" for name, value in CODE.findall(enum.group(1))]
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as header:
        sys.stdout.write(module(header.read()))
