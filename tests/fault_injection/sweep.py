"""Fails each system call of the tool in turn, as SQLite's I/O-error tests do.

For each case (an image, with or without an older output, a photograph, an image of at
most 256 colours read in many pieces, pipes filled before and during the run) a clean
run is traced through the preloaded fault shim (fault_shim.c); then every call it made
is failed once at each of its occurrences, with the errors that call can meet, in runs
of their own. Calls made very often from one place (the reads of a photograph's
pieces, the lines of the report) are sampled: the first few, the last few and some
between; every kind of call and every place it is made from is failed. Each run must
end in order: exit status 0, nothing on standard error, and either the clean run's
lines and bytes, or the clean run's lines up to a message that names the failed step
in the system's words, the older output as it was and no file left beside it.
Interrupted calls and short transfers must be retried, giving the clean run exactly.
The photograph and an image of every colour once (4096 x 4096) are also converted
under address-space limits (ulimit -v) a few MiB apart, from one too small to load
the program to one that is ample, and held to the same rules.

Usage: sweep.py --tool PATH --shim PATH [--jobs N] [--photo JPEG]
Exits 1 when a run did not hold. Without Pillow or the photograph, the photograph's case
is left out with a note, and under CI (CI=true) the sweep fails instead."""

import argparse
import concurrent.futures
import errno
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import bmp24  # noqa: E402

MEMORY_KINDS = {"malloc", "calloc", "realloc", "aligned_alloc", "posix_memalign", "memalign", "mmap", "mremap"}

# The errors each kind of call is failed with; "short" moves half of what was asked.
ERRORS = {
    "read": ["EIO", "EINTR", "short"],
    # "none": a write that moves nothing and says 0, which must not be retried for ever.
    "write": ["EIO", "ENOSPC", "EDQUOT", "EFBIG", "EINTR", "short", "none"],
    # EINVAL: a file system that cannot sync, which the save then goes on without.
    "fsync": ["EIO", "ENOSPC", "EDQUOT", "EINTR", "EINVAL"],
    "fdatasync": ["EIO", "ENOSPC", "EDQUOT", "EINTR", "EINVAL"],
    "close": ["EIO", "ENOSPC", "EDQUOT", "EINTR"],
    "open": ["EIO", "EACCES", "ENOSPC", "EMFILE"],
    "openat": ["EIO", "EACCES", "ENOSPC", "EMFILE"],
    "fstat": ["EIO", "ENOMEM"],
    "fstatat": ["EACCES", "EIO", "ENOMEM"],
    "lseek": ["EINVAL", "EOVERFLOW"],
    "fcntl": ["EINVAL", "EPERM", "EMFILE"],
    # EINVAL and ENOTSUP: a C library that cannot ask about a link itself.
    "faccessat": ["EACCES", "EIO", "EROFS", "EINVAL", "ENOTSUP"],
    "rename": ["EACCES", "EPERM", "EIO", "ENOSPC", "EDQUOT", "EXDEV"],
    "renameat": ["EACCES", "EPERM", "EIO", "ENOSPC", "EDQUOT", "EXDEV"],
    "renameat2": ["EACCES", "EPERM", "EIO", "ENOSPC", "EDQUOT", "EXDEV"],
    "link": ["EPERM", "EACCES", "ENOSPC", "EDQUOT", "EIO"],
    # EEXIST: another file took the name since the look.
    "linkat": ["EPERM", "EACCES", "ENOSPC", "EDQUOT", "EIO", "EEXIST"],
    "unlink": ["EACCES", "EPERM", "EIO", "EBUSY"],
    "unlinkat": ["EACCES", "EPERM", "EIO", "EBUSY"],
    # EPERM, ENOTSUP and EINVAL also say that the file system or the user namespace
    # keeps no such mode or owner.
    "chmod": ["EIO", "EACCES", "EPERM", "ENOTSUP"],
    "fchmod": ["EIO", "EACCES", "EPERM", "ENOTSUP"],
    "fchmodat": ["EIO", "EACCES", "EPERM", "ENOTSUP"],
    "chown": ["EPERM", "EIO", "EINVAL"],
    "fchown": ["EPERM", "EIO", "EINVAL"],
    "fchownat": ["EPERM", "EIO", "EINVAL"],
    # ENODATA: an attribute removed between the list and the read.
    "flistxattr": ["EIO", "ENOTSUP", "ERANGE", "ENOMEM"],
    "fgetxattr": ["EIO", "ENOTSUP", "ERANGE", "ENOMEM", "ENODATA"],
    "fsetxattr": ["EIO", "ENOSPC", "EDQUOT", "ENOTSUP", "EPERM"],
    "fremovexattr": ["EIO", "ENOTSUP", "EPERM", "ENODATA"],
    "madvise": ["ENOMEM", "EAGAIN", "EINVAL"],
    "getentropy": ["EIO"],
    "dup": ["EMFILE"],
    "dup3": ["EMFILE"],
}
# The attribute calls that take a path meet what their twins on a descriptor meet.
ATTRIBUTE_CALLS = ("listxattr", "getxattr", "setxattr", "removexattr")
for call in ATTRIBUTE_CALLS:
    ERRORS[call] = ERRORS["l" + call] = ERRORS["f" + call]
