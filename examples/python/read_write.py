#!/usr/bin/env python3
"""Drives output lines 0 to 3 of a board and reads its inputs back.

With qmusb-sim's loopback wiring each input line follows its output line,
so the inputs show the pattern that was written.
"""

import argparse
import sys

import quillmarusb


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--board", type=int, default=0, choices=range(8), metavar="N", help="board number, 0 to 7")
    args = parser.parse_args()
    try:
        with quillmarusb.open(args.board) as board:
            print(f"board {board.number}: id 0x{board.id:02X}, {board.vendor} {board.product}")
            board.output_enable = 0x000F  # drive lines 0 to 3, leave the rest off
            for word in (0x0001, 0x0002, 0x0004, 0x0008, 0x000F):
                board.output = word
                print(f"output {board.output:04X}  input {board.input:04X}")
    except quillmarusb.Error as error:
        print(f"read_write: {error}", file=sys.stderr)
        return 1
    # Closing disabled and cleared the outputs.
    return 0


if __name__ == "__main__":
    sys.exit(main())
