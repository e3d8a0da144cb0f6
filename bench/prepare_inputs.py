#!/usr/bin/python3
"""Makes the benchmark inputs in the folder given as the only argument, skipping
any that already exist:

  ladybird.bmp     2560 x 1600 photograph (mate-backgrounds nature/LadyBird.jpg)
  elephants.bmp    5640 x 3172 photograph (mate-backgrounds abstract/Elephants_5640x3172.jpg)
  elephants_256.bmp  the same photograph reduced to at most 256 colours (median cut,
                   no dithering) and stored as 24-bit again: the lossless path
  all_colours.bmp  4096 x 4096, each of the 16,777,216 colours exactly once, in a
                   scrambled order (see scrambled_colours)
  elephants_spread.bmp  the photograph's 200-colour median cut with its colours
                   replaced by 200 spread over the whole cube: lossless, where no
                   two palette colours lie close (see spread_rgb)
  elephants_posterised.bmp  the photograph posterised to 11 levels a channel: 468
                   colours, which the selection covers with 53 slots (lossy, few slots)
  random_16.bmp, random_200.bmp  5640 x 3172, 16 or 200 random colours, a random one
                   at every pixel: lossless, with a colour change at nearly every pixel
  runs_16.bmp, runs_200.bmp  the same colours in runs of 64 pixels
  small/           300 small images, 16 x 16 to 320 x 240: crops of the photographs
                   and flat art of a few colours (see small_images), for the batch
                   timing of one process per file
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


def spread_rgb(rgb, colours=200):
    """The photograph's shapes in colours far apart: its median cut to `colours`
    colours, each index then given a colour drawn uniformly from the cube with a fixed
    seed (distinct ones)."""
    indices = np.asarray(
        Image.fromarray(rgb).quantize(colours, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    )
    rng = np.random.default_rng(200)
    palette = np.unique(rng.integers(0, 256, size=(4 * colours, 3), dtype=np.uint8), axis=0)
    palette = palette[rng.permutation(len(palette))[:colours]]
    return palette[indices]


def posterised_rgb(rgb, step=24):
    """Each channel rounded to a multiple of `step` (255 at the top): more than 256
    colours in a few far-apart levels, which a high tolerance covers with few slots."""
    return ((rgb.astype(np.int32) + step // 2) // step * step).clip(0, 255).astype(np.uint8)


def lossless_rgb(colours, run, width=5640, height=3172):
    """`colours` distinct colours drawn from the cube with a fixed seed, in runs of `run`
    pixels (1: a colour drawn afresh at every pixel), the runs' colours drawn at random."""
    rng = np.random.default_rng(colours)
    palette = np.unique(rng.integers(0, 256, size=(4 * colours, 3), dtype=np.uint8), axis=0)
    palette = palette[rng.permutation(len(palette))[:colours]]
    pixels = width * height
    indices = np.repeat(rng.integers(0, colours, size=-(-pixels // run)), run)[:pixels]
    return palette[indices].reshape(height, width, 3)


def small_images(folder, count=300):
    """`count` BMPs from 16 x 16 to 320 x 240, sizes spread evenly on a log scale: odd
    ones are crops of the two photographs, even ones flat art (a background and a few
    rectangles of 2 to 16 colours), as icons, sprites and splash screens are."""
    folder.mkdir(parents=True, exist_ok=True)
    if len(list(folder.glob("*.bmp"))) == count:
        return
    rng = np.random.default_rng(300)
    photos = [photo_rgb(LADYBIRD), photo_rgb(ELEPHANTS)]
    for i in range(count):
        width = int(round(np.exp(rng.uniform(np.log(16), np.log(320)))))
        height = int(round(np.exp(rng.uniform(np.log(16), np.log(240)))))
        if i % 2:
            photo = photos[i // 2 % 2]
            y = int(rng.integers(0, photo.shape[0] - height))
            x = int(rng.integers(0, photo.shape[1] - width))
            rgb = photo[y : y + height, x : x + width].copy()
        else:
            colours = rng.integers(0, 256, size=(int(rng.integers(2, 17)), 3), dtype=np.uint8)
            rgb = np.empty((height, width, 3), dtype=np.uint8)
            rgb[:] = colours[0]
            for _ in range(int(rng.integers(1, 12))):
                y0, y1 = sorted(rng.integers(0, height + 1, size=2))
                x0, x1 = sorted(rng.integers(0, width + 1, size=2))
                rgb[y0:y1, x0:x1] = colours[rng.integers(0, len(colours))]
        bmp24.write_rgb(folder / f"small_{i:03d}_{width}x{height}.bmp", rgb)


def main():
    work = pathlib.Path(sys.argv[1])
    work.mkdir(parents=True, exist_ok=True)
    wanted = {
        "ladybird.bmp": lambda: photo_rgb(LADYBIRD),
        "elephants.bmp": lambda: photo_rgb(ELEPHANTS),
        "elephants_256.bmp": lambda: reduced_rgb(photo_rgb(ELEPHANTS)),
        "all_colours.bmp": scrambled_colours,
        "elephants_spread.bmp": lambda: spread_rgb(photo_rgb(ELEPHANTS)),
        "elephants_posterised.bmp": lambda: posterised_rgb(photo_rgb(ELEPHANTS)),
        "random_16.bmp": lambda: lossless_rgb(16, 1),
        "random_200.bmp": lambda: lossless_rgb(200, 1),
        "runs_16.bmp": lambda: lossless_rgb(16, 64),
        "runs_200.bmp": lambda: lossless_rgb(200, 64),
    }
    for name, make in wanted.items():
        path = work / name
        if path.exists():
            continue
        print(f"making {path}", flush=True)
        partial = path.with_suffix(".part")
        bmp24.write_rgb(partial, make())
        partial.rename(path)
    small_images(work / "small")


if __name__ == "__main__":
    main()
