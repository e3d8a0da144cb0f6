#!/usr/bin/python3
"""Times one Tintfold build against another, one run of each in turn, and prints the
figures as Markdown tables: the wall time (median, least, and the median of the
per-round ratios), user and system time, the peak RSS of one run under /usr/bin/time
against input + output + 64 MiB, and whether the two builds wrote the same bytes.

    bench/speed/against_commit.py --ours build-rel/tintfold \\
        --theirs bench/work/baseline/build/tintfold --theirs-label 770d087 \\
        --inputs bench/work/in --work bench/work/against --rounds 60 \\
        random_16 random_200 examples/sample.bmp one usage missing small

A name is an input NAME.bmp in --inputs, a path that ends in .bmp, "one" (a 1 x 1
image, made here), "usage" (no argument), "missing" (a file that is not there) or
"small" (every BMP in --inputs/small, one process per file: a round is the whole set).
Each build converts its own copy of the inputs in --work, so both replace an older
output as a repeated run does. A round runs both builds once, the order flipped every
round, after three rounds not counted: load from other work on a shared machine falls
on both alike, and the ratio of each round's two times cancels what drifts more slowly
than a round."""
import argparse
import filecmp
import os
import pathlib
import shutil
import statistics
import struct
import time

MIB = 1 << 20


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ours", type=pathlib.Path, required=True)
    parser.add_argument("--theirs", type=pathlib.Path, required=True)
    parser.add_argument("--ours-label", default="this checkout")
    parser.add_argument("--theirs-label", default="the other build")
    parser.add_argument("--inputs", type=pathlib.Path, required=True)
    parser.add_argument("--work", type=pathlib.Path, required=True)
    parser.add_argument("--rounds", type=int, default=60)
    parser.add_argument("names", nargs="+")
    return parser.parse_args()


def one_pixel_bmp(path):
    pixels = bytes([10, 20, 30, 0])  # one pixel and its row's padding
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    path.write_bytes(header + info + pixels)


def prepare(args, side):
    """The folder of one build's copies of the inputs."""
    folder = args.work / side
    folder.mkdir(parents=True, exist_ok=True)
    for name in args.names:
        if name == "small":
            (folder / "small").mkdir(exist_ok=True)
            for source in sorted((args.inputs / "small").glob("*.bmp")):
                if not source.name.endswith("_8.bmp"):
                    shutil.copyfile(source, folder / "small" / source.name)
        elif name == "one":
            one_pixel_bmp(folder / "one.bmp")
        elif name.endswith(".bmp"):
            shutil.copyfile(name, folder / pathlib.Path(name).name)
        elif name not in ("usage", "missing"):
            shutil.copyfile(args.inputs / f"{name}.bmp", folder / f"{name}.bmp")
    return folder


def stem(name):
    return pathlib.Path(name).stem if name.endswith(".bmp") else name


def commands(binary, folder, name):
    """The argument lists one measurement of `name` runs, in turn."""
    name = stem(name)
    if name == "usage":
        return [[str(binary)]]
    if name == "missing":
        return [[str(binary), str(folder / "missing.bmp")]]
    if name == "small":
        files = sorted(p for p in (folder / "small").glob("*.bmp") if not p.name.endswith("_8.bmp"))
        return [[str(binary), str(p)] for p in files]
    return [[str(binary), str(folder / f"{name}.bmp")]]


NULL = os.open(os.devnull, os.O_WRONLY)


def measure(argvs):
    """Wall, user and system seconds of the commands run one after another."""
    wall = user = system = 0.0
    for argv in argvs:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, NULL, 1)])
        _, status, usage = os.wait4(pid, 0)
        wall += time.perf_counter() - start
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            raise SystemExit(f"{argv} ended with status {status}")
        user += usage.ru_utime
        system += usage.ru_stime
    return wall, user, system


