#!/usr/bin/python3
"""The Pillow peer: pillow_quantize.py METHOD IN OUT, where METHOD is mediancut or
fastoctree. Reads a BMP, reduces it to at most 256 colours with Image.quantize and
saves an 8-bit palette BMP, as a Pillow user would."""
import sys

from PIL import Image

METHODS = {"mediancut": Image.Quantize.MEDIANCUT, "fastoctree": Image.Quantize.FASTOCTREE}


def main():
    method, source, target = sys.argv[1:4]
    with Image.open(source) as image:
        image.convert("RGB").quantize(256, method=METHODS[method]).save(target, format="BMP")


if __name__ == "__main__":
    main()
