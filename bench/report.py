#!/usr/bin/python3
"""Reads what bench/run.sh measured (hyperfine JSON, /usr/bin/time -v output, the
output checks, the builds and the Highway target each ran), prints the tables, and
writes them as Markdown with the targets, plus the data file for the chart."""
import argparse
import json
import os
import pathlib
import platform
import re
import statistics
import subprocess

INPUTS = [
    ("ladybird", "LadyBird photograph, 2560 × 1600 (4.1 MP)"),
    ("elephants", "Elephants photograph, 5640 × 3172 (17.9 MP)"),
    ("elephants_256", "Elephants reduced to ≤ 256 colours, 17.9 MP"),
    ("all_colours", "all 16,777,216 colours once, 4096 × 4096"),
    ("elephants_spread", "Elephants in 200 colours spread over the cube, lossless, 17.9 MP"),
]
# "tintfold" is the build with every target, the one a user gets.
TOOLS = ["tintfold", "imagemagick", "graphicsmagick", "pillow_mediancut", "pillow_fastoctree", "netpbm", "cp"]
PEER_LABELS = {
    "imagemagick": "ImageMagick",
    "graphicsmagick": "GraphicsMagick",
    "pillow_mediancut": "Pillow median cut",
    "pillow_fastoctree": "Pillow fast octree",
    "netpbm": "netpbm",
    "cp": "cp",
}
# The inputs the speed targets name; LadyBird counts only for "no input got slower".
TARGET_INPUTS = ["elephants", "elephants_256", "all_colours", "elephants_spread"]
BASELINE = "tintfold_baseline"
MIB = 1 << 20


def time_v_fields(path):
    text = path.read_text()
    rss_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    user = float(re.search(r"User time \(seconds\): ([\d.]+)", text).group(1))
    system = float(re.search(r"System time \(seconds\): ([\d.]+)", text).group(1))
    status = int(re.search(r"Exit status: (\d+)", text).group(1))
    return rss_kib * 1024, user + system, status


def read_builds(work):
    """The Tintfold builds in run order, best first: id, label, binary, compile
    definitions, and what the build's probe said it compiled and runs."""
    builds = []
    for line in (work / "builds.tsv").read_text().splitlines():
        build_id, label, binary, definitions = line.split("\t")
        probe = dict(
            entry.split(" ", 1) for entry in (work / "targets" / f"{build_id}.txt").read_text().splitlines()
        )
        builds.append(
            {
                "id": build_id,
                "label": label,
                "binary": binary,
                "definitions": definitions,
                "ran": probe.get("dispatched", "?"),
                "compiled": probe.get("compiled", "not recorded"),
            }
        )
    return builds


def read_times(work, input_name):
    """Every timed run of every tool on the input: the alternating rounds and the
    single hyperfine run of each slower peer."""
    times = {}
    for path in sorted(work.glob(f"json/{input_name}.*.json")):
        for result in json.loads(path.read_text())["results"]:
            times.setdefault(result["command"], []).extend(result["times"])
    return times


def output_path(work, input_name, tool):
    if tool.startswith("tintfold"):
        return work / "tintfold" / tool / f"{input_name}_8.bmp"
    return work / "out" / f"{input_name}.{tool}.bmp"


def compare_outputs(path, reference):
    """How the BMP at path differs from the one at reference: the same bytes, the
    same palette and pixels under another header, or different."""
    if not path.exists() or not reference.exists():
        return "missing"
    ours, theirs = path.read_bytes(), reference.read_bytes()
    if ours == theirs:
        return "same bytes"

    def body(data):
        # Palette and pixels: everything after the 14-byte file header and the info
        # header, whose size is its own first field.
        info_size = int.from_bytes(data[14:18], "little") if len(data) >= 18 else 0
        return data[14 + info_size :]

    if body(ours) == body(theirs):
        return "same palette and pixels, header differs"
    return "palette or pixels differ"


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


def markdown_table(head, body):
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    lines += ["| " + " | ".join(line) + " |" for line in body]
    return "\n".join(lines)


