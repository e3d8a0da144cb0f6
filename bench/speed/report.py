#!/usr/bin/python3
"""Reads what bench/speed/run.sh measured (hyperfine JSON, /usr/bin/time -v output, the
output checks, the builds and the Highway target each ran), prints the tables, and
writes them as Markdown, plus the data file for the chart. It reports figures and
ratios against the peers timed in the same run; it judges none of them."""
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
    ("random_16", "16 random colours, a random one at every pixel, lossless, 5640 × 3172"),
    ("random_200", "200 random colours, a random one at every pixel, lossless, 5640 × 3172"),
    ("runs_16", "16 random colours in runs of 64 pixels, lossless, 5640 × 3172"),
    ("runs_200", "200 random colours in runs of 64 pixels, lossless, 5640 × 3172"),
]
INPUT_NAMES = [name for name, _ in INPUTS]
# "tintfold" is the build with every target, the one a user gets.
TOOLS = ["tintfold", "imagemagick", "graphicsmagick", "pillow_mediancut", "pillow_fastoctree", "netpbm", "cp",
         "cp_synced"]
PEERS = TOOLS[1:]
PEER_LABELS = {
    "imagemagick": "ImageMagick",
    "graphicsmagick": "GraphicsMagick",
    "pillow_mediancut": "Pillow median cut",
    "pillow_fastoctree": "Pillow fast octree",
    "netpbm": "netpbm",
    "cp": "cp",
    "cp_synced": "cp, synced",
}
BASELINE = "tintfold_baseline"
MIB = 1 << 20


def parse_args():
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
    return parser.parse_args()


# Reading the measurements


def time_v_fields(path):
    text = path.read_text()
    rss_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    user = float(re.search(r"User time \(seconds\): ([\d.]+)", text).group(1))
    system = float(re.search(r"System time \(seconds\): ([\d.]+)", text).group(1))
    faults = sum(int(n) for n in re.findall(r"(?:Major|Minor) \([^)]*\) page faults: (\d+)", text))
    status = int(re.search(r"Exit status: (\d+)", text).group(1))
    return rss_kib * 1024, user, system, faults, status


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


def read_cpu_times(work, input_name):
    """User and system seconds of every timed run, as read_times: hyperfine records
    only their means over a command's runs, which in the alternating rounds are one run
    each."""
    cpu = {}
    for path in sorted(work.glob(f"json/{input_name}.*.json")):
        for result in json.loads(path.read_text())["results"]:
            runs = len(result["times"])
            user, system = cpu.setdefault(result["command"], ([], []))
            user.extend([result["user"]] * runs)
            system.extend([result["system"]] * runs)
    return cpu


def output_path(work, input_name, tool):
    if tool.startswith("tintfold"):
        return work / "tintfold" / tool / f"{input_name}_8.bmp"
    return work / "out" / f"{input_name}.{tool}.bmp"


def measured_row(work, input_name, tool, runs, cpu_runs):
    """One tool on one input: its times, peak RSS, CPU time and output check; None
    when the tool did not run on it. User and system time are the medians of the timed
    runs, or those of the one run under time -v where none was timed."""
    usage = work / "rss" / f"{input_name}.{tool}.txt"
    if not usage.exists():
        return None
    rss, user, system, faults, status = time_v_fields(usage)
    if runs and cpu_runs:
        user, system = statistics.median(cpu_runs[0]), statistics.median(cpu_runs[1])
    check = (work / "check" / f"{input_name}.{tool}.txt").read_text().strip()
    if status != 0:
        check = f"exit status {status}; " + check
    return {
        "median": statistics.median(runs) if runs else None,
        "min": min(runs, default=None),
        "max": max(runs, default=None),
        "runs": len(runs),
        "rss": rss,
        "cpu": user + system,
        "user": user,
        "system": system,
        "faults": faults,
        "check": check if runs else f"not timed: {check}",
    }


def read_rows(work, tools):
    """Every tool's row on every input it ran on, keyed by (input, tool)."""
    rows = {}
    for input_name in INPUT_NAMES:
        times = read_times(work, input_name)
        cpu = read_cpu_times(work, input_name)
        for tool in tools:
            row = measured_row(work, input_name, tool, times.get(tool, []), cpu.get(tool))
            if row is not None:
                rows[input_name, tool] = row
    return rows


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


# Figures and tables


def ratio_text(value):
    return f"{value:.3f}" if value < 0.1 else f"{value:.2f}"


def seconds(value):
    return f"{value:.3f}" if value < 10 else f"{value:.2f}"


def median(rows, input_name, tool):
    row = rows.get((input_name, tool))
    return row["median"] if row else None


