#!/usr/bin/env bash
# The browser page against the native tool, by hand (not a test, not part of CI):
#
#   bash bench/web.sh [RUNS]     # default 5 runs of each
#
# Times, in headless Chromium through the page (bench/web_bench.mjs; every run in a
# fresh browser, from handing the files to the page's input until the last result
# shows), the 17.9 MP photograph of bench/run.sh against the native tool built for
# SSE4 and below (the same 128-bit vectors as WebAssembly's), and a set of 48 small
# images (crops of the other photograph, 48 x 48 to 800 x 480, the sizes of icons,
# small displays and e-paper panels) against the native tool with every target, per
# file. Peak RSS: the native tool's from /usr/bin/time, the browser's as its
# renderer's (page and worker) VmHWM. Prints a Markdown table.
set -euo pipefail
cd "$(dirname "$0")/.."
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
(cd bench && $python prepare_inputs.py work/in)
$python - "$work/small" <<'PY'
import pathlib, sys
import numpy as np
from PIL import Image
sys.path.insert(0, "bench")
import bmp24
into = pathlib.Path(sys.argv[1])
photo = np.asarray(Image.open("/usr/share/backgrounds/mate/nature/LadyBird.jpg").convert("RGB"))
for i, (width, height) in enumerate([(48, 48), (128, 64), (320, 240), (800, 480)] * 12):
    y, x = (i * 97) % (photo.shape[0] - height), (i * 211) % (photo.shape[1] - width)
    bmp24.write_rgb(into / f"small_{i:02d}_{width}x{height}.bmp", photo[y:y + height, x:x + width])
PY
cp bench/work/in/elephants.bmp "$work/elephants.bmp"

bash scripts/build-web.sh >/dev/null
[ -d tests/node_modules/playwright-core ] || npm ci --prefix tests --no-audit --no-fund
build_native() {
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=OFF "-DCMAKE_CXX_FLAGS=${2:-}" >/dev/null
  cmake --build "$1" -j 2 --target tintfold >/dev/null
}
build_native build-bench
build_native build-bench-sse4 -DHWY_DISABLED_TARGETS=0x380
best=$PWD/build-bench/tintfold
sse4=$PWD/build-bench-sse4/tintfold

small=("$work"/small/*.bmp)
# hyperfine's JSON: the median of the runs, in seconds.
median() { $python -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$1"; }
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/native_photo.json" "$sse4 $work/elephants.bmp" >&2
hyperfine --warmup 1 --runs "$runs" --export-json "$work/native_small.json" \
  "for f in ${small[*]}; do $best \$f >/dev/null; done" >&2
native_photo_rss=$(/usr/bin/time -f %M "$sse4" "$work/elephants.bmp" 2>&1 >/dev/null | tail -1)
native_small_rss=0
for f in "${small[@]}"; do
  rss=$(/usr/bin/time -f %M "$best" "$f" 2>&1 >/dev/null | tail -1)
  [ "$rss" -gt "$native_small_rss" ] && native_small_rss=$rss
done
native_finished=$("$sse4" "$work/elephants.bmp" | sed -n 's/^Finished in //p')
node bench/web_bench.mjs --site build-web/site --runs "$runs" --set photo "$work/elephants.bmp" \
  --set small "${small[@]}" >"$work/browser.jsonl"

$python - "$work" "$(median "$work/native_photo.json")" "$(median "$work/native_small.json")" \
  "$native_photo_rss" "$native_small_rss" "${#small[@]}" "$native_finished" "$(uptime | sed 's/.*load average: //')" <<'PY'
import json, statistics, sys
work, photo, small, photo_rss, small_rss, count, finished, load = sys.argv[1:]
browser = {line["set"]: line for line in map(json.loads, open(f"{work}/browser.jsonl"))}
count = int(count)
b_photo = statistics.median(browser["photo"]["seconds"])
b_small = statistics.median(browser["small"]["seconds"]) / count
photo, small = float(photo), float(small) / count
print(f"load average at the end: {load}\n")
print("| input | native | browser (Chromium, WebAssembly) | browser / native | peak RSS native | peak RSS browser renderer |")
print("|---|---|---|---|---|---|")
print(f"| elephants 5640 x 3172 (17.9 MP), native SSE4 only | {photo:.3f} s (tool's own: {finished}) | "
      f"{b_photo:.3f} s (tool's own: {browser['photo']['finished'][0]}) | {b_photo / photo:.2f} × | "
      f"{int(photo_rss) / 1024:.1f} MiB | {browser['photo']['peak_rss_mib']:.1f} MiB |")
print(f"| {count} small images, per file, native best target | {small * 1000:.1f} ms | {b_small * 1000:.1f} ms | "
      f"{b_small / small:.2f} × | {int(small_rss) / 1024:.1f} MiB (largest) | {browser['small']['peak_rss_mib']:.1f} MiB |")
print(f"\nbrowser runs (s): photo {browser['photo']['seconds']}, small set {browser['small']['seconds']}")
PY
