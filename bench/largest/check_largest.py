#!/usr/bin/python3
"""check_largest.py SOURCE.bmp RESULT_8.bmp [SIDE]: checks Tintfold's conversion of
the image make_largest.py streamed from SOURCE. The result must be a SIDE x SIDE
(by default 65535 x 65535) 8-bit BMP of the right size with at most 256 palette entries, and, since the input
has at most 256 colours, sampled rows (first, last, and some in between) must give
back the input's colours exactly through the palette. Prints "ok" or the fault and
exits non-zero on a fault."""
import os
import pathlib
import sys

import numpy as np

import make_largest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "support"))
import bmp8  # noqa: E402


def main():
    source, result = sys.argv[1:3]
    side = int(sys.argv[3]) if len(sys.argv) > 3 else make_largest.SIDE
    with open(result, "rb") as f:
        start = f.read(bmp8.HEADER_BYTES + 4 * 256)
    try:
        head = bmp8.read_head(start)
        colours = head.palette_entries
        if (head.width, head.height, head.bits, head.compression) != (side, side, 8, 0) or colours > 256:
            sys.exit(f"header: {head.width} x {head.height}, {head.bits}-bit, compression {head.compression}, "
                     f"{colours} colours")
        palette = np.frombuffer(b"".join(bmp8.palette(start, head)), dtype=np.uint8).reshape(colours, 3)
    except ValueError as e:
        sys.exit(str(e))
    offset, stride = head.offset, bmp8.row_bytes(side)
    if os.path.getsize(result) != offset + stride * side:
        sys.exit(f"file size {os.path.getsize(result)}, expected {offset + stride * side}")
    indices = np.memmap(result, dtype=np.uint8, mode="r", offset=offset, shape=(side, stride))
    rows = make_largest.source_rows(source)
    sampled = sorted({y for y in (0, 1, 3171, 3172, side // 2, side - 2, side - 1) if 0 <= y < side})
    for y in sampled:
        wanted = make_largest.tiled_row(rows, y, side).reshape(side, 3)
        row = np.asarray(indices[y, :side])
        if row.max() >= colours or not np.array_equal(palette[row], wanted):
            sys.exit(f"row {y} does not give back the input's colours")
    print(f"ok: {head.width} x {head.height}, {colours} colours, sampled rows give back the input exactly")


if __name__ == "__main__":
    main()
