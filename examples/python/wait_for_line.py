#!/usr/bin/env python3
"""Waits until an input line of a board goes to 1.

Try it against `qmusb-sim --manual` and type `in 0 8` at its prompt for
line 3. Ctrl+C ends the wait and leaves the board disarmed.
"""

import argparse
import sys

import quillmarusb


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--board", type=int, default=0, choices=range(8), metavar="N", help="board number, 0 to 7")
    parser.add_argument("--line", type=int, default=0, choices=range(16), metavar="L", help="input line, 0 to 15")
    parser.add_argument("--timeout", type=float, help="give up after this many seconds (default: wait)")
    args = parser.parse_args()
    try:
        with quillmarusb.open(args.board) as board:
            print(f"waiting for input line {args.line} of board {board.number}", flush=True)
            lines = board.wait_for_input(1 << args.line, timeout=args.timeout)
            if lines is None:
                print(f"line {args.line} stayed 0 for {args.timeout} s")
                return 1
            print(f"line {args.line} is 1 (inputs {board.input:04X})")
    except ValueError as error:
        parser.error(str(error))
    except quillmarusb.Error as error:
        print(f"wait_for_line: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("stopped")
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
