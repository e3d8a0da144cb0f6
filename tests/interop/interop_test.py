#!/usr/bin/env python3
"""Checks Tintfold against one program people use around it.

    interop_test.py --tintfold PATH --tool NAME [--decoder PROGRAM]

NAME is one of imagemagick, graphicsmagick, ffmpeg, netpbm, pillow, chromium, or one
of the decoders of games and small tools, each a small program of ours built around
its library (decoders/; --decoder names it, or says "missing:WHY"): sdl2 (SDL2's
SDL_LoadBMP), stb (stb_image), gdkpixbuf (GdkPixbuf), windows (LoadImageW and GDI+,
run under Wine: TINTFOLD_WINE names Wine).

Decoding: a set of generated images (1 x 1, widths 1 to 9, two colours, greys, 256
colours, more than 256 colours, a downscaled photograph) is converted with tintfold,
and the tool decodes every output. Each decoded pixel must be the palette colour of
the index that tintfold stored for it; palette and index rows are parsed here, byte
by byte, so the expected pixels never come from a BMP reader.

Encoding (all but chromium and the decoder programs): the tool writes a 24-bit BMP of an odd-width image with
more than 256 colours, and tintfold must turn it into exactly the bytes it makes from
the plain 54-byte-header file of the same pixels, which this script writes itself.

A missing tool skips the test (exit 77) on a developer's machine and fails it when
CI=true, so CI never passes on a decoder that was not there.

Only the standard library is needed, and Pillow for the pillow tool and the photograph.
"""

import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
import bmp24  # noqa: E402
import bmp8  # noqa: E402

SKIP = 77
PHOTO = Path("/usr/share/backgrounds/mate/nature/LadyBird.jpg")
IN_CI = os.environ.get("CI") == "true"


class Refused(Exception):
    """The tool would not read or write a file; the message says what it said."""


class Missing(Exception):
    """Something the test needs is not installed."""


# ---------------------------------------------------------------- images and files
# An image here is (width, height, rgb): rgb holds 3 bytes per pixel, red first, top
# row first, as decoders and PPM files give them.


def noise(width, height, seed, colours=None):
    rng = random.Random(seed)
    palette = [bytes(rng.randrange(256) for _ in range(3)) for _ in range(colours or 0)]
    if palette:
        return width, height, b"".join(rng.choice(palette) for _ in range(width * height))
    return width, height, bytes(rng.randrange(256) for _ in range(3 * width * height))


def gradient(width, height):
    rgb = bytearray()
    for y in range(height):
        for x in range(width):
            rgb += bytes((255 * x // (width - 1), 255 * y // (height - 1), (37 * x + 11 * y) % 256))
    return width, height, bytes(rgb)


def greys(width, height):
    rgb = bytearray()
    for i in range(width * height):
        level = (i * 41) % 256
        rgb += bytes((level, level, level))
    return width, height, bytes(rgb)


def two_colours(width, height, first, second):
    """`first` is the first colour in stored order (the bottom row's first pixel)."""
    rows = [[first if (x * y + x) % 3 == 0 else second for x in range(width)] for y in range(height)]
    return width, height, b"".join(b"".join(row) for row in reversed(rows))


def every_colour_once(width, height, seed):
    """width * height distinct colours (at most 256 here), shuffled."""
    rng = random.Random(seed)
    colours = rng.sample(range(1 << 24), width * height)
    return width, height, b"".join(c.to_bytes(3, "big") for c in colours)


def photograph():
    """LadyBird.jpg from Debian's mate-backgrounds, an eighth of its size, odd width."""
    try:
        from PIL import Image
    except ImportError as e:
        raise Missing(f"Pillow ({e}); Debian's package is python3-pil") from e
    if not PHOTO.is_file():
        raise Missing(f"{PHOTO} (Debian's package mate-backgrounds)")
    with Image.open(PHOTO) as img:
        small = img.convert("RGB").reduce(8)
        small = small.crop((0, 0, small.width - 1, small.height))
        return small.width, small.height, small.tobytes()


def ppm(image):
    width, height, rgb = image
    return b"P6\n%d %d\n255\n" % (width, height) + rgb


def png_with_chromaticities(image):
    """A PNG that carries gamma and sRGB's chromaticities (gAMA, cHRM), as files from
    cameras and other editors do; GraphicsMagick then writes a 108-byte header."""
    width, height, rgb = image

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + rgb[3 * width * y : 3 * width * (y + 1)] for y in range(height))
    chrm = struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
        + chunk(b"gAMA", struct.pack(">I", 45455))
        + chunk(b"cHRM", chrm)
        + chunk(b"IDAT", zlib.compress(raw))
        + chunk(b"IEND", b"")
    )


