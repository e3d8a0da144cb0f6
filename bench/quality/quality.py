#!/usr/bin/python3
"""How the output looks beside the peers: each tool reduces the benchmark photographs
to 256 colours, and its result is measured against the original.

  /usr/bin/python3 bench/quality/quality.py --tintfold build/tintfold
  options:
    --inputs DIR      ladybird.bmp and elephants.bmp from DIR (default bench/work/in;
                      bench/prepare_inputs.py makes what is missing)
    --markdown FILE   the report (default bench/quality/quality.md)
    --picture FILE    the side-by-side crop (default doc/quality.png)
    --append FILE     instead of the two above, adds the figures to the end of FILE
                      (bench/speed/run.sh's results)
    --only-tintfold   no peers: the photographs and the golden images through Tintfold
    --photos LIST     of ladybird,elephants (default both)

For every photograph and tool: PSNR against the original; PSNR "from a distance",
where both images are first blurred by a Gaussian of 1.5 px standard deviation, as
the eye does a few feet from the screen; SSIM of the luma (scikit-image, 7 x 7
windows); and the output's size. Tintfold's output is also given by the
first bytes of its SHA-256, and so are those of the golden images (tests/golden/),
so that a change of the bytes, which no change should make, shows in the results.

The peers and their commands are the speed benchmark's (bench/speed/run.sh), with
ImageMagick's undithered reduction beside its default one. Pillow dithers only when it
maps to a palette it was given, so both its methods here map to the nearest colour.
"""
import argparse
import hashlib
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGES = ["imagemagick", "graphicsmagick", "netpbm", "python3-pil", "python3-numpy", "python3-skimage",
            "mate-backgrounds", "fonts-dejavu-core"]
# What it needs, from Debian's packages, installed when missing (as root or through sudo).
subprocess.run(["bash", "-c", 'source "$0"/scripts/apt.sh && apt_install "$@"', str(ROOT)] + PACKAGES, check=True)

import numpy as np  # noqa: E402
from PIL import Image, ImageDraw, ImageFont  # noqa: E402
from scipy.ndimage import gaussian_filter  # noqa: E402  (scikit-image brings SciPy)
from skimage.metrics import structural_similarity  # noqa: E402

sys.path.insert(0, str(ROOT / "bench"))
import prepare_inputs  # noqa: E402
import bmp24  # noqa: E402  (prepare_inputs puts tests/support on the path)

PHOTOS = {"ladybird": prepare_inputs.LADYBIRD, "elephants": prepare_inputs.ELEPHANTS}
FONT = pathlib.Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
FONT_BOLD = FONT.with_name("DejaVuSans-Bold.ttf")
PYTHON = "/usr/bin/python3"
# The parts of the ladybird photograph the picture shows (left, top, width, height):
# sharp detail in strong colour, and a smooth gradient, where undithered reductions band
# and Tintfold's carried difference leaves its dark speckles.
CROPS = [("The beetle's head", (1720, 770, 120, 90)), ("A leaf out of focus", (2340, 1200, 120, 90))]

# (id, label, command); IN and OUT stand for the files.
PEERS = [
    ("imagemagick", "ImageMagick (dithered)",
     "convert IN -colors 256 -type Palette -compress None BMP3:OUT"),
    ("imagemagick_nodither", "ImageMagick +dither",
     "convert IN +dither -colors 256 -type Palette -compress None BMP3:OUT"),
    ("graphicsmagick", "GraphicsMagick",
     "gm convert IN -colors 256 -type Palette -compress None BMP3:OUT"),
    ("pillow_fastoctree", "Pillow fast octree", f"{PYTHON} bench/pillow_quantize.py fastoctree IN OUT"),
    ("pillow_mediancut", "Pillow median cut", f"{PYTHON} bench/pillow_quantize.py mediancut IN OUT"),
    ("netpbm", "netpbm pnmquant",
     "bmptopnm IN 2>/dev/null | pnmquant 256 2>/dev/null | ppmtobmp -bpp 8 >OUT 2>/dev/null"),
]


def rgb_of(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGB"))


def gaussian_blur(rgb, sigma=1.5):
    """Each channel blurred by a Gaussian of `sigma` pixels, the kernel cut at 4 sigma,
    the edges reflected."""
    return gaussian_filter(rgb.astype(np.float32), sigma=(sigma, sigma, 0), mode="reflect", truncate=4.0)


def luma(rgb):
    """Rec. 601 luma, on which SSIM is usually measured."""
    return rgb.astype(np.float32) @ np.array([0.299, 0.587, 0.114], dtype=np.float32)


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0**2 / mse)


