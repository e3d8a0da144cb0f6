#!/usr/bin/python3
"""Reads what bench/run.sh measured (hyperfine JSON, /usr/bin/time -v output and the
outputs themselves), checks every output, prints the results table, and writes it
as Markdown with the targets, plus the data file for the chart."""
import argparse
import filecmp
import json
import os
import pathlib
import platform
import re
import struct
import subprocess

INPUTS = [
    ("ladybird", "LadyBird photograph, 2560 × 1600 (4.1 MP)"),
    ("elephants", "Elephants photograph, 5640 × 3172 (17.9 MP)"),
    ("elephants_256", "Elephants reduced to ≤ 256 colours, 17.9 MP"),
    ("all_colours", "all 16,777,216 colours once, 4096 × 4096"),
]
TOOLS = ["tintfold", "imagemagick", "graphicsmagick", "pillow_mediancut", "pillow_fastoctree", "netpbm", "cp"]
PEERS = [tool for tool in TOOLS if tool not in ("tintfold", "cp")]
MIB = 1 << 20


def output_path(work, input_name, tool):
    if tool == "tintfold":
        return work / "in" / f"{input_name}_8.bmp"
    return work / "out" / f"{input_name}.{tool}.bmp"


def bmp_dimensions(path):
    with open(path, "rb") as f:
        head = f.read(54)
    width, height = struct.unpack_from("<ii", head, 18)
    return width, height


def check_palette_bmp(path, width, height):
    """Returns "ok" or what is wrong with the output at path: it must be an
    uncompressed 8-bit palette BMP of the input's size, announcing and holding at
    most 256 colours, and ImageMagick's identify must read it back."""
    if not path.exists():
        return "missing"
    with open(path, "rb") as f:
        head = f.read(54)
    if len(head) < 54 or head[:2] != b"BM":
        return "not a BMP"
    got_width, got_height = struct.unpack_from("<ii", head, 18)
    bits, compression = struct.unpack_from("<HI", head, 28)
    colours_used = struct.unpack_from("<I", head, 46)[0]
    if bits != 8 or compression != 0:
        return f"{bits}-bit, compression {compression}"
    if (got_width, got_height) != (width, height):
        return f"size {got_width} x {got_height}"
    if colours_used > 256:
        return f"announces {colours_used} colours"
    identified = subprocess.run(
        ["identify", "-format", "%[type] %k %w %h", str(path)], capture_output=True, text=True
    )
    if identified.returncode != 0:
        return "identify refused it: " + identified.stderr.strip()[:80]
    kind, colours, id_width, id_height = identified.stdout.split()
    if int(colours) > 256 or (int(id_width), int(id_height)) != (width, height):
        return f"identify: {identified.stdout}"
    return f"ok ({kind}, {colours} colours)"


def time_v_fields(path):
    text = path.read_text()
    rss_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    user = float(re.search(r"User time \(seconds\): ([\d.]+)", text).group(1))
    system = float(re.search(r"System time \(seconds\): ([\d.]+)", text).group(1))
    status = int(re.search(r"Exit status: (\d+)", text).group(1))
    return rss_kib * 1024, user + system, status


def version_of(command):
    try:
        out = subprocess.run(command, capture_output=True, text=True, shell=True).stdout
        return out.strip().splitlines()[0] if out.strip() else "?"
    except OSError:
        return "?"


def ratio_text(value):
    return f"{value:.3f}" if value < 0.1 else f"{value:.2f}"