def expected_pixels(output):
    """Parses tintfold's 8-bit BMP and gives (width, height, rgb) of the palette colour
    of every stored index, top row first. Anything but the layout tintfold writes is an
    error, so a change of layout cannot slip past as a decoder's fault."""
    try:
        head = bmp8.read_head(output)
    except ValueError as e:
        raise AssertionError(f"output is {e}") from e
    width, height, offset, colours_used = head.width, head.height, head.offset, head.colours_used
    if (head.info_size, head.planes, head.bits, head.compression) != (40, 1, 8, 0):
        raise AssertionError(f"unexpected info header {head.info_size, head.planes, head.bits, head.compression}")
    if not 1 <= colours_used <= 256 or offset != 54 + 4 * colours_used:
        raise AssertionError(f"palette count {colours_used} and offset {offset} disagree")
    stride = bmp8.row_bytes(width)
    if head.file_size != len(output) or len(output) != offset + stride * height or width <= 0 or height <= 0:
        raise AssertionError(f"{width} x {height} does not fit {len(output)} bytes (size field {head.file_size})")
    palette = [entry[::-1] for entry in bmp8.palette(output, head)]
    rgb = bytearray()
    for y in range(height):
        row = output[offset + stride * (height - 1 - y) :][:width]
        for index in row:
            if index >= colours_used:
                raise AssertionError(f"index {index} beyond a palette of {colours_used}")
            rgb += palette[index]
    return width, height, bytes(rgb)


def read_pnm(data):
    """(width, height, rgb) from a binary PBM, PGM, PPM or PAM with maxval 255 (1 for
    PBM). A PAM with alpha must be opaque: our files have no transparency."""
    magic = data[:2]
    fields, at = {}, 2
    if magic == b"P7":
        end = data.index(b"ENDHDR\n")
        for line in data[3:end].decode("ascii").splitlines():
            if line and not line.startswith("#"):
                key, value = line.split(None, 1)
                fields[key] = value
        width, height = int(fields["WIDTH"]), int(fields["HEIGHT"])
        depth, maxval, at = int(fields["DEPTH"]), int(fields["MAXVAL"]), end + 7
    else:
        numbers = []
        wanted = 2 if magic == b"P4" else 3
        while len(numbers) < wanted:
            while data[at : at + 1].isspace():
                at += 1
            if data[at : at + 1] == b"#":
                at = data.index(b"\n", at)
                continue
            start = at
            while not data[at : at + 1].isspace():
                at += 1
            numbers.append(int(data[start:at]))
        at += 1
        width, height = numbers[:2]
        maxval = numbers[2] if wanted == 3 else 1
        depth = {b"P4": 1, b"P5": 1, b"P6": 3}.get(magic)
        if depth is None:
            raise AssertionError(f"unexpected netpbm format {magic!r}")
    if magic != b"P4" and maxval != 255:
        raise AssertionError(f"unexpected maxval {maxval}")
    body = data[at:]
    if magic == b"P4":
        stride = (width + 7) // 8
        rgb = bytearray()
        for y in range(height):
            for x in range(width):
                black = body[stride * y + x // 8] >> (7 - x % 8) & 1
                rgb += b"\0\0\0" if black else b"\xff\xff\xff"
        return width, height, bytes(rgb)
    body = body[: width * height * depth]
    if len(body) != width * height * depth:
        raise AssertionError("pixel data cut short")
    if depth == 1:
        return width, height, bytes(v for v in body for _ in range(3))
    if depth == 3:
        return width, height, bytes(body)
    if depth == 4:
        if any(a != 255 for a in body[3::4]):
            raise AssertionError("decoded pixels are not opaque")
        return width, height, bytes(v for i, v in enumerate(body) if i % 4 != 3)
    raise AssertionError(f"unexpected depth {depth}")


def bmp_header_summary(data):
    try:
        head = bmp8.read_head(data)
    except ValueError as e:
        return 0, str(e)
    order = "top-down" if head.height < 0 else "bottom-up"
    return head.info_size, (f"{head.info_size}-byte info header, {head.width} x {head.height} ({order}), "
                            f"{head.bits} bits, compression {head.compression}, pixels at {head.offset}")


# ---------------------------------------------------------------- the tools


def need(*names):
    """The first of `names` on PATH."""
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    raise Missing(" or ".join(names))


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, timeout=120, **kwargs)
    if result.returncode != 0:
        said = (result.stderr or result.stdout).decode(errors="replace").strip()
        raise Refused(f"{' '.join(map(str, command))} exited {result.returncode}: {said}")
    return result


