#!/usr/bin/python3
"""Prints bench/static/run.sh's results as Markdown: for each timing, the median of
every run of every round for the static and the dynamic program, and their ratio.

  report.py JSON_DIR ROUNDS COMMAND WHEN SIZES
"""
import json
import pathlib
import statistics
import sys
import textwrap

TIMINGS = [
    ("usage", "the usage text alone: start-up and exit"),
    ("sample", "one small image, tests/golden/sample.bmp (97 x 61)"),
    ("batch", "300 small images, one process each (the whole batch)"),
]


def runs_of(folder, timing):
    times = {}
    for path in sorted(folder.glob(f"{timing}.round*.json")):
        for result in json.loads(path.read_text())["results"]:
            times.setdefault(result["command"], []).extend(result["times"])
    return times


def main():
    folder, rounds, command, when, sizes = sys.argv[1:6]
    folder = pathlib.Path(folder)
    print("# The static program against the dynamic one\n")
    intro = (f"`{command}` at {when}. The release's x86-64 programs, the tarball's static one "
             f"and the Debian package's dynamic one ({sizes}), in {rounds} rounds that alternate "
             "their order. Medians of every run, in milliseconds; the last column is the static "
             "program's median over the dynamic one's.")
    print(textwrap.fill(intro, width=88, break_on_hyphens=False, break_long_words=False) + "\n")
    print("| timing | runs of each | static | dynamic | static / dynamic |")
    print("|---|---|---|---|---|")
    for timing, label in TIMINGS:
        times = runs_of(folder, timing)
        static, dynamic = statistics.median(times["static"]), statistics.median(times["dynamic"])
        print(f"| {label} | {len(times['static'])} | {static * 1e3:.3f} | {dynamic * 1e3:.3f} "
              f"| {static / dynamic:.2f} |")


if __name__ == "__main__":
    main()
