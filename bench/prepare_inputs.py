#!/usr/bin/python3
"""Makes the benchmark inputs in the folder given as the only argument, skipping
any that already exist:

  ladybird.bmp     2560 x 1600 photograph (mate-backgrounds nature/LadyBird.jpg)
  elephants.bmp    5640 x 3172 photograph (mate-backgrounds abstract/Elephants_5640x3172.jpg)
  elephants_256.bmp  the same photograph reduced to at most 256 colours (median cut,
                   no dithering) and stored as 24-bit again: the lossless path
  all_colours.bmp  4096 x 4096, each of the 16,777,216 colours exactly once, in a
                   scrambled order (see scrambled_colours)
"""
import pathlib
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "support"))
import bmp24  # noqa: E402

BACKGROUNDS = pathlib.Path("/usr/share/backgrounds/mate")
LADYBIRD = BACKGROUNDS / "nature/LadyBird.jpg"
ELEPHANTS = BACKGROUNDS / "abstract/Elephants_5640x3172.jpg"


def photo_rgb(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGB"))


def reduced_rgb(rgb, colours=256):
    image = Image.fromarray(rgb).quantize(colours, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    reduced = np.asarray(image.convert("RGB"))
    distinct = np.unique(reduced.reshape(-1, 3).view(np.dtype((np.void, 3)))).size
    assert distinct <= colours, distinct
    return reduced


def scrambled_colours(width=4096, height=4096):
    """Every 24-bit colour once. A plain sweep (colour = pixel number) would hand the
    tool long runs of neighbouring colours in the order it meets them; real worst
    cases are not that tidy, so the pixel number goes through a fixed bijection of
    24-bit values first (odd multipliers and xor-shifts, each invertible modulo 2^24),
    which scatters neighbouring colours over the whole image, the same on every
    machine."""
    mask = (1 << 24) - 1
    x = np.arange(1 << 24, dtype=np.uint64)
    x = (x * 0x9E3779) & mask  # 0x9E3779 is odd
    x ^= x >> 13
    x = (x * 0x5BD1E5) & mask  # odd
    x ^= x >> 11
    x = (x * 0x27D4EB) & mask  # odd
    x ^= x >> 12
    assert np.bincount(x.astype(np.int64), minlength=1 << 24).min() == 1, "not a bijection"
    rgb = np.empty((1 << 24, 3), dtype=np.uint8)
    rgb[:, 0] = (x >> 16) & 0xFF
    rgb[:, 1] = (x >> 8) & 0xFF
    rgb[:, 2] = x & 0xFF
    return rgb.reshape(height, width, 3)


def main():
    work = pathlib.Path(sys.argv[1])
    work.mkdir(parents=True, exist_ok=True)
    wanted = {
        "ladybird.bmp": lambda: photo_rgb(LADYBIRD),
        "elephants.bmp": lambda: photo_rgb(ELEPHANTS),
        "elephants_256.bmp": lambda: reduced_rgb(photo_rgb(ELEPHANTS)),
        "all_colours.bmp": scrambled_colours,
    }
    for name, make in wanted.items():
        path = work / name
        if path.exists():
            continue
        print(f"making {path}", flush=True)
        partial = path.with_suffix(".part")
        bmp24.write_rgb(partial, make())
        partial.rename(path)


if __name__ == "__main__":
    main()