def imagemagick():
    # ImageMagick 7 is `magick`; Debian 12 ships 6, whose own binary is named for its
    # build. Plain `convert` comes last: on some machines it is a wrapper in front.
    return need("magick", "convert-im6.q16", "convert")


def pillow_module():
    try:
        from PIL import Image
    except ImportError as e:
        raise Missing(f"Pillow for {sys.executable} ({e}); Debian's package is python3-pil") from e
    return Image


def windows_path(path):
    """The name Wine gives a Unix path: its drive Z: is the Unix root."""
    return "Z:" + str(path).replace("/", "\\")


def decode_with(tool, paths, work, decoder=None):
    """{path: (width, height, rgb) or Refused}."""
    results = {}
    if tool.startswith("windows/"):
        api = tool.split("/")[1]
        pairs = []
        for path in paths:
            pairs += [windows_path(path), windows_path(work / f"{path.stem}.{api}.ppm")]
        said = subprocess.run([os.environ.get("TINTFOLD_WINE", "wine"), decoder, api, *pairs],
                              capture_output=True, timeout=240).stderr.decode(errors="replace")
        for path in paths:
            out = work / f"{path.stem}.{api}.ppm"
            why = [line for line in said.splitlines() if path.name in line] or ["no image came back"]
            results[path] = read_pnm(out.read_bytes()) if out.exists() else Refused(why[0])
        return results
    if tool == "chromium":
        node = need("node")
        pairs = []
        for path in paths:
            pairs += [str(path), str(work / (path.stem + ".pam"))]
        said = run([node, str(HERE / "chromium_decode.mjs"), *pairs]).stderr.decode(errors="replace")
        for path in paths:
            pam = work / (path.stem + ".pam")
            why = [line for line in said.splitlines() if path.name in line] or ["no image came back"]
            results[path] = read_pnm(pam.read_bytes()) if pam.exists() else Refused(why[0])
        return results
    for path in paths:
        out = work / (path.stem + ".ppm")  # ffmpeg picks its writer by the suffix
        try:
            if tool == "pillow":
                Image = pillow_module()
                with Image.open(path) as img:
                    # Pillow gives a black-and-white palette as mode 1 and greys as L.
                    rgb = img.convert("RGB")
                    results[path] = (rgb.width, rgb.height, rgb.tobytes())
                continue
            if tool == "imagemagick":
                run([imagemagick(), str(path), "-depth", "8", f"PPM:{out}"])
            elif tool == "graphicsmagick":
                run([need("gm"), "convert", str(path), "-depth", "8", f"PPM:{out}"])
            elif tool == "ffmpeg":
                run([need("ffmpeg"), "-v", "error", "-nostdin", "-y", "-i", str(path), "-pix_fmt", "rgb24",
                     str(out)])
            elif tool == "netpbm":
                out.write_bytes(run([need("bmptopnm"), str(path)]).stdout)
            elif tool in DECODER_PROGRAMS:
                run([decoder, str(path), str(out)])
            results[path] = read_pnm(out.read_bytes())
        except Refused as e:
            results[path] = e
    return results


