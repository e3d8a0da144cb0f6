#!/usr/bin/python3
"""The batch part of bench/speed/run.sh: the small files converted one process per file and
the usage-only run. Reads the hyperfine results in WORK/json (batch.round*.json and
usage.round*.json, the tools timed in alternation; batch.TOOL.json, the slow peers
timed once), prints the tables and appends them to the Markdown results.

  batch_report.py --work bench/work --files 300 --markdown bench/speed/results.md"""
import argparse
import json
import pathlib
import statistics

LABELS = {
    "tintfold": "Tintfold",
    "tintfold_baseline": "Tintfold, baseline commit",
    "cp": "cp",
    "graphicsmagick": "GraphicsMagick",
    "pillow_fastoctree": "Pillow fast octree",
    "true": "/bin/true",
}


def times_by_tool(paths):
    times = {}
    for path in paths:
        for result in json.loads(path.read_text())["results"]:
            times.setdefault(result["command"], []).extend(result["times"])
    return times


def table(head, rows):
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", type=pathlib.Path, required=True)
    parser.add_argument("--files", type=int, required=True)
    parser.add_argument("--markdown", type=pathlib.Path, required=True)
    args = parser.parse_args()
    json_dir = args.work / "json"

    batch = times_by_tool(sorted(json_dir.glob("batch.round*.json")))
    slow = times_by_tool(sorted(json_dir.glob("batch.[a-z]*.json")))
    usage = times_by_tool(sorted(json_dir.glob("usage.round*.json")))
    medians = {tool: statistics.median(times) for tool, times in {**batch, **slow}.items()}

    md = [
        "",
        "## Small files, one process per file",
        "",
        f"{args.files} BMPs from 16 × 16 to 320 × 240, one process per file; how they are timed: "
        "[doc/benchmarks.md](../../doc/benchmarks.md#small-files-and-start-up).",
        "",
    ]
    rows = []
    for tool in ["tintfold", "tintfold_baseline", "cp", "graphicsmagick", "pillow_fastoctree"]:
        if tool not in medians:
            continue
        runs = len(batch.get(tool, slow.get(tool, [])))
        ratio = medians[tool] / medians["cp"] if "cp" in medians else None
        rows.append(
            [
                LABELS[tool],
                f"{medians[tool]:.3f}",
                f"{medians[tool] / args.files * 1000:.2f}",
                f"{ratio:.2f}" if ratio else "–",
                runs,
            ]
        )
    md += table(["tool", "median s, all files", "ms a file", "× cp", "runs"], rows)
    compared = args.work / "batch" / "compared.txt"
    if compared.exists():
        total, differing = compared.read_text().split()
        md += ["", f"Output: {total} files compared with the baseline commit's, {differing} differ."]

    md += [
        "",
        "## Usage only",
        "",
        "The program without an argument against `/bin/true`: "
        "[doc/benchmarks.md](../../doc/benchmarks.md#small-files-and-start-up).",
        "",
    ]
    usage_medians = {tool: statistics.median(times) for tool, times in usage.items()}
    rows = []
    for tool in ["tintfold", "tintfold_baseline", "true"]:
        if tool not in usage_medians:
            continue
        rows.append(
            [
                LABELS[tool],
                f"{usage_medians[tool] * 1000:.2f}",
                f"{usage_medians[tool] / usage_medians['true']:.2f}",
                len(usage[tool]),
            ]
        )
    md += table(["program", "median ms", "× /bin/true", "runs"], rows)

    print("\n".join(md))
    with open(args.markdown, "a") as out:
        out.write("\n".join(md) + "\n")


if __name__ == "__main__":
    main()