def peak_rss(argv, work):
    """Bytes, from one run under /usr/bin/time: the peak RSS that wait4 reports for a
    child started from this process would count this process's own pages, which the
    child held until its exec."""
    report = work / "rss.txt"
    measure([["/usr/bin/time", "-f", "%M", "-o", str(report)] + argv])
    return int(report.read_text().split()[-1]) * 1024


def outputs(argvs):
    return [pathlib.Path(argv[1]).with_name(pathlib.Path(argv[1]).stem + "_8.bmp") for argv in argvs if len(argv) > 1]


def time_pair(ours, theirs, rounds):
    for _ in range(3):
        measure(ours)
        measure(theirs)
    mine, other = [], []
    for round_number in range(rounds):
        if round_number % 2:
            other.append(measure(theirs))
            mine.append(measure(ours))
        else:
            mine.append(measure(ours))
            other.append(measure(theirs))
    return mine, other


def in_ms(seconds):
    return f"{seconds * 1e3:.3f}" if seconds < 0.01 else f"{seconds * 1e3:.1f}"


def table(head, rows):
    return "\n".join(["| " + " | ".join(head) + " |", "|" + "---|" * len(head)] + rows)


def main():
    args = parse_args()
    ours_folder, theirs_folder = prepare(args, "ours"), prepare(args, "theirs")
    ours, theirs = args.ours_label, args.theirs_label
    both = f"({ours} / {theirs})"
    timing_head = ["input", f"{ours} median ms", f"{theirs} median ms", f"× {theirs}, medians", f"× {theirs}, least",
                   f"× {theirs}, median of each round's ratio", f"user ms {both}", f"system ms {both}", "rounds"]
    memory_head = ["input", "input MiB", "output MiB", "limit MiB", f"{ours} peak RSS MiB", f"{theirs} peak RSS MiB",
                   "within the limit"]
    timing, memory = [], []
    compared = differ = 0
    for name in args.names:
        ours_runs, theirs_runs = commands(args.ours, ours_folder, name), commands(args.theirs, theirs_folder, name)
        mine, other = time_pair(ours_runs, theirs_runs, args.rounds)
        for a, b in zip(outputs(ours_runs), outputs(theirs_runs)):
            if a.exists() or b.exists():
                compared += 1
                differ += not (a.exists() and b.exists() and filecmp.cmp(a, b, shallow=False))
        wall_mine, wall_other = [m[0] for m in mine], [o[0] for o in other]
        median_mine, median_other = statistics.median(wall_mine), statistics.median(wall_other)
        paired = statistics.median(m / o for m, o in zip(wall_mine, wall_other))

        def cpu(index):
            return " / ".join(in_ms(statistics.median(r[index] for r in runs)) for runs in (mine, other))

        timing.append(
            f"| {stem(name)} | {in_ms(median_mine)} | {in_ms(median_other)} | {median_mine / median_other:.3f} "
            f"| {min(wall_mine) / min(wall_other):.3f} | {paired:.3f} | {cpu(1)} | {cpu(2)} | {args.rounds} |"
        )
        print(timing[-1], flush=True)
        if name in ("usage", "missing", "small"):
            continue
        source = (ours_folder / f"{stem(name)}.bmp").stat().st_size
        output = (ours_folder / f"{stem(name)}_8.bmp").stat().st_size
        limit = source + output + 64 * MIB
        peak_mine, peak_other = peak_rss(ours_runs[0], args.work), peak_rss(theirs_runs[0], args.work)
        memory.append(
            f"| {stem(name)} | {source / MIB:.1f} | {output / MIB:.1f} | {limit / MIB:.1f} | {peak_mine / MIB:.1f} "
            f"| {peak_other / MIB:.1f} | {'yes' if peak_mine <= limit else 'NO'} |"
        )
    print()
    print(table(timing_head, timing))
    if memory:
        print()
        print(table(memory_head, memory))
    print()
    print(f"Output: {compared} files compared, {differ} differ.")


if __name__ == "__main__":
    main()
