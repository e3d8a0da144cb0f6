#!/usr/bin/env bash
# Whole-tool benchmark: Tintfold against the tools people use for the same job, on
# the same inputs, in one run.
#
#   bash bench/run.sh           full run, about a quarter of an hour on 2 busy cores
#   bash bench/run.sh --quick   one timed run each: proves the harness works
#   options: --min-runs N --max-runs N --budget SECONDS --warmup N
#
# Installs what it needs from Debian's packages when missing, builds Tintfold in
# Release from this checkout, makes the inputs in bench/work/ (ignored by git), and
# for every tool and input: runs the command once under /usr/bin/time -v (peak RSS
# and CPU time; this run is also the warm-up that fills the page cache), then times
# it with hyperfine. Then it checks every output is an 8-bit palette BMP of at most
# 256 colours, prints the table and writes bench/results.md and bench/results.png.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Runs per tool and input: as many as fit in the budget, within [min, max]. Slow
# peers (the Pillow median cut takes ~50 s on the all-colours image) get the
# minimum, fast ones enough runs for a steady median.
min_runs=3
max_runs=10
budget=15
warmup=0
mode=full
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) min_runs=1 max_runs=1 mode=quick ;;
    --min-runs) min_runs=$2; shift ;;
    --max-runs) max_runs=$2; shift ;;
    --budget) budget=$2; shift ;;
    --warmup) warmup=$2; shift ;;
    *) echo "unknown option: $1 (use --quick, --min-runs N, --max-runs N, --budget S, --warmup N)" >&2; exit 2 ;;
  esac
  shift
done

packages=(cmake g++ make hyperfine time imagemagick graphicsmagick python3 python3-pil python3-numpy netpbm
          mate-backgrounds gnuplot-nox)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Debian's own interpreter: python3-pil and python3-numpy are installed for it, and a
# python3 earlier on PATH (pyenv, a virtualenv) may not see them.
python=/usr/bin/python3

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target tintfold >/dev/null
tintfold="$root/$build/tintfold"

work=bench/work
mkdir -p "$work/in" "$work/out" "$work/json" "$work/rss"
rm -f "$work"/json/*.json "$work"/rss/*.txt
"$python" bench/prepare_inputs.py "$work/in"

inputs=(ladybird elephants elephants_256 all_colours)
tools=(tintfold imagemagick graphicsmagick pillow_mediancut pillow_fastoctree netpbm cp)

# The command that turns $1 (an input name) into an output, for tool $2. Tintfold
# has no output option: it writes NAME_8.bmp beside its input. ImageMagick and
# GraphicsMagick write palette BMPs run-length encoded unless told otherwise; every
# tool here writes the same uncompressed 8-bit layout that Tintfold writes.
command_for() {
  local in="$work/in/$1.bmp" out="$work/out/$1.$2.bmp"
  case "$2" in
    tintfold) echo "$tintfold $in" ;;
    imagemagick) echo "convert $in -colors 256 -type Palette -compress None BMP3:$out" ;;
    graphicsmagick) echo "gm convert $in -colors 256 -type Palette -compress None BMP3:$out" ;;
    pillow_mediancut) echo "$python bench/pillow_quantize.py mediancut $in $out" ;;
    pillow_fastoctree) echo "$python bench/pillow_quantize.py fastoctree $in $out" ;;
    netpbm) echo "bmptopnm $in 2>/dev/null | pnmquant 256 2>/dev/null | ppmtobmp -bpp 8 >$out 2>/dev/null" ;;
    cp) echo "cp $in $out" ;;
  esac
}

# Outputs of an earlier run must not pass for this run's.
rm -f "$work"/out/*.bmp "$work"/in/*_8.bmp

started=$(date -u '+%Y-%m-%d %H:%M UTC')
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for input in "${inputs[@]}"; do
  for tool in "${tools[@]}"; do
    # netpbm takes ~15 s a run on the 4 MP photograph and tens of seconds on the
    # larger inputs: the small photograph only.
    [ "$tool" != netpbm ] || [ "$input" = ladybird ] || continue
    command=$(command_for "$input" "$tool")
    echo "== $input / $tool: $command"
    # hyperfine 1.15 does not record memory: one run under time -v does.
    first=$(date +%s%N)
    /usr/bin/time -v -o "$work/rss/$input.$tool.txt" sh -c "$command" >/dev/null
    runs=$(awk -v ns=$(($(date +%s%N) - first)) -v budget="$budget" -v lo="$min_runs" -v hi="$max_runs" \
      'BEGIN { n = int(budget / (ns / 1e9)); print (n < lo ? lo : (n > hi ? hi : n)) }')
    hyperfine --style basic --warmup "$warmup" --runs "$runs" --command-name "$tool" \
      --export-json "$work/json/$input.$tool.json" "$command"
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

"$python" bench/report.py --work "$work" --tintfold "$build/tintfold" --mode "$mode" \
  --runs "$min_runs" "$max_runs" "$budget" --warmup "$warmup" --started "$started" \
  --load "$load_before" "$load_after" --markdown bench/results.md --chart-data "$work/chart.dat"
gnuplot -e "datafile='$work/chart.dat'; outfile='bench/results.png'" bench/chart.gp
echo "wrote bench/results.md and bench/results.png"