def seconds(value):
    return f"{value:.3f}" if value < 10 else f"{value:.2f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", type=pathlib.Path, required=True)
    parser.add_argument("--tintfold", required=True)
    parser.add_argument("--mode", default="full")
    parser.add_argument("--runs", nargs=3, required=True, metavar=("MIN", "MAX", "BUDGET_S"))
    parser.add_argument("--warmup", type=int, required=True)
    parser.add_argument("--started", required=True)
    parser.add_argument("--load", nargs=2, required=True)
    parser.add_argument("--markdown", type=pathlib.Path, required=True)
    parser.add_argument("--chart-data", type=pathlib.Path, required=True)
    args = parser.parse_args()
    work = args.work

    rows = {}
    for input_name, _ in INPUTS:
        source = work / "in" / f"{input_name}.bmp"
        width, height = bmp_dimensions(source)
        for tool in TOOLS:
            timing = work / "json" / f"{input_name}.{tool}.json"
            if not timing.exists():
                continue
            result = json.loads(timing.read_text())["results"][0]
            rss, cpu, status = time_v_fields(work / "rss" / f"{input_name}.{tool}.txt")
            out = output_path(work, input_name, tool)
            if tool == "cp":
                check = "ok (copy)" if filecmp.cmp(source, out, shallow=False) else "differs from input"
            else:
                check = check_palette_bmp(out, width, height)
            if status != 0:
                check = f"exit status {status}; " + check
            rows[input_name, tool] = {
                "median": result["median"],
                "min": result["min"],
                "max": result["max"],
                "runs": len(result["times"]),
                "rss": rss,
                "cpu": cpu,
                "check": check,
                "in_bytes": source.stat().st_size,
                "out_bytes": out.stat().st_size if out.exists() else 0,
            }

    header = ["input", "tool", "median s", "× Tintfold", "min–max s", "runs", "peak RSS MiB", "CPU s", "output"]
    table = []
    for input_name, _ in INPUTS:
        base = rows.get((input_name, "tintfold"))
        for tool in TOOLS:
            row = rows.get((input_name, tool))
            if row is None:
                continue
            ratio = ratio_text(row["median"] / base["median"]) if base else "?"
            table.append(
                [
                    input_name,
                    tool,
                    seconds(row["median"]),
                    ratio,
                    f"{seconds(row['min'])}–{seconds(row['max'])}",
                    str(row["runs"]),
                    f"{row['rss'] / MIB:.1f}",
                    f"{row['cpu']:.2f}",
                    row["check"],
                ]
            )

    targets = []

    def target(name, measured, met):
        targets.append([name, measured, "met" if met else "**missed**"])

    def both(input_name, tool_a, tool_b):
        a, b = rows.get((input_name, tool_a)), rows.get((input_name, tool_b))
        return (a, b) if a and b else (None, None)

    def ratio_target(name, input_name, peer, peer_label, at_most):
        tint, other = both(input_name, "tintfold", peer)
        if tint:
            ratio = tint["median"] / other["median"]
            measured = f"{seconds(tint['median'])} s vs {peer_label} {seconds(other['median'])} s"
            target(name, f"{measured} = {ratio_text(ratio)} ×", ratio <= at_most)

    photo = [(rows[("elephants", tool)]["median"], tool) for tool in PEERS if ("elephants", tool) in rows]
    if photo:
        fastest = min(photo)[1]
        ratio_target("17.9 MP photograph: Tintfold ≤ 0.33 × fastest peer", "elephants", fastest, fastest, 0.33)
    ratio_target("17.9 MP, ≤ 256 colours: Tintfold ≤ 5 × cp", "elephants_256", "cp", "cp", 5)
    ratio_target(
        "all 16.7 M colours: Tintfold ≤ 0.5 × ImageMagick", "all_colours", "imagemagick", "ImageMagick", 0.5
    )
    for input_name, _ in INPUTS:
        tint = rows.get((input_name, "tintfold"))
        if tint:
            limit = tint["in_bytes"] + tint["out_bytes"] + 64 * MIB
            target(
                f"{input_name}: peak RSS ≤ input + output + 64 MiB",
                f"{tint['rss'] / MIB:.1f} MiB against a limit of {limit / MIB:.1f} MiB",
                tint["rss"] <= limit,
            )

    widths = [max(len(line[i]) for line in [header] + table) for i in range(len(header))]
    for line in [header] + table:
        print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
    print()
    for line in targets:
        print(f"{line[2]:>10}  {line[0]}: {line[1]}")

    def markdown_table(head, body):
        lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
        lines += ["| " + " | ".join(line) + " |" for line in body]
        return "\n".join(lines)

    commit = version_of("git rev-parse --short HEAD")
    if version_of("git status --porcelain --untracked-files=no") not in ("?", ""):
        commit += " (with uncommitted changes)"
    cpu = version_of("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2")
    netpbm = version_of("dpkg-query -W -f '${Version}' netpbm")
    pillow = version_of("/usr/bin/python3 -c 'import PIL; print(PIL.__version__)'")
    md = [
        "# Benchmark results",
        "",
        f"Made by `bash bench/run.sh{' --quick' if args.mode == 'quick' else ''}` on {args.started}, "
        f"Tintfold at commit {commit}.",
        "",
    ]
    if args.mode == "quick":
        md += ["**Quick mode: one timed run each. These figures only show that the harness works.**", ""]
    md += [
        f"Machine: {os.cpu_count()} cores, {cpu.strip()}, {platform.system()} {platform.release()}; "
        f"load average (1, 5, 15 min) {' '.join(args.load[0].split())} before, "
        f"{' '.join(args.load[1].split())} after. The machine is shared: other work ran beside this one.",
        "",
        "For each tool and input: one run under `/usr/bin/time -v` for peak RSS and CPU time (user + "
        "system; for netpbm's pipeline, the RSS of its largest process), which also serves as the warm-up"
        + (f", then {args.warmup} more warm-up runs" if args.warmup else "")
        + f", then as many hyperfine runs as fit in {args.runs[2]} s, at least {args.runs[0]} and at most "
        f"{args.runs[1]}. × Tintfold is the tool's median over Tintfold's median on the same input; "
        "below 1 is faster than Tintfold. netpbm runs on the small photograph only (tens of seconds a run "
        "on the others).",
        "",
        markdown_table(header, table),
        "",
        "## Targets",
        "",
        markdown_table(["target", "measured (medians, same run)", "verdict"], targets),
        "",
        "## Inputs and peers",
        "",
    ]
    md += [f"- `{name}.bmp`: {text}." for name, text in INPUTS]
    md += [
        "",
        "The photographs come from Debian's mate-backgrounds package; all inputs are 24-bit BMPs with a "
        "54-byte header, made by `bench/prepare_inputs.py`. The all-colours image puts pixel number n "
        "through a fixed bijection of 24-bit values (odd multipliers and xor-shifts), which scatters "
        "neighbouring colours over the image.",
        "",
        f"- Tintfold: `{args.tintfold} IN` (one thread), Release build of this checkout. ImageMagick and "
        "GraphicsMagick may use both cores (compare CPU s with the median).",
        f"- ImageMagick ({version_of('convert -version')}): "
        "`convert IN -colors 256 -type Palette -compress None BMP3:OUT`, "
        "with Debian's stock resource policy (256 MiB of memory before it spills to a disk cache).",
        f"- GraphicsMagick ({version_of('gm version')}): "
        "`gm convert IN -colors 256 -type Palette -compress None BMP3:OUT`. Both write run-length encoded "
        "BMPs without `-compress None`; with it, every tool writes the uncompressed layout Tintfold writes.",
        f"- Pillow {pillow}: "
        "`bench/pillow_quantize.py` with `Image.quantize(256)` (median cut) and "
        "`method=Image.Quantize.FASTOCTREE`, saved as BMP; the times include starting Python.",
        f"- netpbm {netpbm}: "
        "`bmptopnm IN | pnmquant 256 | ppmtobmp -bpp 8 > OUT`.",
        "- cp: `cp IN OUT`, the floor: reading and writing the bytes alone.",
        f"- {version_of('hyperfine --version')}.",
        "",
    ]
    largest = pathlib.Path(__file__).with_name("largest.md")
    if largest.exists():
        md += [largest.read_text().rstrip(), ""]
    args.markdown.write_text("\n".join(md))

    columns = [tool for tool in TOOLS if any((name, tool) in rows for name, _ in INPUTS)]
    with open(args.chart_data, "w") as data:
        data.write("input " + " ".join(columns) + "\n")
        for input_name, _ in INPUTS:
            values = [f"{rows[input_name, tool]['median']:.4f}" if (input_name, tool) in rows else "?" for tool in columns]
            data.write(input_name + " " + " ".join(values) + "\n")


if __name__ == "__main__":
    main()
