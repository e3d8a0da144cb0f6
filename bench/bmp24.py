"""Plain 24-bit BMP writing for the benchmark inputs: a 14-byte file header and a
40-byte info header (pixels at offset 54), bottom-up rows, blue-green-red order.
Written by hand rather than through Pillow so that the header layout is ours to
promise, whatever Pillow version made the pixels."""
import struct

HEADER_BYTES = 54


def row_bytes(width):
    return (3 * width + 3) // 4 * 4


def header(width, height):
    """The 54 header bytes of a width x height 24-bit BMP."""
    image_bytes = row_bytes(width) * height
    file_bytes = HEADER_BYTES + image_bytes
    # The file-size field is 32 bits: the largest images overflow it, as they do
    # in every writer, and readers go by width and height instead.
    head = b"BM" + struct.pack("<IHHI", file_bytes & 0xFFFFFFFF, 0, 0, HEADER_BYTES)
    head += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, image_bytes & 0xFFFFFFFF, 2835, 2835, 0, 0)
    return head


def write_rgb(path, rgb):
    """Writes an H x W x 3 uint8 numpy array (top row first, red-green-blue) as a BMP."""
    import numpy as np

    height, width, _ = rgb.shape
    stride = row_bytes(width)
    block = np.zeros((height, stride), dtype=np.uint8)
    block[:, : 3 * width] = rgb[::-1, :, ::-1].reshape(height, 3 * width)
    with open(path, "wb") as out:
        out.write(header(width, height))
        out.write(block.tobytes())