for kind in MEMORY_KINDS:
    ERRORS[kind] = ["ENOMEM"]
# Standard output is written unchecked (a closed terminal must not stop a
# conversion): a lost line cannot be told from a line never printed, so its writes
# are only interrupted and shortened, which must lose nothing.
CONSOLE_ERRORS = ["EINTR", "short"]
# A refusal the tool answers with the same call once more, which then fails too: a
# change of owner refused, then of the group alone; a name taken, then the
# temporary name.
RETRY_PAIRS = {"fchown": ("EPERM", "EIO"), "linkat": ("EEXIST", "EIO")}
# What the tool must retry until the call goes through.
RETRIED = {("read", "EINTR"), ("read", "short"), ("write", "EINTR"), ("write", "short"),
           ("fsync", "EINTR"), ("fdatasync", "EINTR"), ("close", "EINTR")}
# A file system that keeps no modes (FAT) refuses them so; the new file then keeps
# the narrow mode it was made with.
REFUSED_MODES = {(kind, how) for kind in ("chmod", "fchmod", "fchmodat", "chown", "fchown", "fchownat")
                 for how in ("EPERM", "ENOTSUP", "EINVAL")}

# The steps a failed call of each kind may be reported under.
LOAD_STEPS = {"read": {"read"}, "fstat": {"fstat"}, "lseek": {"lseek"}, "fcntl": {"fcntl"}}
XATTR_STEPS = {"getxattr", "setxattr", "chmod"}  # an access list is part of the mode
SAVE_STEPS = {
    "open": {"open"}, "openat": {"open"}, "fstat": {"open", "chown", "chmod"}, "fstatat": {"open"},
    "faccessat": {"open"}, "fcntl": {"open"}, "dup": {"open"}, "dup3": {"open"}, "write": {"write"},
    "fsync": {"sync"}, "fdatasync": {"sync"}, "close": {"close"}, "rename": {"rename"},
    "renameat": {"rename"}, "renameat2": {"rename"}, "link": {"link"}, "linkat": {"link"},
    "chmod": {"chmod"}, "fchmod": {"chmod"}, "fchmodat": {"chmod"}, "chown": {"chown"},
    "fchown": {"chown"}, "fchownat": {"chown"},
}
for call in ATTRIBUTE_CALLS:
    SAVE_STEPS[call] = SAVE_STEPS["l" + call] = SAVE_STEPS["f" + call] = XATTR_STEPS
MEMORY_LINES = {"Not enough memory for the conversion!", "Not enough memory for the converted image!",
                "Error loading image out of memory"}
OPEN_FAILED = "There was a problem opening the file!"
TIME_LINE = re.compile(r"^Finished in [0-9.]+(ns|µs|ms|s|m[0-9.]+s|h[0-9]+m[0-9.]+s)$")
LOAD_LINE = re.compile(r"^Error loading image (\w+) in\.bmp: (.+)$")
SAVE_LINE = re.compile(r"^Error saving file: (\w+) in_8\.bmp: (.+)$")


