#!/usr/bin/env bash
# The release's static program for x86-64 against the dynamic one of its Debian
# package, both from dist/ (scripts/build-release.sh, run here when dist/ is missing),
# where a static program should gain: starting up, and small files, one process each.
#
#   bash bench/static/run.sh [--rounds N]      writes bench/static/results.md
#
# Three timings, each in N rounds (default 5) that alternate the two programs' order,
# so that a burst of load on a shared machine hits both alike: the usage text alone
# (start-up and exit, 200 runs a round), one small image (tests/golden/sample.bmp,
# 97 x 61, 200 runs a round), and the batch of bench/prepare_inputs.py's 300 small
# images (16 x 16 to 320 x 240) as a script of one command a file (one run a round).
# Both programs must write the same bytes on every small image. report.py reads
# hyperfine's JSON and prints medians over every run, with the ratio to the dynamic one.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
rounds=5
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift ;;
    *) echo "usage: bash bench/static/run.sh [--rounds N]" >&2; exit 2 ;;
  esac
  shift
done

source scripts/apt.sh
apt_install hyperfine python3 python3-numpy python3-pil mate-backgrounds
python=/usr/bin/python3  # Debian's, which has numpy and Pillow

version=$(sed -n 's/^project(tintfold VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -f "dist/tintfold-$version-linux-x86_64.tar.gz" ] && [ -f "dist/tintfold_${version}_amd64.deb" ] ||
  bash scripts/build-release.sh
work=$root/bench/work/static
rm -rf "$work"
mkdir -p "$work/static" "$work/dynamic" "$work/json" "$work/sample"
tar -xzf "dist/tintfold-$version-linux-x86_64.tar.gz" -C "$work" "tintfold-$version-linux-x86_64/tintfold"
mv "$work/tintfold-$version-linux-x86_64/tintfold" "$work/static/tintfold"
dpkg-deb -x "dist/tintfold_${version}_amd64.deb" "$work/deb"
mv "$work/deb/usr/bin/tintfold" "$work/dynamic/tintfold"
programs=(static dynamic)

small=$root/bench/work/in/small
"$python" -c 'import pathlib, sys; sys.path.insert(0, "bench"); import prepare_inputs as p; p.small_images(pathlib.Path(sys.argv[1]))' "$small"
for program in "${programs[@]}"; do
  mkdir -p "$work/batch/$program"
  for file in "$small"/*.bmp; do
    ln -s "$file" "$work/batch/$program/$(basename "$file")"
    printf '%q %q\n' "$work/$program/tintfold" "$work/batch/$program/$(basename "$file")"
  done >"$work/batch/$program.sh"
done
cp tests/golden/sample.bmp "$work/sample/sample.bmp"

# One round of a timing: COMMAND, with @tintfold@ for the program's path and @name@
# for its name, for each program in the round's order.
timing() {
  local name=$1 round=$2 runs=$3 command=$4
  local arguments=() i program
  for ((i = 0; i < ${#programs[@]}; i++)); do
    program=${programs[(i + round) % ${#programs[@]}]}
    # hyperfine splits the command into words as a shell would: the paths go quoted.
    local line=${command//@tintfold@/\'$work/$program/tintfold\'}
    arguments+=(--command-name "$program" "${line//@name@/$program}")
  done
  (cd "$work/sample" && hyperfine -N --style none --warmup 5 --runs "$runs" \
    --export-json "$work/json/$name.round$round.json" "${arguments[@]}")
}
for ((round = 1; round <= rounds; round++)); do
  echo "== round $round of $rounds"
  timing usage "$round" 200 @tintfold@
  timing sample "$round" 200 '@tintfold@ sample.bmp'
  timing batch "$round" 1 "sh '$work/batch/@name@.sh'"
done

differing=0
for file in "$work/batch/static"/*_8.bmp; do
  cmp -s "$file" "$work/batch/dynamic/$(basename "$file")" || differing=$((differing + 1))
done
[ "$differing" -eq 0 ] || { echo "the two programs wrote other bytes on $differing small images" >&2; exit 1; }

sizes="static $(stat -c %s "$work/static/tintfold") bytes, dynamic $(stat -c %s "$work/dynamic/tintfold") bytes"
"$python" bench/static/report.py "$work/json" "$rounds" "bash bench/static/run.sh --rounds $rounds" \
  "$(git log -1 --format=%h) $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1 /proc/loadavg)" \
  "$sizes" | tee bench/static/results.md