def ratio_cell(rows, input_name, tool, reference):
    ours, theirs = median(rows, input_name, tool), median(rows, input_name, reference)
    return ratio_text(ours / theirs) if ours and theirs else "–"


def timing_cells(row):
    if row["median"] is None:
        return ["–", "–", "0"]
    return [seconds(row["median"]), f"{seconds(row['min'])}–{seconds(row['max'])}", str(row["runs"])]


def tool_table(rows):
    """Every tool on every input, with its median over Tintfold's."""
    head = ["input", "tool", "median s", "× Tintfold", "min–max s", "runs", "peak RSS MiB", "user s", "system s",
            "page faults", "output"]
    body = []
    for input_name in INPUT_NAMES:
        for tool in TOOLS:
            row = rows.get((input_name, tool))
            if row is None:
                continue
            median_s, spread, runs = timing_cells(row)
            rss, user, system = f"{row['rss'] / MIB:.1f}", f"{row['user']:.2f}", f"{row['system']:.2f}"
            ratio = ratio_cell(rows, input_name, tool, "tintfold")
            body.append([input_name, tool, median_s, ratio, spread, runs, rss, user, system, str(row["faults"]),
                         row["check"]])
    return head, body


def summary_table(rows):
    """One line per input: Tintfold's median and, for each peer timed beside it, the
    peer's median and how many times Tintfold's it is."""
    peers = [peer for peer in PEERS if any(median(rows, name, peer) for name in INPUT_NAMES)]
    head = ["input", "Tintfold s"] + [f"{PEER_LABELS[peer]} s (× Tintfold)" for peer in peers]
    body = []
    for input_name in INPUT_NAMES:
        ours = median(rows, input_name, "tintfold")
        if ours is None:
            continue
        line = [input_name, seconds(ours)]
        for peer in peers:
            theirs = median(rows, input_name, peer)
            line.append(f"{seconds(theirs)} ({ratio_text(theirs / ours)})" if theirs else "–")
        body.append(line)
    return head, body


def build_table(builds):
    head = ["build", "compile definitions", "targets compiled", "runs on this CPU"]
    body = []
    for build in builds:
        definitions = build["definitions"] if build["definitions"] == "none" else f"`{build['definitions']}`"
        body.append([build["label"], definitions, build["compiled"], build["ran"]])
    return head, body


def target_table(rows, builds, baseline):
    """Every build on every input, against the best target and the baseline commit."""
    baseline_column = f"× {baseline['label']}" if baseline else "× baseline"
    head = ["input", "build", "ran", "median s", "× best", baseline_column, "min–max s", "runs"]
    head += ["peak RSS MiB", "user s", "system s", "page faults", "output"]
    body = []
    for input_name in INPUT_NAMES:
        for build in builds:
            row = rows.get((input_name, build["id"]))
            if row is None:
                continue
            median_s, spread, runs = timing_cells(row)
            body.append(
                [
                    input_name,
                    build["label"],
                    build["ran"],
                    median_s,
                    ratio_cell(rows, input_name, build["id"], "tintfold"),
                    ratio_cell(rows, input_name, build["id"], BASELINE),
                    spread,
                    runs,
                    f"{row['rss'] / MIB:.1f}",
                    f"{row['user']:.2f}",
                    f"{row['system']:.2f}",
                    str(row["faults"]),
                    row["check"],
                ]
            )
    return head, body


def output_comparisons(work, rows, builds, baseline):
    """What each other build wrote, set against the best target's output: one line
    for this checkout's other targets and one for the baseline commit."""
    label = {build["id"]: build["label"] for build in builds}

    def compared(tools):
        outcomes = []
        for input_name in INPUT_NAMES:
            for tool in tools:
                if (input_name, tool) in rows:
                    reference = output_path(work, input_name, "tintfold")
                    how = compare_outputs(output_path(work, input_name, tool), reference)
                    outcomes.append((f"{input_name} / {label[tool]}", how))
        differing = [f"{what}: {how}" for what, how in outcomes if how != "same bytes"]
        return "; ".join(differing) or f"{len(outcomes)} outputs, all the same bytes"

    others = [build["id"] for build in builds[1:] if build["id"] != BASELINE]
    lines = [f"Other targets of this checkout against the best target: {compared(others)}."]
    if not others:
        lines = ["Only the best target was built."]
    if baseline:
        lines.append(f"{baseline['label']} against the best target: {compared([BASELINE])}.")
    return lines


def print_table(head, body):
    widths = [max(len(line[i]) for line in [head] + body) for i in range(len(head))]
    for line in [head] + body:
        print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
    print()


