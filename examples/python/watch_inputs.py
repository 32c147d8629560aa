#!/usr/bin/env python3
"""Prints a board's input lines at the start and at every change, until Ctrl+C."""

import argparse
import sys

import quillmarusb


def hex_word(text: str) -> int:
    return int(text, 16)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--board", type=int, default=0, choices=range(8), metavar="N", help="board number, 0 to 7")
    parser.add_argument("--mask", type=hex_word, default=0xFFFF, help="lines to watch, hex (default FFFF)")
    parser.add_argument("--interval", type=float, help="seconds between reads (default: as fast as the board allows)")
    parser.add_argument("--count", type=int, help="stop after this many lines of output")
    args = parser.parse_args()
    try:
        with quillmarusb.open(args.board) as board:
            start = None
            for printed, (when, word) in enumerate(board.watch(args.mask, args.interval), 1):
                start = when if start is None else start
                print(f"{when - start:8.3f} s  {word:04X}  {word:016b}", flush=True)
                if printed == args.count:
                    break
    except ValueError as error:
        parser.error(str(error))
    except quillmarusb.Error as error:
        print(f"watch_inputs: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
