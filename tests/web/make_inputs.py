#!/usr/bin/env python3
"""Writes the browser test's inputs into the folder given: the golden cases (the same
images tests/golden_test.cpp converts, so that their outputs must be the files in
tests/golden/), seeded random images of odd widths, the table of hostile headers and
cut files, and the fuzzer's seed corpus. Deterministic."""
import pathlib
import random
import shutil
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def mt19937(seed):
    """A random.Random whose getrandbits(32) gives std::mt19937(seed)'s words: the C++
    fixture seeds the engine with one number, which Python's own seeding does not."""
    state = [seed & 0xFFFFFFFF]
    for i in range(1, 624):
        state.append((1812433253 * (state[-1] ^ (state[-1] >> 30)) + i) & 0xFFFFFFFF)
    rng = random.Random()
    rng.setstate((3, tuple(state + [624]), None))
    return rng


def random_pixels(count, seed, palette_size=0):
    """tests/support/bmp_fixture.cpp's random_pixels, word for word."""
    rng = mt19937(seed)

    def triple():
        v = rng.getrandbits(32)
        return (v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF)

    palette = [triple() for _ in range(palette_size)]
    return [palette[rng.getrandbits(32) % palette_size] if palette_size else triple() for _ in range(count)]


def make_bmp24(width, height, pixels, gap=0):
    """tests/support/bmp_fixture.cpp's make_bmp24: the same header bytes."""
    padding = (4 - 3 * width % 4) % 4
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            rows += bytes(pixels[y * width + x])
        rows += bytes(padding)
    size = 54 + gap + len(rows)
    head = b"BM" + struct.pack("<IHHI", size, 0, 0, 54 + gap)
    head += struct.pack("<IiiHH", 40, width, height, 1, 24) + bytes(24)
    return head + bytes(gap) + bytes(rows)


RED, WHITE, BLUE, BLACK = (0, 0, 255), (255, 255, 255), (255, 0, 0), (0, 0, 0)
CAT = make_bmp24(5, 2, [RED, WHITE, WHITE, BLUE, RED, BLUE, BLUE, RED, WHITE, WHITE])


def golden():
    """name -> input bytes; the output must be tests/golden/<name>_8.bmp."""
    cases = {"sample": (ROOT / "examples" / "sample.bmp").read_bytes(), "cat": CAT,
             "two_by_two": make_bmp24(2, 2, [RED, WHITE, RED, BLACK])}
    for name, width, height, seed, palette in [("random_7x3", 7, 3, 1, 0), ("random_17x7_200", 17, 7, 2, 200),
                                               ("random_101x61_256", 101, 61, 5, 256),
                                               ("random_103x61_257", 103, 61, 6, 257),
                                               ("random_37x23", 37, 23, 7, 0), ("random_257x33", 257, 33, 3, 0)]:
        cases[name] = make_bmp24(width, height, random_pixels(width * height, seed, palette))
    return cases


def with_bytes(data, at, value):
    data = bytearray(data)
    data[at:at + len(value)] = value
    return bytes(data)


def hostile():
    """The header fields and cuts the tool refuses, each on cat.bmp."""
    cases = {"offset_past_end": with_bytes(CAT, 10, struct.pack("<I", 87)),
             "offset_inside_block": with_bytes(CAT, 10, struct.pack("<I", 60)),
             "offset_FFFFFFFF": with_bytes(CAT, 10, struct.pack("<I", 0xFFFFFFFF)),
             "offset_0": with_bytes(CAT, 10, struct.pack("<I", 0)),
             "bits_0": with_bytes(CAT, 28, b"\0"), "bits_8": with_bytes(CAT, 28, b"\x08"),
             "bits_32": with_bytes(CAT, 28, b"\x20"), "bits_0x118": with_bytes(CAT, 29, b"\x01"),
             "compressed": with_bytes(CAT, 30, struct.pack("<I", 1)),
             "huge_in_100_bytes": with_bytes(CAT[:100], 18, struct.pack("<II", 65535, 65535)),
             "not_a_bitmap": b"GIF89a" + bytes(60), "empty": b""}
    for label, value in [("0", 0), ("-1", 0xFFFFFFFF), ("65536", 65536), ("7FFFFFFF", 0x7FFFFFFF)]:
        cases["width_" + label] = with_bytes(CAT, 18, struct.pack("<I", value))
        cases["height_" + label] = with_bytes(CAT, 22, struct.pack("<I", value))
    for length in [1, 2, 20, 23, 28, 29, 54, 55, 70, 85]:
        cases[f"cut_{length}"] = CAT[:length]
    return cases


def odd_widths():
    """Seeded random images whose widths need every amount of row padding and leave
    tails for the vector kernels, some with few colours, some with many."""
    rng = random.Random(17)
    cases = {}
    for width, height, colours in [(1, 1, 0), (3, 5, 3), (5, 9, 0), (9, 4, 40), (15, 15, 300), (31, 7, 0),
                                   (63, 17, 256), (129, 65, 0), (333, 101, 0), (1023, 3, 12)]:
        palette = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(colours)]
        pixels = [rng.choice(palette) if palette else tuple(rng.randrange(256) for _ in range(3))
                  for _ in range(width * height)]
        cases[f"odd_{width}x{height}_{colours or 'all'}"] = make_bmp24(width, height, pixels, gap=rng.choice([0, 0, 16]))
    return cases


def main():
    into = pathlib.Path(sys.argv[1])
    into.mkdir(parents=True, exist_ok=True)
    for cases in (golden(), hostile(), odd_widths()):
        for name, data in cases.items():
            (into / f"{name}.bmp").write_bytes(data)
    for seed in sorted((ROOT / "fuzz" / "corpus").glob("*.bmp")):
        shutil.copyfile(seed, into / f"seed_{seed.name}")
    # A name beyond ASCII, as a user's may be.
    (into / "café ünï.bmp").write_bytes(CAT)


if __name__ == "__main__":
    main()
