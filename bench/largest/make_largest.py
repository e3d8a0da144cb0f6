#!/usr/bin/python3
"""make_largest.py SOURCE.bmp OUT.bmp [SIDE]: streams the largest 24-bit BMP the
format allows, 65535 x 65535 (12.9 GB), to OUT without holding it in memory. A
smaller SIDE makes a SIDE x SIDE image the same way, to rehearse the run.

The content is SOURCE (a 24-bit BMP with a 54-byte header; the benchmark passes the
Elephants photograph reduced to at most 256 colours) tiled in both directions: real
photographic rows, and at most 256 colours, so the conversion takes the lossless
path and the run stays feasible while still visiting every pixel in every stage.

check_largest.py verifies the converted result against the same source."""
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "support"))
import bmp24  # noqa: E402

SIDE = 65535
ROWS_PER_WRITE = 256


def source_rows(path):
    """The source's pixel rows in file order (bottom-up), without padding, as an
    H x (3 * W) uint8 array mapped from the file."""
    with open(path, "rb") as f:
        head = f.read(54)
    width, height = np.frombuffer(head, dtype="<i4", count=2, offset=18)
    assert head[:2] == b"BM" and head[28] == 24 and int.from_bytes(head[10:14], "little") == 54
    block = np.memmap(path, dtype=np.uint8, mode="r", offset=54, shape=(int(height), bmp24.row_bytes(int(width))))
    return block[:, : 3 * int(width)]


def tiled_row(rows, y, width):
    """Output row y (file order): source row y mod height, repeated across."""
    row = np.asarray(rows[y % rows.shape[0]])
    repeats = -(-3 * width // row.size)
    return np.tile(row, repeats)[: 3 * width]


def main():
    source, target = sys.argv[1:3]
    side = int(sys.argv[3]) if len(sys.argv) > 3 else SIDE
    rows = source_rows(source)
    stride = bmp24.row_bytes(side)
    with open(target, "wb") as out:
        out.write(bmp24.header(side, side))
        chunk = np.zeros((ROWS_PER_WRITE, stride), dtype=np.uint8)
        for first in range(0, side, ROWS_PER_WRITE):
            count = min(ROWS_PER_WRITE, side - first)
            for i in range(count):
                chunk[i, : 3 * side] = tiled_row(rows, first + i, side)
            out.write(chunk[:count].tobytes())


if __name__ == "__main__":
    main()