def encode_with(tool, image, work):
    """The tool's 24-bit BMP of `image`, as bytes."""
    src_ppm, out = work / "source.ppm", work / f"{tool}.bmp"
    src_ppm.write_bytes(ppm(image))
    if tool == "imagemagick":
        run([imagemagick(), str(src_ppm), str(out)])
    elif tool == "graphicsmagick":
        src_png = work / "source.png"
        src_png.write_bytes(png_with_chromaticities(image))
        run([need("gm"), "convert", str(src_png), str(out)])
    elif tool == "ffmpeg":
        run([need("ffmpeg"), "-v", "error", "-nostdin", "-y", "-i", str(src_ppm), "-pix_fmt", "bgr24", str(out)])
    elif tool == "netpbm":
        out.write_bytes(run([need("ppmtobmp"), str(src_ppm)]).stdout)
    elif tool == "pillow":
        Image = pillow_module()
        width, height, rgb = image
        Image.frombytes("RGB", (width, height), rgb).save(out)
    return out.read_bytes()


def check_installed(tool, decoder):
    """Raises Missing unless everything `tool`'s checks run is here."""
    if tool in DECODER_PROGRAMS or tool == "windows":
        if decoder is None or decoder.startswith("missing:"):
            raise Missing(decoder[len("missing:"):] if decoder else f"--decoder for {tool}")
        if tool == "windows":
            need(os.environ.get("TINTFOLD_WINE", "wine"))
    elif tool == "imagemagick":
        imagemagick()
    elif tool == "graphicsmagick":
        need("gm")
    elif tool == "ffmpeg":
        need("ffmpeg")
    elif tool == "netpbm":
        need("bmptopnm")
        need("ppmtobmp")
    elif tool == "pillow":
        pillow_module()
    elif tool == "chromium":
        need("node")
        if not (HERE.parent / "node_modules" / "playwright-core").is_dir():
            raise Missing(f"playwright-core (run `npm ci` in {HERE.parent})")
        chromium = os.environ.get("TINTFOLD_CHROMIUM", "/usr/bin/chromium")
        if not os.access(chromium, os.X_OK):
            raise Missing(f"{chromium} (Debian's package chromium)")


# ---------------------------------------------------------------- the checks


def convert(tintfold, bmp_path):
    """Runs tintfold on `bmp_path`, in its folder; returns the output's bytes."""
    result = subprocess.run([tintfold, bmp_path.name], cwd=bmp_path.parent, capture_output=True, timeout=120)
    output = bmp_path.with_name(bmp_path.name[:-4] + "_8.bmp")
    if result.returncode != 0 or result.stderr or not output.exists():
        said = result.stdout.decode(errors="replace").strip().replace("\n", " | ")
        raise AssertionError(f"tintfold did not convert {bmp_path.name} (exit {result.returncode}): {said}")
    return output.read_bytes()


def decoding_cases():
    cases = {"one_pixel": noise(1, 1, seed=1)}
    for width in range(1, 10):
        cases[f"width_{width}"] = noise(width, 4, seed=width)
    black, white = b"\0\0\0", b"\xff\xff\xff"
    cases["black_then_white"] = two_colours(11, 5, black, white)
    cases["white_then_black"] = two_colours(11, 5, white, black)
    cases["greys"] = greys(13, 7)
    cases["colours_256"] = every_colour_once(16, 16, seed=256)
    cases["palette_of_200"] = noise(29, 19, seed=200, colours=200)
    cases["gradient"] = gradient(67, 45)
    cases["noise"] = noise(31, 17, seed=31)
    return cases


