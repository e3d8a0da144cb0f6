"""The table of files the tool refuses (refusals.txt beside this file) as bytes:
refusals() gives (name, file bytes, the lines printed after "In: NAME.bmp")."""
import pathlib

from bmp24 import bmp24

TABLE = pathlib.Path(__file__).with_name("refusals.txt")
RED, WHITE, BLUE = (0, 0, 255), (255, 255, 255), (255, 0, 0)
CAT = bmp24(5, 2, [RED, WHITE, WHITE, BLUE, RED, BLUE, BLUE, RED, WHITE, WHITE])


def apply(edit, data):
    if edit.startswith("size="):
        size = int(edit[5:], 0)
        return data[:size] + bytearray(max(0, size - len(data)))
    kind, rest = edit.split("@", 1)
    at, value = rest.split("=", 1)
    at = int(at, 0)
    if kind == "text":
        written = value.encode("ascii")
    else:
        width = {"u8": 1, "u16": 2, "u32": 4}[kind]
        written = (int(value, 0) % (1 << (8 * width))).to_bytes(width, "little")
    if len(data) < at + len(written):
        raise ValueError(f"{edit}: past the end of a {len(data)}-byte file")
    data[at : at + len(written)] = written
    return data


def refusals():
    cases = []
    for line in TABLE.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        name, edits, lines = line.split("\t")
        data = bytearray(CAT)
        for edit in edits.split():
            data = apply(edit, data)
        cases.append((name, bytes(data), lines.replace("\\n", "\n")))
    return cases