class Case:
    """An input, how it reaches the tool, and what stands at the output's name."""

    def __init__(self, name, image, pipe=None, older=None, attributes=None, faults=True, memory=False):
        self.name = name
        self.image = image  # path of the BMP
        self.pipe = pipe  # None, "before" or "during"
        self.older = older  # bytes of an older output, or None
        self.attributes = attributes or {}  # the older output's extended attributes
        self.faults = faults  # whether its calls are failed in turn
        self.memory = memory  # whether it is run under memory limits
        self.clean = None


def make_cases(work, photo, ci):
    cases = []
    rng = random.Random(5)
    small = work / "small.bmp"
    pixels = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(37 * 23)]
    small.write_bytes(bmp24.bmp24(37, 23, pixels))
    cases.append(Case("small image", small))
    cases.append(Case("small image over an older output", small, older=b"an older output, kept whole\n"))
    cases.append(Case("pipe filled before the run", small, pipe="before"))
    attributes = kept_attributes(work)
    if attributes:
        cases.append(Case("small image over an older output with an access list and an attribute", small,
                          older=b"an older output with an access list\n", attributes=attributes))
    else:
        print("note: no case with extended attributes (the file system here keeps none)")

    # At most 256 colours and 4.3 MB: read in about 16 pieces, each over the last,
    # behind a 108-byte info header's gap, which the run seeks past.
    palette = [bytes(rng.randrange(256) for _ in range(3)) for _ in range(200)]
    rows = [b"".join(rng.choice(palette) for _ in range(1600)) for _ in range(64)]
    lossless = work / "lossless.bmp"
    lossless.write_bytes(bmp24.header(1600, 900, gap=68, header_size=108) + bytes(68) +
                         b"".join(rows[y % 64] for y in range(900)))
    cases.append(Case("lossless image read in pieces", lossless))

    # Many colours, fed through a pipe in odd pieces while the run reads.
    medium = work / "medium.bmp"
    pixels = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(301 * 200)]
    medium.write_bytes(bmp24.bmp24(301, 200, pixels))
    cases.append(Case("pipe fed during the run", medium, pipe="during"))

    try:
        from PIL import Image

        photograph = work / "photograph.bmp"
        Image.open(photo).convert("RGB").save(photograph, format="BMP")
        cases.append(Case("photograph", photograph, memory=True))
    except (ImportError, OSError) as missing:
        if ci:
            raise
        print(f"note: no photograph case ({missing})")

    # Each of the 16,777,216 colours once: the census's and the palette's largest sets.
    every = work / "every_colour.bmp"
    with open(every, "wb") as out:
        out.write(bmp24.header(4096, 4096))
        block = bytearray(768)
        block[0::3] = bytes(range(256))
        for y in range(4096):
            row = bytearray()
            for k in range(16):
                block[1::3] = bytes([(y * 16 + k) & 255]) * 256
                block[2::3] = bytes([y >> 4]) * 256
                row += block
            out.write(row)
    cases.append(Case("every colour once", every, faults=False, memory=True))
    return cases


