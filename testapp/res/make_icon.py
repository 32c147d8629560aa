#!/usr/bin/env python3
"""Draws the program's icon: a board with its output and input lamps.

Writes QMUsbTest.ico (32 x 32 and 16 x 16, 16 colours, 4 bits per pixel) and
the desktop icons, PNG at 16 to 256 px, into packaging/icons/hicolor/ (the
theme's layout). Run it again after changing the drawing and commit the files.
"""
import struct
import zlib
from pathlib import Path

# The standard 16-colour palette, as (r, g, b).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
ICON_SIZES = (16, 32, 48, 64, 128, 256)
BLACK, DKGREEN, OLIVE, GREY, DKGREY, RED, GREEN, YELLOW, WHITE = 0, 2, 3, 7, 8, 9, 10, 11, 15
CLEAR = None


def draw(size):
    """Returns rows (top first) of palette indexes or CLEAR."""
    s = size / 32.0
    px = [[CLEAR] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), max(int(y1 * s), int(y0 * s) + 1)):
            for x in range(int(x0 * s), max(int(x1 * s), int(x0 * s) + 1)):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = colour

    rect(1, 4, 31, 26, BLACK)       # board outline
    rect(2, 5, 30, 25, DKGREEN)     # board
    rect(5, 26, 27, 30, OLIVE)      # edge connector
    for x in range(6, 27, 3):
        rect(x, 27, x + 2, 30, YELLOW)
    rect(11, 12, 21, 20, BLACK)     # controller chip
    rect(12, 13, 20, 19, DKGREY)
    for i in range(8):              # output lamps (top) and input lamps (chip's right)
        rect(4 + 3 * i, 7, 6 + 3 * i, 9, RED if i % 2 == 0 else GREY)
    for i in range(3):
        rect(24, 12 + 3 * i, 28, 14 + 3 * i, GREEN)
    rect(4, 12, 9, 20, WHITE)       # USB socket
    rect(5, 14, 8, 18, DKGREY)
    return px


def ico_image(size):
    px = draw(size)
    xor_row = (size * 4 + 31) // 32 * 4
    and_row = (size + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                         (xor_row + and_row) * size, 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    xor, mask = b"", b""
    for row in reversed(px):  # bottom-up
        line = bytearray(xor_row)
        bits = bytearray(and_row)
        for x, colour in enumerate(row):
            index = 0 if colour is CLEAR else colour
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if colour is CLEAR:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += bytes(line)
        mask += bytes(bits)
    return header + palette + xor + mask


def write_ico(path):
    images = [ico_image(32), ico_image(16)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    path.write_bytes(out + b"".join(images))


def write_png(path, size):
    px = draw(size)
    raw = b""
    for row in px:
        raw += b"\0" + b"".join(
            bytes((0, 0, 0, 0)) if c is CLEAR else bytes(PALETTE[c] + (255,)) for c in row)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    path.write_bytes(png)


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    write_ico(here / "QMUsbTest.ico")
    theme = here.parents[1] / "packaging" / "icons" / "hicolor"
    for size in ICON_SIZES:
        folder = theme / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        write_png(folder / "QMUsbTest.png", size)
