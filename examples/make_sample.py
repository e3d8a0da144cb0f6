#!/usr/bin/env python3
"""Draws examples/sample.bmp: a 97 x 61 24-bit BMP with a sky gradient, a sun and a
hill, a few thousand colours in all. Odd width, so every row carries padding."""
import math
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "support"))
from bmp24 import bmp24  # noqa: E402

WIDTH, HEIGHT = 97, 61


def colour_at(x, y):
    # y counts from the top; BMP rows are stored bottom-up.
    red, green, blue = 40 + y * 2, 90 + y * 2, 230 - y
    if (x - 70) ** 2 + (y - 14) ** 2 < 81:
        red, green, blue = 250, 210 - (x - 70) ** 2, 40
    if y > 40 + 8 * math.sin(x / 11):
        red, green, blue = 30 + x // 3, 120 + (x * y) % 40, 35
    return blue, green, red


def main():
    pixels = [colour_at(x, y) for y in reversed(range(HEIGHT)) for x in range(WIDTH)]
    pathlib.Path(__file__).with_name("sample.bmp").write_bytes(bmp24(WIDTH, HEIGHT, pixels))


if __name__ == "__main__":
    main()
