"""Small readers of what qmusb record writes: VCD, CSV and PNG."""

import struct
import zlib


def read_vcd(text):
    """(timescale, {name: width}, [(time, {name: value})]) of a VCD file,
    the values being the whole state after each timestamp's changes."""
    tokens = text.split()
    timescale = None
    widths = {}
    names = {}
    i = 0
    while tokens[i] != "$enddefinitions":
        if tokens[i] == "$timescale":
            end = tokens.index("$end", i)
            timescale = " ".join(tokens[i + 1:end])
            i = end
        elif tokens[i] == "$var":
            _, width, code, name = tokens[i + 1:i + 5]
            widths[name] = int(width)
            names[code] = name
            i = tokens.index("$end", i)
        i += 1
    state = {}
    samples = []
    for token in tokens[tokens.index("$end", i) + 1:]:
        if token in ("$dumpvars", "$end"):
            continue
        if token.startswith("#"):
            samples.append((int(token[1:]), None))
        elif token[0] in "01":
            state[names[token[1:]]] = int(token[0])
        else:
            raise ValueError("unexpected VCD token %r" % token)
        samples[-1] = (samples[-1][0], dict(state))
    return timescale, widths, samples


def word(state, prefix):
    return sum(state[prefix + str(n)] << n for n in range(16))


def read_csv(text):
    lines = text.splitlines()
    header = lines[0].split(",")
    rows = []
    for line in lines[1:]:
        time, *words = line.split(",")
        rows.append((float(time), *(int(w, 16) for w in words)))
    return header, rows


def read_png(data):
    """(width, height, rows of (r, g, b) pixels) of an 8-bit RGB or RGBA PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos = 8
    idat = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if depth != 8 or colour not in (2, 6):
        raise ValueError("PNG depth %d colour type %d" % (depth, colour))
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    previous = bytearray(stride)
    rows = []
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - step] if x >= step else 0
            b = previous[x]
            c = previous[x - step] if x >= step else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, step)])
        previous = line
    return width, height, rows
