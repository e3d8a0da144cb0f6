#!/usr/bin/env bash
# The browser page against the native tool, by hand (not a test, not part of CI):
#
#   bash bench/web/web.sh [RUNS]     # default 5 runs of each
#
# Times, in headless Chromium through the page (bench/web/web_bench.mjs; every run in a
# fresh browser, from the file input handing the files over, its change event, until
# every download is ready), the 17.9 MP photograph of bench/speed/run.sh against the native
# tool built for SSE4 and below (the same 128-bit vectors as WebAssembly's); a
# 1280 x 720 and a 5000 x 4000 photograph, and a set of 48 small images (crops of the
# other photograph, 48 x 48 to 800 x 480, the sizes of icons, small displays and
# e-paper panels), against the native tool with every target (the small ones per
# file).
# Peak RSS: the native tool's from /usr/bin/time, the browser's as its renderer's
# (page and workers) VmHWM. Prints a Markdown table.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}

packages=(cmake g++ make libhwy-dev hyperfine time python3-pil python3-numpy mate-backgrounds chromium)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || dpkg -s "$package:$(dpkg --print-architecture)" >/dev/null 2>&1 ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
python=/usr/bin/python3

work=bench/work/web
rm -rf "$work/small"
mkdir -p bench/work/in "$work/small"
(cd bench && $python prepare_inputs.py work/in) >&2
$python - "$work/small" <<'PY'
import pathlib, sys
import numpy as np
from PIL import Image
sys.path.insert(0, "tests/support")
import bmp24
into = pathlib.Path(sys.argv[1])
ladybird = Image.open("/usr/share/backgrounds/mate/nature/LadyBird.jpg").convert("RGB")
photo = np.asarray(ladybird)
for i, (width, height) in enumerate([(48, 48), (128, 64), (320, 240), (800, 480)] * 12):
    y, x = (i * 97) % (photo.shape[0] - height), (i * 211) % (photo.shape[1] - width)
    bmp24.write_rgb(into / f"small_{i:02d}_{width}x{height}.bmp", photo[y:y + height, x:x + width])
# A 1280 x 720 photograph and a 5000 x 4000 one, resampled from the two photographs.
bmp24.write_rgb(into.parent / "photo_1280x720.bmp", np.asarray(ladybird.resize((1280, 720), Image.LANCZOS)))
elephants = Image.open("/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg").convert("RGB")
bmp24.write_rgb(into.parent / "photo_5000x4000.bmp", np.asarray(elephants.resize((5000, 4000), Image.LANCZOS)))
PY
cp bench/work/in/elephants.bmp "$work/elephants.bmp"

bash scripts/build-web.sh >/dev/null
[ -d tests/node_modules/playwright-core ] || npm ci --prefix tests --no-audit --no-fund
# Highway's dispatch compiled in from its source, as the README's build and
# bench/speed/run.sh do: the installed libhwy's load-time set-up would add to each run.
highway=$(bash scripts/highway-source.sh build-deps/src)
build_native() {
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=OFF "-DCMAKE_CXX_FLAGS=${2:-}" \
    -DTINTFOLD_HIGHWAY_SOURCE="$highway" >/dev/null
  cmake --build "$1" -j 2 --target tintfold >/dev/null
}
build_native build-bench
build_native build-bench-sse4 -DHWY_DISABLED_TARGETS=0x380
best=$PWD/build-bench/tintfold
sse4=$PWD/build-bench-sse4/tintfold

small=("$work"/small/*.bmp)
# hyperfine's JSON: the median of the runs, in seconds.
median() { $python -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$1"; }
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
# One image each, against the native tool the targets name: the 17.9 MP photograph
# against the SSE4-only build, the others against the best.
cases=("elephants:$sse4:$work/elephants.bmp" "photo_1280x720:$best:$work/photo_1280x720.bmp"
  "photo_5000x4000:$best:$work/photo_5000x4000.bmp")
sets=()
: >"$work/native.tsv"
for case in "${cases[@]}"; do
  IFS=: read -r name tool file <<<"$case"
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/native_$name.json" "$tool $file" >&2
  printf '%s\t%s\t%s\t%s\n' "$name" "$(basename "$(dirname "$tool")")" "$(median "$work/native_$name.json")" \
    "$(peak_kib "$tool" "$file")" >>"$work/native.tsv"
  sets+=(--set "$name" "$file")
done
hyperfine --warmup 1 --runs "$runs" --export-json "$work/native_small.json" \
  "for f in ${small[*]}; do $best \$f >/dev/null; done" >&2
small_rss=0
for f in "${small[@]}"; do
  rss=$(peak_kib "$best" "$f")
  [ "$rss" -gt "$small_rss" ] && small_rss=$rss
done
printf 'small\tbuild-bench\t%s\t%s\n' "$(median "$work/native_small.json")" "$small_rss" >>"$work/native.tsv"
node bench/web/web_bench.mjs --site build-web/site --runs "$runs" "${sets[@]}" --set small "${small[@]}" >"$work/browser.jsonl"

$python - "$work" "${#small[@]}" "$(uptime | sed 's/.*load average: //')" <<'PY'
import json, statistics, sys
work, count, load = sys.argv[1:]
count = int(count)
browser = {line["set"]: line for line in map(json.loads, open(f"{work}/browser.jsonl"))}
print(f"load average at the end: {load}\n")
print("| input | native (build) | browser, file chosen to download ready | browser / native | peak RSS native | peak RSS browser renderer |")
print("|---|---|---|---|---|---|")
for line in open(f"{work}/native.tsv"):
    name, build, seconds, kib = line.rstrip("\n").split("\t")
    native, got = float(seconds), browser[name]
    page = statistics.median(got["seconds"])
    label, per = name, ""
    if name == "small":
        native, page, label, per = native / count, page / count, f"{count} small images", ", per file"
    kind = "SSE4 only" if build == "build-bench-sse4" else "best target"
    print(f"| {label}{per} | {native * 1000:.0f} ms ({kind}) | {page * 1000:.0f} ms | {page / native:.2f} × | "
          f"{int(kib) / 1024:.1f} MiB | {got['peak_rss_mib']:.1f} MiB |")
print("\nbrowser runs (s): " + "; ".join(f"{name} {line['seconds']}" for name, line in browser.items()))
PY