# GraphicsMagick 1.3.40 refuses every BMP shorter than 66 bytes with "Unexpected
# end-of-file", a textbook 58-byte 24-bit 1 x 1 file as much as our 62-byte output of
# a single-colour row of up to 4 pixels. That is its fault, not the file's: the same
# file with 4 bytes appended must then decode to the right pixels, and the limit is
# printed so that it stays in view.
GM_SHORTEST = 66


def graphicsmagick_short_file(path, work, refusal):
    if "Unexpected end-of-file" not in str(refusal):
        return refusal
    longer = work / f"{path.stem}_plus4.bmp"
    longer.write_bytes(path.read_bytes() + bytes(4))
    got = decode_with("graphicsmagick", [longer], work)[longer]
    if not isinstance(got, Exception):
        print(f"  KNOWN: graphicsmagick refuses {path.name} ({len(path.read_bytes())} bytes) as it refuses every "
              f"BMP under {GM_SHORTEST} bytes; with 4 bytes appended it decodes, checked below")
    return got


# Pillow 9.4 takes an 8-bit BMP whose palette is exactly black then white for a
# 1-bit image (mode "1") and unpacks each index byte as eight pixels, so it shows
# garbage; the same image with white first decodes right (the white_then_black case).
# The wrong pixels must be exactly that misreading, and it is printed.
def pillow_black_and_white(path, got):
    output = path.read_bytes()
    head = bmp8.read_head(output)
    if head.colours_used != 2 or output[54:62] != b"\0\0\0\0\xff\xff\xff\0":
        return False
    width, height = head.width, head.height
    stride = bmp8.row_bytes(width)
    misread = bytearray()
    for y in range(height):
        row = output[62 + stride * (height - 1 - y) :]
        for x in range(width):
            misread += b"\xff\xff\xff" if row[x // 8] >> (7 - x % 8) & 1 else b"\0\0\0"
    if got != (width, height, bytes(misread)):
        return False
    print(f"  KNOWN: pillow misreads {path.name}: a palette of black then white makes it unpack the 8-bit "
          f"indices as 1-bit pixels")
    return True


def check_decoding(tool, tintfold, work, decoder=None):
    cases = decoding_cases()
    try:
        cases["photograph"] = photograph()
    except Missing as e:
        missing(str(e), part="the photograph")
    outputs = {}
    for name, image in cases.items():
        source = work / f"{name}.bmp"
        source.write_bytes(bmp24.from_rgb(*image))
        produced = source.with_name(f"{name}_8.bmp")
        convert(tintfold, source)
        outputs[produced] = expected_pixels(produced.read_bytes())
        # Up to 256 colours convert without loss, so there the palette colours must
        # also be the source's pixels: this catches a swap of channels or rows that a
        # decoder would faithfully show.
        width, height, rgb = image
        if len({rgb[i : i + 3] for i in range(0, len(rgb), 3)}) <= 256 and outputs[produced] != image:
            raise AssertionError(f"{produced.name} does not hold the pixels of {source.name}")

    failures = []
    decoded = decode_with(tool, list(outputs), work, decoder)
    for path, want in outputs.items():
        got = decoded[path]
        width, height, rgb = want
        palette_count = bmp8.read_head(path.read_bytes()).colours_used
        if isinstance(got, Exception) and tool == "graphicsmagick" and len(path.read_bytes()) < GM_SHORTEST:
            got = graphicsmagick_short_file(path, work, got)
        if isinstance(got, Exception):
            failures.append(f"{path.name}: refused: {got}")
            continue
        if tool == "pillow" and pillow_black_and_white(path, got):
            continue
        if got[:2] != (width, height):
            failures.append(f"{path.name}: decoded as {got[0]} x {got[1]}, not {width} x {height}")
            continue
        wrong = [i for i in range(width * height) if got[2][3 * i : 3 * i + 3] != rgb[3 * i : 3 * i + 3]]
        if wrong:
            i = wrong[0]
            failures.append(
                f"{path.name}: {len(wrong)} of {width * height} pixels differ; "
                f"first at x={i % width} y={i // width}: "
                f"decoded {got[2][3 * i : 3 * i + 3].hex()}, palette says {rgb[3 * i : 3 * i + 3].hex()}"
            )
        else:
            print(f"  {tool} decodes {path.name} ({width} x {height}, {palette_count} colours): "
                  f"all {width * height} pixels match")
    return failures


def check_encoding(tool, tintfold, work):
    image = noise(37, 23, seed=37)  # odd width: one padding byte per input row
    assert len({image[2][i : i + 3] for i in range(0, len(image[2]), 3)}) > 256
    reference = work / "plain.bmp"
    reference.write_bytes(bmp24.from_rgb(*image))
    want = convert(tintfold, reference)

    encoded = work / f"from_{tool}.bmp"
    try:
        encoded.write_bytes(encode_with(tool, image, work))
    except Refused as e:
        return [f"{tool} could not write the BMP: {e}"]
    data = encoded.read_bytes()
    info_size, summary = bmp_header_summary(data)
    print(f"  {tool} writes {summary}")
    failures = []
    # These two are here for their larger headers; a smaller one would leave the
    # skip to the pixel offset untested.
    expected_info_size = {"imagemagick": 124, "graphicsmagick": 108}.get(tool)
    if expected_info_size and info_size != expected_info_size:
        failures.append(f"{tool} wrote a {info_size}-byte info header, not {expected_info_size}")
    try:
        got = convert(tintfold, encoded)
    except AssertionError as e:
        return failures + [f"{tool}'s BMP: {e}"]
    if got != want:
        first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
        failures.append(f"{tool}'s BMP converts to other bytes than the plain file: first difference at "
                        f"byte {first} ({len(got)} vs {len(want)} bytes)")
    else:
        print(f"  {tool}'s BMP converts to the same {len(got)} bytes as the plain 54-byte-header file")
    return failures


def missing(what, part=None):
    """Ends the test, skipped, unless only `part` of it is left out; with CI=true, fails."""
    if IN_CI:
        print(f"FAIL: missing {what}; with CI=true every decoder and encoder must be installed (.ci/run does it)")
        sys.exit(1)
    print(f"SKIP{' ' + part if part else ''}: missing {what}")
    if part is None:
        sys.exit(SKIP)


# Our small programs around a library, run as PROGRAM IN.bmp OUT.ppm.
DECODER_PROGRAMS = ("sdl2", "stb", "gdkpixbuf")
# Windows' imaging API under Wine: user32's LoadImageW and GDI+.
WINDOWS_APIS = ("gdi", "gdiplus")
TOOLS = ("imagemagick", "graphicsmagick", "ffmpeg", "netpbm", "pillow", "chromium", *DECODER_PROGRAMS, "windows")
ENCODERS = ("imagemagick", "graphicsmagick", "ffmpeg", "netpbm", "pillow")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tintfold", required=True, type=Path)
    parser.add_argument("--tool", required=True, choices=TOOLS)
    parser.add_argument("--decoder", help="the decoder program, or missing:WHY")
    args = parser.parse_args()
    tintfold = str(args.tintfold.resolve())

    try:
        check_installed(args.tool, args.decoder)
    except Missing as e:
        missing(str(e))

    work = Path(tempfile.mkdtemp(prefix=f"tintfold-interop-{args.tool}-"))
    try:
        if args.tool == "windows":
            failures = []
            for api in WINDOWS_APIS:
                failures += check_decoding(f"windows/{api}", tintfold, work, args.decoder)
        else:
            failures = check_decoding(args.tool, tintfold, work, args.decoder)
        if args.tool in ENCODERS:
            failures += check_encoding(args.tool, tintfold, work)
    except Missing as e:
        missing(str(e))
    except (AssertionError, Refused) as e:
        failures = [str(e)]
    if failures:
        print(f"FAIL ({args.tool}); files kept in {work}")
        for failure in failures:
            print(f"  {failure}")
        return 1
    shutil.rmtree(work)
    print(f"PASS ({args.tool})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