def measure(original, blurred_original, output_path):
    output = rgb_of(output_path)
    with Image.open(output_path) as image:
        mode, colours = image.mode, len(image.getcolors(1 << 24) or [])
    if output.shape != original.shape:
        raise RuntimeError(f"{output_path}: {output.shape}, not {original.shape}")
    return {
        "psnr": psnr(original, output),
        "psnr_far": psnr(blurred_original, gaussian_blur(output)),
        # 7 x 7 windows need an image at least that large.
        "ssim": structural_similarity(luma(original), luma(output), data_range=255)
        if min(original.shape[:2]) >= 7
        else float("nan"),
        "bytes": output_path.stat().st_size,
        "mode": mode,
        "colours": colours,
    }


def sha(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()[:12]


def run_tintfold(binary, source, folder):
    """Tintfold writes NAME_8.bmp beside its input: the input goes through a link in a
    folder of the run's own."""
    link = folder / source.name
    link.unlink(missing_ok=True)
    link.symlink_to(source.resolve())
    output = folder / (source.stem + "_8.bmp")
    output.unlink(missing_ok=True)
    printed = subprocess.run([str(binary), str(link)], capture_output=True, text=True, check=True).stdout
    if "Finished in" not in printed or not output.exists():
        raise RuntimeError(f"tintfold did not convert {source}:\n{printed}")
    return output


def run_peer(command, source, output):
    output.unlink(missing_ok=True)
    line = command.replace("IN", str(source)).replace("OUT", str(output))
    subprocess.run(["sh", "-c", line], check=True, cwd=ROOT)
    if not output.exists():
        raise RuntimeError(f"no output from: {line}")
    return output


def photo_rows(args, work):
    """photo -> (original, list of (id, label, command, output path, figures))."""
    args.inputs.mkdir(parents=True, exist_ok=True)
    rows = {}
    peers = [] if args.only_tintfold else PEERS
    for photo in args.photos.split(","):
        jpeg = PHOTOS[photo]
        source = args.inputs / f"{photo}.bmp"
        if not source.exists():
            partial = source.with_suffix(".part")
            bmp24.write_rgb(partial, prepare_inputs.photo_rgb(jpeg))
            partial.rename(source)
        original = rgb_of(source)
        blurred = gaussian_blur(original)
        rows[photo] = (original, [])
        tools = [("tintfold", "Tintfold", f"{args.tintfold} IN")] + peers
        for tool, label, command in tools:
            started = time.monotonic()
            if tool == "tintfold":
                output = run_tintfold(args.tintfold, source, work)
            else:
                output = run_peer(command, source, work / f"{photo}.{tool}.bmp")
            figures = measure(original, blurred, output)
            print(f"{photo} / {tool}: {time.monotonic() - started:.1f} s, PSNR {figures['psnr']:.2f} dB, "
                  f"far {figures['psnr_far']:.2f} dB, SSIM {figures['ssim']:.4f}", flush=True)
            rows[photo][1].append((tool, label, command, output, figures))
    return rows


def golden_rows(binary, work):
    """(name, figures of the committed output, its SHA-256, this build's)."""
    rows = []
    golden = ROOT / "tests" / "golden"
    folder = work / "golden"
    folder.mkdir(exist_ok=True)
    for committed in sorted(golden.glob("*_8.bmp")):
        source = golden / (committed.name[: -len("_8.bmp")] + ".bmp")
        if not source.exists():
            continue
        original = rgb_of(source)
        rows.append((source.stem, measure(original, gaussian_blur(original), committed), sha(committed),
                     sha(run_tintfold(binary, source, folder))))
    return rows


def db(value):
    return "lossless" if value == float("inf") else f"{value:.2f} dB"


def ssim_text(figures):
    return "n/a" if np.isnan(figures["ssim"]) else f"{figures['ssim']:.4f}"


def table(rows, with_sha):
    lines = ["| tool | PSNR | PSNR from a distance | SSIM | output bytes | colours |" + (" SHA-256 |" if with_sha else ""),
             "|---|---|---|---|---|---|" + ("---|" if with_sha else "")]
    for tool, label, command, output, f in rows:
        name = f"**{label}**" if tool == "tintfold" else label
        lines.append(f"| {name} | {db(f['psnr'])} | {db(f['psnr_far'])} | {ssim_text(f)} | {f['bytes']:,} | "
                     f"{f['colours']} |" + (f" `{sha(output)}` |" if with_sha else ""))
    return lines


def golden_table(rows):
    lines = ["| golden image | PSNR | PSNR from a distance | SSIM | committed SHA-256 | this build's |",
             "|---|---|---|---|---|---|"]
    for name, f, committed, built in rows:
        mark = "" if committed == built else " **differs**"
        lines.append(f"| {name} | {db(f['psnr'])} | {db(f['psnr_far'])} | {ssim_text(f)} | "
                     f"`{committed}` | `{built}`{mark} |")
    return lines


def picture(original, rows, path):
    """Each crop of the original and of each output, 2 x nearest-neighbour, labelled,
    four to a row: narrow enough to be shown at its size beside text."""
    scale, label_height, heading_height, gap, columns = 2, 22, 30, 6, 4
    tiles = [("Original", original)] + [(label, rgb_of(output)) for _, label, _, output, _ in rows]
    tile_rows = (len(tiles) + columns - 1) // columns
    width, height = CROPS[0][1][2:]
    tile_w, tile_h = width * scale, height * scale + label_height
    block_h = heading_height + tile_rows * (tile_h + gap)
    sheet = Image.new("RGB", (columns * tile_w + (columns - 1) * gap, len(CROPS) * block_h), "white")
    draw = ImageDraw.Draw(sheet)
    label_font, heading_font = ImageFont.truetype(str(FONT), 13), ImageFont.truetype(str(FONT_BOLD), 16)
    for c, (heading, (left, top, w, h)) in enumerate(CROPS):
        assert (w, h) == (width, height), "every crop the same size"
        y0 = c * block_h
        draw.text((2, y0 + 6), f"{heading} (x {left}, y {top}, {w} x {h} px, shown 2 x)", fill="black",
                  font=heading_font)
        for i, (label, rgb) in enumerate(tiles):
            x = (i % columns) * (tile_w + gap)
            y = y0 + heading_height + (i // columns) * (tile_h + gap)
            crop = Image.fromarray(np.ascontiguousarray(rgb[top : top + h, left : left + w]))
            sheet.paste(crop.resize((tile_w, h * scale), Image.Resampling.NEAREST), (x, y + label_height))
            draw.text((x + 2, y + 3), label, fill="black", font=label_font)
    sheet.save(path, optimize=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tintfold", type=pathlib.Path, required=True)
    parser.add_argument("--inputs", type=pathlib.Path, default=ROOT / "bench" / "work" / "in")
    parser.add_argument("--markdown", type=pathlib.Path, default=ROOT / "bench" / "quality" / "quality.md")
    parser.add_argument("--picture", type=pathlib.Path, default=ROOT / "doc" / "quality.png")
    parser.add_argument("--append", type=pathlib.Path)
    parser.add_argument("--only-tintfold", action="store_true")
    parser.add_argument("--photos", default=",".join(PHOTOS), help="of " + ", ".join(PHOTOS))
    args = parser.parse_args()
    args.tintfold = args.tintfold.resolve()
    args.inputs = args.inputs.resolve()

    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    with tempfile.TemporaryDirectory(prefix="tintfold-quality-") as scratch:
        work = pathlib.Path(scratch)
        rows = photo_rows(args, work)
        golden = golden_rows(args.tintfold, work)
        lines = ["## How the output looks" if args.append else "# How the output looks", ""]
        lines += [f"`/usr/bin/python3 bench/quality/quality.py {' '.join(sys.argv[1:])}`, {started}. "
                  "PSNR against the original; PSNR from a distance with both first blurred by a Gaussian "
                  "of 1.5 px standard deviation; SSIM of the luma (Rec. 601; scikit-image, 7 x 7 windows). "
                  "Higher is closer.", ""]
        for photo, (original, photo_table) in rows.items():
            height, width, _ = original.shape
            lines += [f"{'###' if args.append else '##'} {photo} ({width} x {height})", ""]
            lines += table(photo_table, True) + [""]
        lines += [f"{'###' if args.append else '##'} The golden images", "",
                  "The committed outputs of tests/golden/ against their inputs, and whether this build "
                  "writes the same bytes.", ""] + golden_table(golden) + [""]
        if not args.only_tintfold:
            lines += [f"{'###' if args.append else '##'} The commands", ""]
            for tool, label, command in PEERS:
                lines.append(f"- {label}: `{command.replace(f'{PYTHON} ', '')}`")
            lines.append("")
        text = "\n".join(lines)
        if args.append:
            with open(args.append, "a") as out:
                out.write("\n" + text)
            print(f"added the quality figures to {args.append}")
        else:
            args.markdown.write_text(text)
            if not args.only_tintfold:
                if "ladybird" in rows:
                    picture(*rows["ladybird"], args.picture)
            print(f"wrote {args.markdown} and {args.picture}")
        if any(committed != built for _, _, committed, built in golden):
            sys.exit("this build does not write the golden bytes")


if __name__ == "__main__":
    main()
