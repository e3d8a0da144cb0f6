#!/usr/bin/env python3
"""Draws tintfold.ico, the program's icon, at 16, 32, 48 and 256 pixels:

    python3 packaging/windows/make_icon.py packaging/windows/tintfold.ico

A tile whose lower-left half is a smooth run of colours and whose upper-right half,
folded over along the diagonal, holds the same run in five flat steps: many colours
in, a few out. Each size is drawn from the same shapes, not scaled. The small ones are
stored as 32-bit images with their alpha channel (the format Windows has read since
XP), the 256-pixel one, which Explorer shows for large icons and tiles, as a PNG with
alpha, as Windows has read it since Vista."""

import struct
import sys
import zlib

# The run from top to bottom: a warm orange through magenta to a deep blue.
STOPS = [(0.0, (255, 170, 40)), (0.5, (220, 40, 120)), (1.0, (40, 60, 200))]
STEPS = 5


def run_colour(t):
    for (t0, c0), (t1, c1) in zip(STOPS, STOPS[1:]):
        if t <= t1:
            f = (t - t0) / (t1 - t0)
            return tuple(round(a + (b - a) * f) for a, b in zip(c0, c1))
    return STOPS[-1][1]


def pixel(x, y, size):
    """The colour and alpha at (x, y), y counted from the top."""
    inset = max(1, size // 16)  # a clear margin, and corners cut round
    edge = size - 1 - inset
    if not (inset <= x <= edge and inset <= y <= edge):
        return (0, 0, 0, 0)
    corner = max(1, size // 8)
    for cx, cy in ((inset + corner, inset + corner), (edge - corner, inset + corner),
                   (inset + corner, edge - corner), (edge - corner, edge - corner)):
        if (x < inset + corner or x > edge - corner) and (y < inset + corner or y > edge - corner):
            if (x - cx) ** 2 + (y - cy) ** 2 > corner ** 2 + corner:
                if abs(x - cx) <= corner and abs(y - cy) <= corner:
                    return (0, 0, 0, 0)
    t = (y - inset) / max(1, edge - inset)
    if x - inset > y - inset:  # above the diagonal: the folded, flat half
        t = min(STEPS - 1, int(t * STEPS)) / (STEPS - 1)
    r, g, b = run_colour(t)
    # The fold itself: a thin light line along the diagonal.
    if 0 <= x - y < max(1, size // 128) and size >= 32:
        r, g, b = (min(255, c + 90) for c in (r, g, b))
    # A dark outline keeps the tile apart from any background.
    line = max(1, size // 64)
    if min(x - inset, edge - x, y - inset, edge - y) < line:
        r, g, b = (c // 2 for c in (r, g, b))
    return (r, g, b, 255)


def image(size):
    """One icon image: BITMAPINFOHEADER (height doubled for the mask), BGRA rows bottom-up,
    then the 1-bit AND mask, all clear: the alpha channel decides."""
    head = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            r, g, b, a = pixel(x, y, size)
            rows += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    return head + bytes(rows) + bytes(mask_row * size)


def png(size):
    """One icon image as a PNG: 8-bit RGBA rows top-down, each with filter 0."""
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            rows += bytes(pixel(x, y, size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def main():
    sizes = (16, 32, 48, 256)
    images = [png(s) if s == 256 else image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, images):
        # The directory's one-byte sizes write 256 as 0.
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
