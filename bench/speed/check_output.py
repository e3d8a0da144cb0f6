#!/usr/bin/python3
"""Checks one benchmark output before its tool is timed, and prints one line: "ok (...)"
or what is wrong. The exit status says whether the output is usable at all: bench/speed/run.sh
times a tool only then. An output that is a good palette BMP but not the best target's
bytes is still timed, so that one full run shows both the fault and the times.

  check_output.py IN OUT                palette check: OUT must be IN reduced
  check_output.py IN OUT --copy         OUT must be IN, byte for byte
  check_output.py IN OUT --same-as REF  OUT must be REF, byte for byte; when it is
                                        not, the palette check still says whether
                                        OUT is a usable output at all
"""
import argparse
import filecmp
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "support"))
import bmp8  # noqa: E402


def bmp_dimensions(path):
    with open(path, "rb") as f:
        head = bmp8.read_head(f.read(bmp8.HEADER_BYTES))
    return head.width, head.height


def check_palette_bmp(path, width, height):
    """Returns "ok (...)" or what is wrong with the output at path: it must be an
    uncompressed 8-bit palette BMP of the input's size, announcing and holding at
    most 256 colours, and ImageMagick's identify must read it back."""
    if not path.exists():
        return "missing"
    with open(path, "rb") as f:
        try:
            head = bmp8.read_head(f.read(bmp8.HEADER_BYTES))
        except ValueError as e:
            return str(e)
    if head.bits != 8 or head.compression != 0:
        return f"{head.bits}-bit, compression {head.compression}"
    if (head.width, head.height) != (width, height):
        return f"size {head.width} x {head.height}"
    if head.colours_used > 256:
        return f"announces {head.colours_used} colours"
    identified = subprocess.run(
        ["identify", "-format", "%[type] %k %w %h", str(path)], capture_output=True, text=True
    )
    if identified.returncode != 0:
        return "identify refused it: " + identified.stderr.strip()[:80]
    kind, colours, id_width, id_height = identified.stdout.split()
    if int(colours) > 256 or (int(id_width), int(id_height)) != (width, height):
        return f"identify: {identified.stdout}"
    return f"ok ({kind}, {colours} colours)"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source", type=pathlib.Path)
    parser.add_argument("output", type=pathlib.Path)
    parser.add_argument("--copy", action="store_true")
    parser.add_argument("--same-as", type=pathlib.Path)
    args = parser.parse_args()
    if args.copy:
        same = args.output.exists() and filecmp.cmp(args.source, args.output, shallow=False)
        print("ok (copy)" if same else "differs from input")
        return 0 if same else 1
    if args.same_as and args.output.exists() and filecmp.cmp(args.same_as, args.output, shallow=False):
        print("ok (same bytes as the best target)")
        return 0
    check = check_palette_bmp(args.output, *bmp_dimensions(args.source))
    print(f"differs from the best target's output; {check}" if args.same_as else check)
    return 0 if check.startswith("ok") else 1


if __name__ == "__main__":
    sys.exit(main())
