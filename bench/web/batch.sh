#!/usr/bin/env bash
# The page on whole folders, by hand (not a test, not part of CI):
#
#   bash bench/web/batch.sh [RUNS]     # default 3 runs of each
#
# A folder of 3000 small BMPs (seeded, 64 x 48, up to 300 colours each) and one of its
# first 1000, each converted through the page's folder picker in headless Chromium
# (bench/web/batch_bench.mjs) and by the native tool run once per file in a shell loop
# (hyperfine, the outputs removed before each run). Prints a Markdown table: the
# seconds of each, 3000 against 1000 files, the page against the tool, the longest task
# on the page's thread while converting, switching the filter and zipping.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-3}
python=/usr/bin/python3

work=bench/work/web/batch
rm -rf "$work"
mkdir -p "$work/small3000" "$work/small1000" "$work/native"
$python - "$work/small3000" <<'PY'
import pathlib, random, sys
sys.path.insert(0, "tests/support")
from bmp24 import bmp24
into = pathlib.Path(sys.argv[1])
rng = random.Random(31)
for i in range(3000):
    palette = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(rng.choice([8, 60, 300]))]
    pixels = [rng.choice(palette) for _ in range(64 * 48)]
    (into / f"small_{i:04d}.bmp").write_bytes(bmp24(64, 48, pixels))
PY
for f in "$work"/small3000/small_0*.bmp; do ln "$f" "$work/small1000/"; done
cp -r "$work/small1000" "$work/small3000" "$work/native/"

bash scripts/build-web.sh >/dev/null
[ -d tests/node_modules/playwright-core ] || npm ci --prefix tests --no-audit --no-fund
# Highway's dispatch built in, as the README's build does: the installed libhwy's set-up
# would add about a millisecond to each of the tool's runs.
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=OFF \
  -DTINTFOLD_HIGHWAY_SOURCE="$(bash scripts/highway-source.sh build-deps/src)" >/dev/null
cmake --build build-bench -j 2 --target tintfold >/dev/null
tool=$PWD/build-bench/tintfold

for n in 1000 3000; do
  dir=$work/native/small$n
  hyperfine --runs "$runs" --prepare "rm -f $dir/*_8.bmp" --export-json "$work/native_$n.json" \
    "for f in $dir/small_*.bmp; do $tool \$f >/dev/null; done" >&2
done
node bench/web/batch_bench.mjs --site build-web/site --runs "$runs" "$work/small1000" "$work/small3000" >"$work/browser.jsonl"

$python - "$work" "$(uptime | sed 's/.*load average: //')" <<'PY'
import json, statistics, sys
work, load = sys.argv[1:]
median = statistics.median
page = {line["files"]: line for line in map(json.loads, open(f"{work}/browser.jsonl"))}
native = {n: json.load(open(f"{work}/native_{n}.json"))["results"][0]["median"] for n in (1000, 3000)}
print(f"load average at the end: {load}\n")
print("| files | native, one process a file | page, picked to done | page / native | longest task converting"
      " | filter switch, median (slowest) | longest task switching | zip | longest task zipping |")
print("|---|---|---|---|---|---|---|---|---|")
for n in (1000, 3000):
    got = page[n]
    seconds = median(got["seconds"])
    print(f"| {n} | {native[n]:.2f} s | {seconds:.2f} s | {seconds / native[n]:.2f} × | {max(got['longestTaskMs']):.0f} ms"
          f" | {median(got['filterMs']):.0f} ms ({max(got['filterMs']):.0f} ms) | {max(got['filterLongestTaskMs']):.0f} ms"
          f" | {median(got['zipSeconds']):.2f} s"
          f" | {max(got['zipLongestTaskMs']):.0f} ms |")
ratio = median(page[3000]["seconds"]) / median(page[1000]["seconds"])
print(f"\n3000 files take {ratio:.2f} × the time of 1000 through the page (native: {native[3000] / native[1000]:.2f} ×);"
      f" the page's own handler of the picked files took at most {max(page[3000]['handlerMs']):.0f} ms.")
print("\nbrowser runs (s): " + "; ".join(f"{n} files {page[n]['seconds']}" for n in (1000, 3000)))
PY