def print_table(head, body):
    widths = [max(len(line[i]) for line in [head] + body) for i in range(len(head))]
    for line in [head] + body:
        print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
    print()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", type=pathlib.Path, required=True)
    parser.add_argument("--inputs", type=pathlib.Path, required=True)
    parser.add_argument("--invocation", required=True)
    parser.add_argument("--mode", default="full")
    parser.add_argument("--runs", nargs=3, required=True, metavar=("MIN", "MAX", "BUDGET_S"))
    parser.add_argument("--warmup", type=int, required=True)
    parser.add_argument("--started", required=True)
    parser.add_argument("--load", nargs=2, required=True)
    parser.add_argument("--markdown", type=pathlib.Path, required=True)
    parser.add_argument("--chart-data", type=pathlib.Path, required=True)
    args = parser.parse_args()
    work = args.work

    builds = read_builds(work)
    build_ids = [build["id"] for build in builds]
    label = {build["id"]: build["label"] for build in builds} | PEER_LABELS
    baseline = next((build for build in builds if build["id"] == BASELINE), None)

    rows = {}
    for input_name, _ in INPUTS:
        source = args.inputs / f"{input_name}.bmp"
        times = read_times(work, input_name)
        for tool in TOOLS + build_ids:
            usage = work / "rss" / f"{input_name}.{tool}.txt"
            if (input_name, tool) in rows or not usage.exists():
                continue
            rss, cpu, status = time_v_fields(usage)
            check = (work / "check" / f"{input_name}.{tool}.txt").read_text().strip()
            if status != 0:
                check = f"exit status {status}; " + check
            out = output_path(work, input_name, tool)
            runs = times.get(tool, [])
            rows[input_name, tool] = {
                "median": statistics.median(runs) if runs else None,
                "min": min(runs, default=None),
                "max": max(runs, default=None),
                "runs": len(runs),
                "rss": rss,
                "cpu": cpu,
                "check": check if runs else f"not timed: {check}",
                "in_bytes": source.stat().st_size,
                "out_bytes": out.stat().st_size if out.exists() else 0,
            }

    def median(input_name, tool):
        row = rows.get((input_name, tool))
        return row["median"] if row else None

    def ratio_cell(input_name, tool, reference):
        ours, theirs = median(input_name, tool), median(input_name, reference)
        return ratio_text(ours / theirs) if ours and theirs else "–"

    def timing_cells(row):
        if row["median"] is None:
            return ["–", "–", "0"]
        return [seconds(row["median"]), f"{seconds(row['min'])}–{seconds(row['max'])}", str(row["runs"])]

    header = ["input", "tool", "median s", "× Tintfold", "min–max s", "runs", "peak RSS MiB", "CPU s", "output"]
    table = []
    for input_name, _ in INPUTS:
        for tool in TOOLS:
            row = rows.get((input_name, tool))
            if row is None:
                continue
            median_s, spread, runs = timing_cells(row)
            table.append(
                [
                    input_name,
                    tool,
                    median_s,
                    ratio_cell(input_name, tool, "tintfold"),
                    spread,
                    runs,
                    f"{row['rss'] / MIB:.1f}",
                    f"{row['cpu']:.2f}",
                    row["check"],
                ]
            )

    build_header = ["build", "compile definitions", "targets compiled", "runs on this CPU"]
    build_table = []
    for build in builds:
        definitions = build["definitions"] if build["definitions"] == "none" else f"`{build['definitions']}`"
        build_table.append([build["label"], definitions, build["compiled"], build["ran"]])

    baseline_column = f"× {baseline['label']}" if baseline else "× baseline"
    target_header = ["input", "build", "ran", "median s", "× best", baseline_column, "min–max s", "runs"]
    target_header += ["peak RSS MiB", "output"]
    target_table = []
    for input_name, _ in INPUTS:
        for build in builds:
            row = rows.get((input_name, build["id"]))
            if row is None:
                continue
            median_s, spread, runs = timing_cells(row)
            target_table.append(
                [
                    input_name,
                    build["label"],
                    build["ran"],
                    median_s,
                    ratio_cell(input_name, build["id"], "tintfold"),
                    ratio_cell(input_name, build["id"], BASELINE),
                    spread,
                    runs,
                    f"{row['rss'] / MIB:.1f}",
                    row["check"],
                ]
            )

    verdicts = []

    def verdict(name, measured, met):
        verdicts.append([name, measured, "not measured" if met is None else "met" if met else "**missed**"])

    def ratio_verdict(input_name, tool, peer, at_most):
        name = f"{input_name}: {label[tool]} ≤ {at_most:g} × {label[peer]}"
        ours, theirs = median(input_name, tool), median(input_name, peer)
        if not (ours and theirs):
            verdict(name, "not timed in this run", None)
            return
        measured = f"{seconds(ours)} s vs {seconds(theirs)} s = {ratio_text(ours / theirs)} ×"
        verdict(name, measured, ours / theirs <= at_most)

    # Builds left out of this run still need a name in the verdicts.
    label.setdefault(BASELINE, "the baseline commit")
    label.setdefault("tintfold_sse4", "SSE4 and below")
    label.setdefault("tintfold_scalar", "fallback only")
    for input_name, _ in INPUTS:
        ratio_verdict(input_name, "tintfold", BASELINE, 1.05)
    for input_name in TARGET_INPUTS:
        ratio_verdict(input_name, "tintfold_sse4", "tintfold", 2)
    for input_name in TARGET_INPUTS:
        ratio_verdict(input_name, "tintfold_scalar", "imagemagick", 1.0)
    ratio_verdict("elephants", "tintfold", "pillow_fastoctree", 0.33)
    ratio_verdict("all_colours", "tintfold", "pillow_fastoctree", 1.0)
    ratio_verdict("elephants_256", "tintfold", "cp", 2)
    ratio_verdict("elephants_spread", "tintfold", "cp", 2.5)
    for input_name, _ in INPUTS:
        # Every build of this checkout, whichever target it runs, stays in the limit.
        ours = [
            (rows[input_name, tool]["rss"], tool)
            for tool in build_ids
            if tool != BASELINE and (input_name, tool) in rows
        ]
        name = f"{input_name}: peak RSS ≤ input + output + 64 MiB, every target"
        if not ours:
            verdict(name, "not measured in this run", None)
            continue
        best = rows.get((input_name, "tintfold"))
        limit = best["in_bytes"] + best["out_bytes"] + 64 * MIB
        rss, tool = max(ours)
        measured = f"at most {rss / MIB:.1f} MiB ({label[tool]}) against {limit / MIB:.1f} MiB"
        verdict(name, measured, rss <= limit)

    def reference(input_name):
        return output_path(work, input_name, "tintfold")

    differing, compared = [], 0
    for input_name, _ in INPUTS:
        for tool in build_ids[1:]:
            if tool == BASELINE or (input_name, tool) not in rows:
                continue
            compared += 1
            how = compare_outputs(output_path(work, input_name, tool), reference(input_name))
            if how != "same bytes":
                differing.append(f"{input_name} / {label[tool]}: {how}")
    name = "every target writes the best target's bytes"
    if compared == 0:
        verdict(name, "only the best target was built", None)
    else:
        verdict(name, "; ".join(differing) or f"{compared} outputs, all identical", not differing)
    if baseline:
        outcomes = [
            (input_name, compare_outputs(output_path(work, input_name, BASELINE), reference(input_name)))
            for input_name, _ in INPUTS
            if (input_name, BASELINE) in rows
        ]
        differing = [f"{input_name}: {how}" for input_name, how in outcomes if how != "same bytes"]
        verdict(
            f"the best target writes {baseline['label']}'s bytes",
            "; ".join(differing) or f"{len(outcomes)} outputs, all identical",
            not differing if outcomes else None,
        )

    print_table(header, table)
    print_table(build_header, build_table)
    print_table(target_header, target_table)
    for line in verdicts:
        print(f"{line[2]:>12}  {line[0]}: {line[1]}")

    commit = version_of("git rev-parse --short HEAD")
    if version_of("git status --porcelain --untracked-files=no") not in ("?", ""):
        commit += " (with uncommitted changes)"
    cpu = version_of("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2")
    netpbm = version_of("dpkg-query -W -f '${Version}' netpbm")
    pillow = version_of("/usr/bin/python3 -c 'import PIL; print(PIL.__version__)'")
    hwy = version_of("dpkg-query -W -f '${Version}' libhwy-dev:$(dpkg --print-architecture)")
    md = [
        "# Benchmark results",
        "",
        f"Made by `{args.invocation}` on {args.started}, Tintfold at commit {commit}.",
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
        + "; then a check of the output, and only a usable output is timed; then as many hyperfine runs "
        f"as fit in {args.runs[2]} s, at most {args.runs[1]} and at least {args.runs[0]}, or at least one "
        "for GraphicsMagick, Pillow's median cut and netpbm, which no target compares with. The Tintfold "
        "builds, Pillow's fast octree and cp are timed in alternation: round after round, each runs once, "
        "in an order rotated every round, so that load from other work on the machine falls on all of "
        "them alike. × Tintfold is the tool's median over Tintfold's (best target) median on the same "
        "input; below 1 is faster than Tintfold. netpbm runs on the small photograph only (tens of "
        "seconds a run on the others).",
        "",
        markdown_table(header, table),
        "",
        "## Per CPU target",
        "",
        "The same checkout built once per set of Highway targets, with compile definitions only, no "
        "change to the code; each build's `tintfold_dispatch_target` (`bench/dispatch_target.cpp`, "
        "built with the same definitions) says which target its kernels run on this CPU. "
        + (
            f"{baseline['label']} is the earlier commit built the same way from a git worktree. "
            if baseline
            else ""
        )
        + "Output: every build's output must be the best target's bytes.",
        "",
        markdown_table(build_header, build_table),
        "",
        markdown_table(target_header, target_table),
        "",
        "## Targets",
        "",
        markdown_table(["target", "measured (medians, same run)", "verdict"], verdicts),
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
        "- Tintfold: `tintfold IN` (one thread), Release builds of this checkout with Highway "
        f"{hwy}. ImageMagick and GraphicsMagick may use both cores (compare CPU s with the median).",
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

    # The fallback's bars show what a CPU without a vector target gets.
    chart_tools = TOOLS[:1] + ["tintfold_scalar"] + TOOLS[1:]
    columns = [tool for tool in chart_tools if any(median(name, tool) for name, _ in INPUTS)]
    with open(args.chart_data, "w") as data:
        data.write("input " + " ".join(columns) + "\n")
        for input_name, _ in INPUTS:
            values = [f"{value:.4f}" if value else "?" for value in (median(input_name, t) for t in columns)]
            data.write(input_name + " " + " ".join(values) + "\n")


if __name__ == "__main__":
    main()