def access_list(*entries):
    """A POSIX access ACL as the system keeps it: (tag, permissions, id) entries."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *entry) for entry in entries)


NO_ID = 0xFFFFFFFF
# 0640 with user 23457 allowed to read and the file's group denied: the new file must
# deny that group too (a plain 0640 would let it read).
OLDER_ACCESS = access_list((0x01, 6, NO_ID), (0x02, 4, 23457), (0x04, 0, NO_ID), (0x10, 4, NO_ID),
                           (0x20, 0, NO_ID))


def kept_attributes(work):
    """The attributes an older output gets, those of them the file system keeps."""
    wanted = {"system.posix_acl_access": OLDER_ACCESS, "user.tintfold.note": b"kept with the file"}
    probe = work / "probe"
    probe.write_bytes(b"")
    kept = {}
    for name, value in wanted.items():
        try:
            os.setxattr(probe, name, value)
            kept[name] = value
        except OSError:
            pass
    probe.unlink()
    return kept


def feed(fd, data, pieces):
    """Writes `data` to the pipe `fd`, in `pieces` a little apart, then closes it."""
    try:
        for at in range(0, len(data), pieces):
            os.write(fd, data[at : at + pieces])
            time.sleep(0.0005)
    except BrokenPipeError:
        pass
    os.close(fd)


class Run:
    def __init__(self, out, err, status, files, older_state):
        self.out, self.err, self.status, self.files, self.older_state = out, err, status, files, older_state


def file_state(path):
    """Bytes, mode, file number and extended attributes."""
    about = path.lstat()
    names = sorted(os.listxattr(path, follow_symlinks=False)) if not path.is_symlink() else []
    attributes = tuple((name, os.getxattr(path, name, follow_symlinks=False)) for name in names)
    return (path.read_bytes(), about.st_mode & 0o7777, about.st_ino, attributes)


def run_tool(args, case, where, fault=None, trace=None, memory_kib=None):
    where.mkdir()
    if case.pipe:
        (where / "in.bmp").symlink_to("/dev/stdin")
    else:
        # A link of the name, not of the file: a new name would change the file's
        # status under the other runs, which would rightly take it for a changed input.
        (where / "in.bmp").symlink_to(case.image)
    if case.older is not None:
        (where / "in_8.bmp").write_bytes(case.older)
        os.chmod(where / "in_8.bmp", 0o640)
        for name, value in case.attributes.items():
            os.setxattr(where / "in_8.bmp", name, value)
    before = file_state(where / "in_8.bmp") if case.older is not None else None
    env = dict(os.environ, LD_PRELOAD=str(args.shim))
    env.pop("TINTFOLD_FAULT", None)
    env.pop("TINTFOLD_FAULT_TRACE", None)
    if fault:
        env["TINTFOLD_FAULT"] = fault
    if trace:
        env["TINTFOLD_FAULT_TRACE"] = str(trace)
    feeder = None
    stdin = subprocess.DEVNULL
    if case.pipe:
        data = case.image.read_bytes()
        stdin, into = os.pipe()
        if case.pipe == "before":
            os.write(into, data)  # the image fits in the pipe's buffer
            os.close(into)
        else:
            feeder = threading.Thread(target=feed, args=(into, data, 4093))
    command = [str(args.tool), "in.bmp"]
    if memory_kib:
        env.pop("LD_PRELOAD")
        command = ["/bin/sh", "-c", f'ulimit -v {memory_kib} && exec "$@"', "sh"] + command
    process = subprocess.Popen(command, cwd=where, env=env, stdin=stdin,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if case.pipe:
        os.close(stdin)
    if feeder:
        feeder.start()
    try:
        out, err = process.communicate(timeout=120)
        status = process.returncode
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        status = "hung"
    if feeder:
        feeder.join()
    files = {}
    for entry in where.iterdir():
        if entry.name != "in.bmp":
            files[entry.name] = file_state(entry)
    # A coverage build's runtime writes its counts as the run ends, through the calls
    # the sweep fails, and says so when it cannot: its words, not the tool's.
    err = re.sub(r"LLVM Profile (Error|Warning): [^\n]*\n", "", err.decode("utf-8", "replace"))
    return Run(out.decode("utf-8", "replace"), err, status, files, before)


def lines_of(out):
    lines = out.split("\n")
    if lines[-1] == "":
        lines.pop()
    if lines and TIME_LINE.match(lines[-1]):
        lines[-1] = "Finished in <time>"
    return lines


def judge(run, case, kind, how):
    """What is wrong with a run whose call `kind` failed with `how`; empty when it held."""
    problems = []
    if run.status != 0:
        problems.append(f"exit status {run.status}")
    if run.err:
        problems.append(f"standard error: {run.err.strip()[:200]}")
    clean = case.clean
    lines, clean_lines = lines_of(run.out), lines_of(clean.out)
    same = 0
    while same < min(len(lines), len(clean_lines)) and lines[same] == clean_lines[same]:
        same += 1
    rest = lines[same:]
    output = run.files.get("in_8.bmp")
    leftovers = sorted(name for name in run.files if name != "in_8.bmp")
    # A file the run could not remove must be named in what it printed.
    unnamed = [name for name in leftovers if name not in run.out]
    if unnamed:
        problems.append(f"left behind: {', '.join(unnamed)}")
    older_kept = (run.older_state is None and output is None) or (
        run.older_state is not None and output == run.older_state)

    if not rest and lines == clean_lines:
        if output is None or output[0] != clean.files["in_8.bmp"][0]:
            problems.append("finished, but the output is not the clean run's")
        elif output[1] != clean.files["in_8.bmp"][1]:
            narrower = output[1] & ~clean.files["in_8.bmp"][1] == 0
            if not (narrower and (kind, how) in REFUSED_MODES):
                problems.append(f"finished with mode {output[1]:o}, the clean run gave "
                                f"{clean.files['in_8.bmp'][1]:o}")
        elif output[3] != clean.files["in_8.bmp"][3] and not (SAVE_STEPS.get(kind) is XATTR_STEPS and
                                                            how in {"ENOTSUP", "ENODATA"}):
            # A file system that says it keeps no attributes has none to copy, and an
            # attribute said to be gone is not there to copy.
            problems.append(f"finished with the attributes {output[3]}, the clean run gave "
                            f"{clean.files['in_8.bmp'][3]}")
        return problems
    if (kind, how) in RETRIED:
        problems.append("a call to retry ended the run differently: " + " | ".join(rest)[:300])
        return problems

    if how == "short":
        message = None
    elif how == "none":  # a write that moved nothing is reported as an input/output error
        message = os.strerror(errno.EIO)
    else:
        message = os.strerror(getattr(errno, how))
    first = rest[0] if rest else ""
    if rest[-1:] == ["Finished in <time>"]:
        # The save failed and the run went on to the time line.
        match = SAVE_LINE.match(first)
        if not match:
            problems.append("finished without the clean run's lines: " + " | ".join(rest)[:300])
        else:
            if match.group(1) not in SAVE_STEPS.get(kind, set()):
                problems.append(f"a failed {kind} reported as the step {match.group(1)}: {first}")
            if message and match.group(2) != message:
                problems.append(f"a failed {kind} ({how}) reported as: {first}")
        if not older_kept:
            problems.append("the older output was not kept as it was")
        return problems

    # The run ended early: one line, then nothing.
    if len(rest) != 1 or not first:
        problems.append("ended with: " + " | ".join(rest)[:300])
        return problems
    load = LOAD_LINE.match(first)
    if kind in MEMORY_KINDS or kind in {"madvise", "ulimit"} or how == "ENOMEM" and first in MEMORY_LINES:
        if first not in MEMORY_LINES and not (load and load.group(2) == message):
            problems.append(f"memory that ran out reported as: {first}")
    elif load:
        if load.group(1) not in LOAD_STEPS.get(kind, set()):
            problems.append(f"a failed {kind} reported as the step {load.group(1)}: {first}")
        if load.group(2) != message:
            problems.append(f"a failed {kind} ({how}) reported as: {first}")
    elif first == OPEN_FAILED:
        if kind not in {"open", "openat"}:
            problems.append(f"a failed {kind} reported as a failed open")
    else:
        problems.append(f"a failed {kind} ({how}) reported as: {first}")
    if not older_kept:
        problems.append("the older output was not kept as it was")
    return problems


def sampled(occurrences):
    """All of up to 40; of more, the first five, the last five and ten between."""
    if len(occurrences) <= 40:
        return occurrences
    middle = occurrences[5:-5]
    return occurrences[:5] + [middle[len(middle) * i // 10] for i in range(10)] + occurrences[-5:]


def faults_for(case, trace_lines):
    """(kind, fault, how) for each run the sweep makes of `case`."""
    counts, groups = {}, {}
    for line in trace_lines:
        kind, site, part = line.split()
        counts[kind] = counts.get(kind, 0) + 1
        groups.setdefault((kind, site, part), []).append(counts[kind])
    jobs = []
    for (kind, _site, part), occurrences in sorted(groups.items()):
        errors = CONSOLE_ERRORS if part == "stdout" else ERRORS.get(kind, ["EIO"])
        for n in sampled(occurrences):
            for how in errors:
                jobs.append((kind, f"{kind}:{n}:{how}", how))
                if kind in RETRY_PAIRS and how == RETRY_PAIRS[kind][0]:
                    then = RETRY_PAIRS[kind][1]
                    jobs.append((kind, f"{kind}:{n}:{how},{kind}:{n + 1}:{then}", then))
                # A save that fails, whose temporary file then cannot be removed.
                if part == "other" and kind in {"write", "fsync", "renameat"} and how in {"EIO", "EACCES"}:
                    jobs.append((kind, f"{kind}:{n}:{how},unlinkat:1:EACCES", how))
    return jobs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", type=Path, required=True)
    parser.add_argument("--shim", type=Path, required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--photo", type=Path,
                        default=Path("/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg"))
    args = parser.parse_args()
    ci = os.environ.get("CI") == "true"
    started = time.monotonic()
    # A file system in memory where there is one: the photograph's runs each save 18 MB.
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    with tempfile.TemporaryDirectory(prefix="tintfold-sweep-", dir=base) as folder:
        work = Path(folder)
        cases = make_cases(work, args.photo, ci)
        digests = {case.image: hashlib.sha256(case.image.read_bytes()).hexdigest() for case in cases}
        jobs = []
        for number, case in enumerate(cases):
            trace = work / f"trace-{number}"
            case.clean = run_tool(args, case, work / f"clean-{number}", trace=trace)
            if case.clean.status != 0 or case.clean.err or "in_8.bmp" not in case.clean.files:
                print(f"FAIL {case.name}: the clean run did not convert:\n{case.clean.out}{case.clean.err}")
                return 1
            if case.faults:
                for kind, fault, how in faults_for(case, trace.read_text().splitlines()):
                    jobs.append((case, kind, fault, how))
            if case.memory:
                for mib in range(4, 200, 4):
                    jobs.append((case, "ulimit", f"ulimit -v {mib} MiB", "ENOMEM"))

        def one(job_number):
            case, kind, fault, how = jobs[job_number]
            where = work / f"run-{job_number}"
            if kind == "ulimit":
                run = run_tool(args, case, where, memory_kib=int(fault.split()[2]) * 1024)
                # The system's loader refused the program before any of its code ran.
                if run.status == 127 and not run.out:
                    run = None
            else:
                run = run_tool(args, case, where, fault=fault)
            shutil.rmtree(where, ignore_errors=True)
            if run is None:
                return job_number, [], ""
            return job_number, judge(run, case, kind, how), run.out

        failures = []
        held = {}
        # Of each case run under memory limits: whether some finished and some ran short.
        limits_seen = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for job_number, problems, out in pool.map(one, range(len(jobs))):
                case, kind, fault, how = jobs[job_number]
                tally = held.setdefault(kind, [0, 0])
                tally[1] += 1
                if kind == "ulimit" and out:
                    limits_seen.setdefault(case.name, set()).add("Finished in " in out)
                if problems:
                    failures.append(f"{case.name}, {fault}: {'; '.join(problems)}\n    " +
                                    "\n    ".join(out.splitlines()[2:]))
                else:
                    tally[0] += 1
        for case in cases:
            if case.memory and limits_seen.get(case.name) != {True, False}:
                failures.append(f"{case.name}: the memory limits did not span from too little to enough")
            if hashlib.sha256(case.image.read_bytes()).hexdigest() != digests[case.image]:
                failures.append(f"{case.name}: the input was written")

    seconds = time.monotonic() - started
    print(f"fault sweep: {len(jobs)} runs over {len(cases)} cases in {seconds:.0f} s; held per call:")
    print("  " + ", ".join(f"{kind} {ok}/{total}" for kind, (ok, total) in sorted(held.items())))
    for failure in failures:
        print("FAIL " + failure)
    if failures:
        print(f"{len(failures)} of {len(jobs)} runs did not hold")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
