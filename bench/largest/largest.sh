#!/usr/bin/env bash
# The largest image the format allows, 65535 x 65535 (12.9 GB in, 4.3 GB out),
# converted once under /usr/bin/time -v. Not part of bench/speed/run.sh or CI: it needs
# about 18 GiB of free disk and as much available memory, and takes minutes.
#
#   bash bench/largest/largest.sh          the real thing
#   bash bench/largest/largest.sh 4099     a 4099 x 4099 rehearsal (bench/largest/largest.md is left alone)
#
# Streams the input to bench/work/largest/ with bench/largest/make_largest.py, converts it,
# checks the result with bench/largest/check_largest.py, writes the figures to
# bench/largest/largest.md (which bench/speed/report.py copies into bench/speed/results.md), and
# deletes both images whatever happens.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
python=/usr/bin/python3
side=${1:-65535}

packages=(cmake g++ make time python3 python3-pil python3-numpy mate-backgrounds)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target tintfold >/dev/null
tintfold="$root/$build/tintfold"

work=bench/work
"$python" bench/prepare_inputs.py "$work/in"
source="$work/in/elephants_256.bmp"

dir="$work/largest"
mkdir -p "$dir"
input="$dir/largest.bmp"
output="$dir/largest_8.bmp"
trap 'rm -f "$input" "$output"' EXIT

# What the run needs: both images on disk, and both in memory at once (the tool
# holds the whole input block and the whole output block), plus some room.
gib=$((1 << 30))
in_expected=$((54 + (3 * side + 3) / 4 * 4 * side))
out_expected=$((1078 + (side + 3) / 4 * 4 * side))
need=$((in_expected + out_expected + gib))
free_disk=$(($(df --output=avail -B1 "$dir" | tail -1)))
if [ "$free_disk" -lt "$need" ]; then
  echo "needs $((need / gib)) GiB free under $dir, has $((free_disk / gib)) GiB" >&2
  exit 1
fi
available=$(($(awk '/^MemAvailable:/ {print $2}' /proc/meminfo) * 1024))
if [ "$available" -lt "$need" ]; then
  echo "needs about $((need / gib)) GiB of available memory, has $((available / gib)) GiB" >&2
  exit 1
fi
df -h "$dir"

echo "streaming $input"
generate_start=$(date +%s)
"$python" bench/largest/make_largest.py "$source" "$input" "$side"
generate_seconds=$(($(date +%s) - generate_start))
ls -l "$input"

started=$(date -u '+%Y-%m-%d %H:%M UTC')
available_before=$(awk '/^MemAvailable:/ {printf "%.1f", $2 / 1048576}' /proc/meminfo)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
/usr/bin/time -v -o "$dir/time.txt" "$tintfold" "$input" >"$dir/stdout.txt"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
cat "$dir/stdout.txt"
echo
check=$("$python" bench/largest/check_largest.py "$source" "$output" "$side" 2>&1) || check="FAILED: $check"
echo "$check"

in_bytes=$(stat -c %s "$input")
out_bytes=$(stat -c %s "$output" 2>/dev/null || echo 0)
wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time.txt")
rss_kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time.txt")
user=$(sed -n 's/.*User time (seconds): //p' "$dir/time.txt")
system=$(sed -n 's/.*System time (seconds): //p' "$dir/time.txt")
limit=$((in_bytes + out_bytes + 64 * 1024 * 1024))
rss=$((rss_kib * 1024))
verdict=$([ "$rss" -le "$limit" ] && echo met || echo "**missed**")
commit=$(git rev-parse --short HEAD)
report=bench/largest/largest.md
[ "$side" = 65535 ] || report="$dir/rehearsal.md"
mib() { awk -v b="$1" 'BEGIN {printf "%.1f", b / 1048576}'; }

cat >"$report" <<EOF
## The largest image: $side × $side

Made by \`bash bench/largest/largest.sh\` on $started, Tintfold at commit $commit, measured once
with \`/usr/bin/time -v\` (load average $load_before before, $load_after after; $available_before GiB of
memory available before the run).

The input (generated in ${generate_seconds} s by \`bench/largest/make_largest.py\`, streamed row by row to disk) is
the Elephants photograph reduced to ≤ 256 colours, tiled across the whole frame: real
photographic rows, but the lossless path, which keeps one run within minutes. Whether its bytes were still
in the page cache when Tintfold read them was left to the kernel.

| | |
|---|---|
| input | $(mib "$in_bytes") MiB ($in_bytes bytes) |
| output | $(mib "$out_bytes") MiB ($out_bytes bytes) |
| wall time | $wall (user $user s, system $system s) |
| peak RSS | $(mib "$rss") MiB |
| limit: input + output + 64 MiB | $(mib "$limit") MiB: $verdict |
| output check (\`bench/largest/check_largest.py\`) | $check |

Tintfold printed:

\`\`\`
$(cat "$dir/stdout.txt")
\`\`\`
EOF
cat "$report"
echo "wrote $report"
