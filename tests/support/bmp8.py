"""Reads the 8-bit palette BMPs the tool writes, for every script that checks one: the
fields of the 54 header bytes, the stored row length and the palette. It checks only
that the bytes are a BMP's; what a caller expects of the fields is the caller's to
say. The header layout is the one every BMP shares, so a 24-bit input's size reads
the same way. Scripts elsewhere in the tree import it after putting this folder on
sys.path."""
import struct
from typing import NamedTuple

HEADER_BYTES = 54


class Head(NamedTuple):
    file_size: int
    offset: int  # where the index rows start
    info_size: int
    width: int
    height: int
    planes: int
    bits: int
    compression: int
    colours_used: int

    @property
    def palette_entries(self):
        """Entries the palette holds: 0 colours used means as many as the bits allow."""
        return self.colours_used or 1 << self.bits


def read_head(data):
    """The header of the BMP whose first bytes are `data` (the rest may follow or not).
    Raises ValueError when they are too few or not a BMP's."""
    if len(data) < HEADER_BYTES or data[:2] != b"BM":
        raise ValueError("not a BMP")
    file_size, _, offset = struct.unpack_from("<III", data, 2)
    info_size, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    colours_used = struct.unpack_from("<I", data, 46)[0]
    return Head(file_size, offset, info_size, width, height, planes, bits, compression, colours_used)


def row_bytes(width):
    """Bytes per stored row of indices, padding included."""
    return (width + 3) // 4 * 4


def palette(data, head):
    """The palette's (blue, green, red) triples, as stored after the 54 header bytes;
    `data` must reach that far."""
    end = HEADER_BYTES + 4 * head.palette_entries
    if len(data) < end:
        raise ValueError(f"palette of {head.palette_entries} cut short")
    return [bytes(data[at : at + 3]) for at in range(HEADER_BYTES, end, 4)]
