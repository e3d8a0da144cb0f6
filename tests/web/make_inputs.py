#!/usr/bin/env python3
"""Writes the browser test's inputs into the folder given: the golden inputs of
tests/golden/ (whose outputs must be the NAME_8.bmp files beside them), the sample's
top-down twin (whose output must be the sample's), seeded random
images of odd widths, the table of refused files (tests/support/refusals.txt), the
fuzzer's seed corpus, and a file whose name goes beyond ASCII. Deterministic."""
import pathlib
import random
import shutil
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from bmp24 import bmp24, row_bytes  # noqa: E402
from refusals import CAT, refusals  # noqa: E402


def golden():
    """The inputs of tests/golden/, each NAME.bmp beside its NAME_8.bmp."""
    folder = ROOT / "tests" / "golden"
    return {path.stem: path.read_bytes() for path in sorted(folder.glob("*.bmp")) if not path.stem.endswith("_8")}


def top_down(data):
    """The same image stored top-down: its rows in the opposite order under a negative
    height."""
    width, height = struct.unpack_from("<ii", data, 18)
    start = max(54, struct.unpack_from("<I", data, 10)[0])
    stride = row_bytes(width)
    rows = [data[start + y * stride : start + (y + 1) * stride] for y in range(height)]
    end = start + height * stride
    return data[:22] + struct.pack("<i", -height) + data[26:start] + b"".join(reversed(rows)) + data[end:]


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
        cases[f"odd_{width}x{height}_{colours or 'all'}"] = bmp24(width, height, pixels, gap=rng.choice([0, 0, 16]))
    return cases


def main():
    into = pathlib.Path(sys.argv[1])
    into.mkdir(parents=True, exist_ok=True)
    refused = {f"refused_{name}": data for name, data, _ in refusals()}
    twins = {"top_down_sample": top_down(golden()["sample"])}
    for cases in (golden(), twins, refused, odd_widths()):
        for name, data in cases.items():
            (into / f"{name}.bmp").write_bytes(data)
    for seed in sorted((ROOT / "fuzz" / "corpus").glob("*.bmp")):
        shutil.copyfile(seed, into / f"seed_{seed.name}")
    # A name beyond ASCII, as a user's may be.
    (into / "café ünï.bmp").write_bytes(CAT)


if __name__ == "__main__":
    main()
