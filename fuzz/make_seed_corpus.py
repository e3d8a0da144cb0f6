#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus into fuzz/corpus/ (or the directory given): small
valid 24-bit BMPs that reach every stage (odd widths for padding, few and many
colours, larger info headers, odd but accepted fields) and broken ones that stop at
each of the reader's checks (tests/support/refusals.txt's table). Deterministic, so the committed corpus can be rebuilt
byte for byte."""
import pathlib
import random
import struct
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "support"))
from bmp24 import bmp24  # noqa: E402
from refusals import refusals  # noqa: E402


def random_pixels(rng, count, palette_size=0):
    def triple():
        return (rng.randrange(256), rng.randrange(256), rng.randrange(256))

    palette = [triple() for _ in range(palette_size)]
    return [rng.choice(palette) if palette else triple() for _ in range(count)]


def with_field(data, at, value):
    data = bytearray(data)
    data[at:at + len(value)] = value
    return bytes(data)


def u32(value):
    return struct.pack("<I", value)


def seeds():
    rng = random.Random(2026)
    red, white, blue, black = (0, 0, 255), (255, 255, 255), (255, 0, 0), (0, 0, 0)
    cat = bmp24(5, 2, [red, white, white, blue, red, blue, blue, red, white, white])
    yield "valid_cat_5x2", cat
    yield "valid_two_by_two", bmp24(2, 2, [red, white, red, black])
    yield "valid_1x1", bmp24(1, 1, [(1, 2, 3)])
    for width in range(2, 10):
        yield f"valid_width_{width}", bmp24(width, 3, random_pixels(rng, width * 3, 5))
    yield "valid_256_colours_16x16", bmp24(16, 16, [(i, 255 - i, i // 2) for i in range(256)])
    yield "valid_257_colours", bmp24(257, 1, [(i % 256, i // 256, 7) for i in range(257)])
    yield "valid_many_colours_17x23", bmp24(17, 23, random_pixels(rng, 17 * 23))
    ramp = [(x * 8, 128, 255 - x * 8) for x in range(32)] * 4
    yield "valid_gradient_32x4", bmp24(32, 4, ramp)
    v5 = bmp24(7, 5, random_pixels(rng, 35, 40), gap=84, header_size=124)
    yield "valid_v5_header", v5
    yield "valid_v4_header", bmp24(7, 5, random_pixels(rng, 35, 40), gap=68, header_size=108)
    yield "valid_offset_0", with_field(cat, 10, u32(0))
    yield "valid_trailing_bytes", cat + bytes(range(40))
    # Top-down rows (a negative height): padded and not, few colours and more than 256.
    top_down_cat = bmp24(5, 2, [red, white, white, blue, red, blue, blue, red, white, white], top_down=True)
    yield "valid_top_down_cat_5x2", top_down_cat
    yield "valid_top_down_1x1", bmp24(1, 1, [(1, 2, 3)], top_down=True)
    yield "valid_top_down_7x5", bmp24(7, 5, random_pixels(rng, 35, 40), top_down=True)
    yield "valid_top_down_many_colours_17x23", bmp24(17, 23, random_pixels(rng, 17 * 23), top_down=True)
    yield "valid_top_down_v5_header", bmp24(
        7, 5, random_pixels(rng, 35, 40), gap=84, header_size=124, top_down=True)

    # Every file of the shared table of refusals, and two that only a larger info header
    # reaches.
    for name, data, _ in refusals():
        yield f"broken_{name}", data
    yield "broken_v5_cut_before_block", v5[:100]
    yield "broken_compression_bitfields_v5", with_field(v5, 30, u32(3))


def main():
    target = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).with_name("corpus")
    target.mkdir(parents=True, exist_ok=True)
    for name, data in seeds():
        (target / f"{name}.bmp").write_bytes(data)


if __name__ == "__main__":
    main()