def markdown_table(head, body):
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    lines += ["| " + " | ".join(line) + " |" for line in body]
    return "\n".join(lines)


# The Markdown file


def commit_text():
    commit = version_of("git rev-parse --short HEAD")
    if version_of("git status --porcelain --untracked-files=no") not in ("?", ""):
        commit += " (with uncommitted changes)"
    return commit


# How each figure is measured, and what each peer's command is, is told once in
# doc/benchmarks.md; the results file holds what this run alone can say.
METHOD = "[doc/benchmarks.md](../../doc/benchmarks.md#how-a-run-measures)"


def how_measured(args):
    cpu = version_of("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2")
    lines = [f"Made by `{args.invocation}` on {args.started}, Tintfold at commit {commit_text()}.", ""]
    if args.mode == "quick":
        lines += ["**Quick mode: one timed run each. These figures only show that the harness works.**", ""]
    lines += [
        f"Machine: {os.cpu_count()} cores, {cpu.strip()}, {platform.system()} {platform.release()}; "
        f"load average (1, 5, 15 min) {' '.join(args.load[0].split())} before, "
        f"{' '.join(args.load[1].split())} after.",
        "",
        f"Runs: {args.warmup} warm-up runs after the one under `/usr/bin/time -v`; timed runs as fit in "
        f"{args.runs[2]} s, at most {args.runs[1]} and at least {args.runs[0]}. How each figure is "
        f"measured: {METHOD}.",
        "",
    ]
    return lines


def per_target_section(builds, baseline, build_lines, target_lines, comparisons):
    return [
        "## Per CPU target",
        "",
        markdown_table(*build_lines),
        "",
        markdown_table(*target_lines),
        "",
        *comparisons,
        "",
    ]


def inputs_and_peers_section():
    inputs = (["input", "what"], [[f"`{name}.bmp`", text] for name, text in INPUTS])
    versions = (
        ["program", "version"],
        [
            ["Highway (libhwy-dev)", version_of("dpkg-query -W -f '${Version}' libhwy-dev:$(dpkg --print-architecture)")],
            ["ImageMagick", version_of("convert -version")],
            ["GraphicsMagick", version_of("gm version")],
            ["Pillow", version_of("/usr/bin/python3 -c 'import PIL; print(PIL.__version__)'")],
            ["netpbm", version_of("dpkg-query -W -f '${Version}' netpbm")],
            ["hyperfine", version_of("hyperfine --version")],
        ],
    )
    return [
        "## Inputs and peers",
        "",
        markdown_table(*inputs),
        "",
        markdown_table(*versions),
        "",
        f"What each input is made from and each peer's command: {METHOD}.",
        "",
    ]


def largest_section():
    largest = pathlib.Path(__file__).resolve().parents[1] / "largest" / "largest.md"
    return [largest.read_text().rstrip(), ""] if largest.exists() else []


def write_chart_data(path, rows):
    # The fallback's bars show what a CPU without a vector target gets.
    chart_tools = TOOLS[:1] + ["tintfold_scalar"] + TOOLS[1:]
    columns = [tool for tool in chart_tools if any(median(rows, name, tool) for name in INPUT_NAMES)]
    with open(path, "w") as data:
        data.write("input " + " ".join(columns) + "\n")
        for input_name in INPUT_NAMES:
            values = [f"{value:.4f}" if value else "?" for value in (median(rows, input_name, t) for t in columns)]
            data.write(input_name + " " + " ".join(values) + "\n")


def main():
    args = parse_args()
    builds = read_builds(args.work)
    baseline = next((build for build in builds if build["id"] == BASELINE), None)
    rows = read_rows(args.work, list(dict.fromkeys(TOOLS + [build["id"] for build in builds])))

    tools, summary = tool_table(rows), summary_table(rows)
    build_lines, target_lines = build_table(builds), target_table(rows, builds, baseline)
    comparisons = output_comparisons(args.work, rows, builds, baseline)
    for table in (tools, build_lines, target_lines, summary):
        print_table(*table)
    print("\n".join(comparisons))

    markdown = ["# Benchmark results", ""] + how_measured(args)
    markdown += [markdown_table(*tools), "", "## Against the peers", ""]
    markdown += ["Each peer's median, and in brackets how many times Tintfold's median it is.", ""]
    markdown += [markdown_table(*summary), ""]
    markdown += per_target_section(builds, baseline, build_lines, target_lines, comparisons)
    markdown += inputs_and_peers_section() + largest_section()
    args.markdown.write_text("\n".join(markdown))
    write_chart_data(args.chart_data, rows)


if __name__ == "__main__":
    main()
