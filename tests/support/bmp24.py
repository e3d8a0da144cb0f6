"""Writes the 24-bit BMPs that the test, fuzzing, example and benchmark scripts feed
the tool: a 14-byte file header, an info header (40 bytes unless asked otherwise),
then rows of blue-green-red triples, each padded with zeros to a multiple of 4 bytes,
bottom row first. Written by hand rather than through Pillow so that the header
layout is ours to promise, whatever made the pixels. Scripts elsewhere in the tree
import it after putting this folder on sys.path."""
import struct

HEADER_BYTES = 54


def row_bytes(width):
    """Bytes per stored row, padding included."""
    return (3 * width + 3) // 4 * 4


def header(width, height, gap=0, header_size=40, top_down=False):
    """The 54 header bytes of a width x height image whose pixel block starts `gap`
    bytes after them (where a larger info header leaves room); a top-down image's
    height field is negative."""
    image_bytes = row_bytes(width) * height
    offset = HEADER_BYTES + gap
    # The size fields have 32 bits: the largest images overflow them, as they do in
    # every writer, and readers go by width and height instead.
    head = b"BM" + struct.pack("<IHHI", (offset + image_bytes) & 0xFFFFFFFF, 0, 0, offset)
    head += struct.pack(
        "<IiiHHIIiiII", header_size, width, -height if top_down else height, 1, 24, 0, image_bytes & 0xFFFFFFFF, 2835, 2835, 0, 0
    )
    return head


def bmp24(width, height, pixels, gap=0, header_size=40, top_down=False):
    """The whole file for `pixels`, (blue, green, red) triples bottom row first, with
    `gap` zero bytes between the headers and the pixels; `top_down` stores the same
    image top row first, under a negative height."""
    padding = bytes(row_bytes(width) - 3 * width)
    rows = bytearray()
    for y in reversed(range(height)) if top_down else range(height):
        for pixel in pixels[y * width : (y + 1) * width]:
            rows += bytes(pixel)
        rows += padding
    return header(width, height, gap, header_size, top_down) + bytes(gap) + bytes(rows)


def from_rgb(width, height, rgb):
    """The whole file for `rgb`, red-green-blue bytes with the top row first, as
    image libraries hand them out."""
    pixels = []
    for y in reversed(range(height)):
        line = rgb[3 * width * y : 3 * width * (y + 1)]
        pixels += [(line[x + 2], line[x + 1], line[x]) for x in range(0, 3 * width, 3)]
    return bmp24(width, height, pixels)


def write_rgb(path, rgb):
    """Writes an H x W x 3 uint8 numpy array (top row first, red-green-blue) as a BMP,
    without a pixel-by-pixel loop: the benchmark's images have millions of pixels."""
    import numpy as np

    height, width, _ = rgb.shape
    block = np.zeros((height, row_bytes(width)), dtype=np.uint8)
    block[:, : 3 * width] = rgb[::-1, :, ::-1].reshape(height, 3 * width)
    with open(path, "wb") as out:
        out.write(header(width, height))
        out.write(block.tobytes())
