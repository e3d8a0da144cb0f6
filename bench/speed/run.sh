#!/usr/bin/env bash
# Whole-tool benchmark: Tintfold on every CPU target, against an earlier commit of
# itself and the tools people use for the same job, on the same inputs, in one run.
#
#   bash bench/speed/run.sh                 full run, about 20 minutes on 2 busy cores
#   bash bench/speed/run.sh --quick         one timed run each: proves the harness works
#   bash bench/speed/run.sh --build-only    builds what a run times, and stops
#   options:
#     --inputs DIR       take the inputs (ladybird.bmp, elephants.bmp, elephants_256.bmp,
#                        all_colours.bmp, elephants_spread.bmp, random_16.bmp,
#                        random_200.bmp, runs_16.bmp, runs_200.bmp and small/) from DIR
#                        instead of making them in bench/work/in
#     --only-tintfold    time only the Tintfold builds, the two copies and Pillow's fast
#                        octree (the peers the speed targets compare with that take a
#                        second or less); about 3 minutes once the builds are there
#     --builds LIST      the Highway builds to time, of best,avx2,sse4,scalar (default:
#                        all; best is always built: the others must match its bytes)
#     --baseline REV     the earlier commit timed beside this checkout (default 57b4141)
#     --batch-rounds N   rounds of the small-files and usage-only timings (default 10)
#     --results FILE     the Markdown results (default bench/speed/results.md; the chart
#                        goes beside it as a .png)
#     --no-baseline      time no earlier commit
#     --min-runs N --max-runs N --budget SECONDS --warmup N
#
# Installs what it needs from Debian's packages when missing. Builds Tintfold in
# Release from this checkout once per set of Highway targets, with compile definitions
# only: "best" (every target this CPU runs), "avx2" (AVX2 and below:
# HWY_DISABLED_TARGETS=0x180, which is AVX3_DL | AVX3), "sse4" (SSE4 and below: 0x380,
# AVX2 too), "scalar" (HWY_COMPILE_ONLY_SCALAR, the portable fallback). Each build's
# tintfold_dispatch_target records the target it runs. The baseline commit is built
# the same way in a git worktree in bench/work/baseline/.
#
# Builds of this checkout link Highway's dispatch built from Debian's source package,
# as the README's build and the Debian package do (scripts/highway-source.sh).
#
# The batch timing: 300 small images (inputs/small/, 16 x 16 to 320 x 240), converted
# one process per file by a script of one command a file, against cp of each file, the
# baseline, GraphicsMagick and Pillow's fast octree; and the program with no argument
# (the usage text) against /bin/true. bench/speed/batch_report.py adds them to the results.
#
# For every tool and input: one run under /usr/bin/time -v (peak RSS, user and system
# time, page faults; this run also fills the page cache), a check of its output
# (Tintfold builds must also write exactly the best build's bytes), then hyperfine.
# The Tintfold builds, the two copies (cp, dd conv=fsync) and Pillow's fast octree are
# compared with each other against tight limits, so they are timed in alternation,
# one run each per round in a rotating order, and a burst of load on the shared
# machine hits them all alike. report.py prints the
# tables and writes bench/speed/results.md and bench/speed/results.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
invocation="bash bench/speed/run.sh${*:+ $*}"

# Runs per tool and input: as many as fit in the budget, within [min, max]. Peers
# that no speed target reads (GraphicsMagick, Pillow's median cut, netpbm) get at
# least one run rather than min: Pillow's median cut takes ~35 s a run on the
# all-colours image, and their medians inform, they decide nothing.
min_runs=3
max_runs=10
budget=15
warmup=0
mode=full
inputs_dir=
only_tintfold=0
builds=best,avx2,sse4,scalar
baseline=57b4141
batch_rounds=10
results=bench/speed/results.md
build_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) min_runs=1 max_runs=1 batch_rounds=1 mode=quick ;;
    --build-only) build_only=1 ;;
    --batch-rounds) batch_rounds=$2; shift ;;
    --results) results=$2; shift ;;
    --min-runs) min_runs=$2; shift ;;
    --max-runs) max_runs=$2; shift ;;
    --budget) budget=$2; shift ;;
    --warmup) warmup=$2; shift ;;
    --inputs) inputs_dir=$(cd "$2" && pwd); shift ;;
    --only-tintfold) only_tintfold=1 ;;
    --builds) builds=$2; shift ;;
    --baseline) baseline=$2; shift ;;
    --no-baseline) baseline= ;;
    *) echo "unknown option: $1 (see the comment at the top of bench/speed/run.sh)" >&2; exit 2 ;;
  esac
  shift
done

for build in ${builds//,/ }; do
  case "$build" in
    best | avx2 | sse4 | scalar) ;;
    *) echo "unknown build: $build (use best, avx2, sse4, scalar)" >&2; exit 2 ;;
  esac
done

packages=(cmake g++ make git libhwy-dev libbenchmark-dev hyperfine time imagemagick graphicsmagick python3
          python3-pil python3-numpy netpbm mate-backgrounds gnuplot-nox)
missing=()
architecture=$(dpkg --print-architecture)
for package in "${packages[@]}"; do
  # With multiarch (libhwy-dev:arm64 for cross builds) the bare name is ambiguous.
  dpkg -s "$package" >/dev/null 2>&1 || dpkg -s "$package:$architecture" >/dev/null 2>&1 ||
    missing+=("$package")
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

work=bench/work
mkdir -p "$work"
rm -rf "$work/json" "$work/rss" "$work/check" "$work/out" "$work/tintfold" "$work/targets"
mkdir -p "$work/json" "$work/rss" "$work/check" "$work/out" "$work/tintfold" "$work/targets"
highway=$(bash scripts/highway-source.sh build-deps/src)

# Builds the tool and the target probe from source tree $2 in build directory $3 with
# compile definitions $4, and records binary, label and target for build id $1.
build_tintfold() {
  local id=$1 source=$2 dir=$3 definitions=$4 label=$5 bench=OFF
  # The probe moved with the benchmark's files; an earlier commit may have it at the top.
  [ ! -f "$source/bench/speed/dispatch_target.cpp" ] && [ ! -f "$source/bench/dispatch_target.cpp" ] || bench=ON
  echo "== building $label in $dir${definitions:+ with $definitions}"
  # An earlier commit that does not know TINTFOLD_HIGHWAY_SOURCE builds as it always did.
  cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=OFF -DTINTFOLD_BENCH=$bench \
    "-DCMAKE_CXX_FLAGS=$definitions" -DTINTFOLD_HIGHWAY_SOURCE="$highway" >/dev/null 2>&1
  if [ $bench = ON ]; then
    cmake --build "$dir" -j 2 --target tintfold tintfold_dispatch_target >/dev/null
    "$dir/tintfold_dispatch_target" >"$work/targets/$id.txt"
  else
    cmake --build "$dir" -j 2 --target tintfold >/dev/null
    printf 'dispatched not recorded\ncompiled not recorded: that commit has no probe\n' >"$work/targets/$id.txt"
  fi
  printf '%s\t%s\t%s\t%s\n' "$id" "$label" "$(cd "$dir" && pwd)/tintfold" "${definitions:-none}" >>"$work/builds.tsv"
}

: >"$work/builds.tsv"
tintfold_tools=()
for build in best avx2 sse4 scalar; do
  [ "$build" = best ] || [[ ",$builds," == *",$build,"* ]] || continue
  case "$build" in
    best) build_tintfold tintfold . build-bench "" "best target" ;;
    avx2) build_tintfold tintfold_avx2 . build-bench-avx2 -DHWY_DISABLED_TARGETS=0x180 "AVX2 and below" ;;
    sse4) build_tintfold tintfold_sse4 . build-bench-sse4 -DHWY_DISABLED_TARGETS=0x380 "SSE4 and below" ;;
    scalar) build_tintfold tintfold_scalar . build-bench-scalar -DHWY_COMPILE_ONLY_SCALAR "fallback only" ;;
  esac
  tintfold_tools+=("$(tail -1 "$work/builds.tsv" | cut -f1)")
done
if [ -n "$baseline" ]; then
  revision=$(git rev-parse --verify "$baseline^{commit}")
  short=$(git rev-parse --short "$revision")
  source="$work/baseline/src"
  if [ -e "$source/.git" ]; then
    git -C "$source" checkout -q --detach "$revision"
  else
    # -f: a worktree of an earlier run whose folder was deleted is still registered.
    git worktree add -q -f --detach "$source" "$revision"
  fi
  build_tintfold tintfold_baseline "$source" "$work/baseline/build" "" "tintfold@$short"
  tintfold_tools+=(tintfold_baseline)
fi

built=$SECONDS
if [ $build_only = 1 ]; then
  echo "built in $built s"
  exit 0
fi
inputs=(ladybird elephants elephants_256 all_colours elephants_spread random_16 random_200 runs_16 runs_200)
if [ -n "$inputs_dir" ]; then
  for input in "${inputs[@]}"; do
    [ -f "$inputs_dir/$input.bmp" ] || { echo "no $input.bmp in $inputs_dir" >&2; exit 2; }
  done
else
  inputs_dir="$root/$work/in"
  mkdir -p "$inputs_dir"
  rm -f "$inputs_dir"/*_8.bmp
  "$python" bench/prepare_inputs.py "$inputs_dir"
fi

# Tintfold has no output option: it writes NAME_8.bmp beside its input. Each build
# reads the inputs through links in a folder of its own, so that the builds' outputs
# stay apart and nothing is written into a shared inputs folder.
for tool in "${tintfold_tools[@]}"; do
  mkdir -p "$work/tintfold/$tool"
  for input in "${inputs[@]}"; do
    ln -s "$inputs_dir/$input.bmp" "$work/tintfold/$tool/$input.bmp"
  done
done

fast_tools=("${tintfold_tools[@]}" pillow_fastoctree cp cp_synced)
slow_tools=(imagemagick graphicsmagick pillow_mediancut netpbm)
[ $only_tintfold = 0 ] || slow_tools=()

binary_of() { awk -F'\t' -v id="$1" '$1 == id { print $3 }' "$work/builds.tsv"; }

output_of() {
  case "$2" in
    tintfold*) echo "$work/tintfold/$2/$1_8.bmp" ;;
    *) echo "$work/out/$1.$2.bmp" ;;
  esac
}

# The command that turns $1 (an input name) into an output, for tool $2. ImageMagick
# and GraphicsMagick write palette BMPs run-length encoded unless told otherwise;
# every tool here writes the same uncompressed 8-bit layout that Tintfold writes.
command_for() {
  local in="$inputs_dir/$1.bmp" out
  out=$(output_of "$1" "$2")
  case "$2" in
    tintfold*) echo "$(binary_of "$2") $work/tintfold/$2/$1.bmp" ;;
    imagemagick) echo "convert $in -colors 256 -type Palette -compress None BMP3:$out" ;;
    graphicsmagick) echo "gm convert $in -colors 256 -type Palette -compress None BMP3:$out" ;;
    pillow_mediancut) echo "$python bench/pillow_quantize.py mediancut $in $out" ;;
    pillow_fastoctree) echo "$python bench/pillow_quantize.py fastoctree $in $out" ;;
    netpbm) echo "bmptopnm $in 2>/dev/null | pnmquant 256 2>/dev/null | ppmtobmp -bpp 8 >$out 2>/dev/null" ;;
    cp) echo "cp $in $out" ;;
    # Tintfold syncs its output before the rename that puts it in place; a copy that
    # does the same. The sync also writes back whatever a peer left unwritten just
    # before (ext4 commits the data of every file in its journal), as Tintfold's does.
    cp_synced) echo "dd if=$in of=$out bs=4M conv=fsync status=none" ;;
  esac
}

# Runs tool $2 on input $1 once under time -v, checks what it wrote, and prints how
# many timed runs it gets; none when the output is unusable.
first_run() {
  local input=$1 tool=$2 command first check lowest=$min_runs
  command=$(command_for "$input" "$tool")
  echo "== $input / $tool: $command" >&2
  # hyperfine 1.15 does not record memory: one run under time -v does.
  first=$(date +%s%N)
  # A failing tool is reported by its exit status and output check, not by stopping.
  /usr/bin/time -v -o "$work/rss/$input.$tool.txt" sh -c "$command" >/dev/null || true
  first=$(($(date +%s%N) - first))
  case "$tool" in
    cp | cp_synced) check=(--copy) ;;
    tintfold) check=() ;;
    tintfold*) check=(--same-as "$(output_of "$input" tintfold)") ;;
    *) check=() ;;
  esac
  if ! "$python" bench/speed/check_output.py "$inputs_dir/$input.bmp" "$(output_of "$input" "$tool")" "${check[@]}" \
    >"$work/check/$input.$tool.txt"; then
    echo "   not timed: $(cat "$work/check/$input.$tool.txt")" >&2
    echo 0
    return
  fi
  case "$tool" in graphicsmagick | pillow_mediancut | netpbm) lowest=1 ;; esac
  [ "$lowest" -le "$max_runs" ] || lowest=$max_runs
  awk -v ns="$first" -v budget="$budget" -v lo="$lowest" -v hi="$max_runs" \
    'BEGIN { n = int(budget / (ns / 1e9)); print (n < lo ? lo : (n > hi ? hi : n)) }'
}

started=$(date -u '+%Y-%m-%d %H:%M UTC')
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for input in "${inputs[@]}"; do
  declare -A runs=()
  rounds=0
  for tool in "${fast_tools[@]}"; do
    runs[$tool]=$(first_run "$input" "$tool")
    [ "${runs[$tool]}" -le "$rounds" ] || rounds=${runs[$tool]}
  done
  # None of these commands needs a shell, so hyperfine starts them directly (-N) and
  # has no shell start-up to subtract.
  echo "== $input: $rounds rounds in alternation"
  for ((round = 1; round <= rounds; round++)); do
    arguments=()
    count=${#fast_tools[@]}
    for ((i = 0; i < count; i++)); do
      tool=${fast_tools[(i + round) % count]}
      [ "${runs[$tool]}" -ge "$round" ] || continue
      arguments+=(--command-name "$tool" "$(command_for "$input" "$tool")")
    done
    hyperfine -N --style none --runs 1 --warmup "$((round == 1 ? warmup : 0))" \
      --export-json "$work/json/$input.round$round.json" "${arguments[@]}"
  done
  for tool in "${slow_tools[@]}"; do
    # netpbm takes ~7 s a run on the 4 MP photograph and tens of seconds on the
    # larger inputs: the small photograph only.
    [ "$tool" != netpbm ] || [ "$input" = ladybird ] || continue
    count=$(first_run "$input" "$tool")
    [ "$count" -gt 0 ] || continue
    hyperfine --style basic --warmup "$warmup" --runs "$count" --command-name "$tool" \
      --export-json "$work/json/$input.$tool.json" "$(command_for "$input" "$tool")"
  done
  unset runs
done

# The batch: one script per tool with one command per small image.
small_in="$inputs_dir/small"
[ -d "$small_in" ] || { echo "no small/ in $inputs_dir (bench/prepare_inputs.py makes it)" >&2; exit 2; }
rm -rf "$work/batch"
mkdir -p "$work/batch/out"
batch_fast=(tintfold)
[ -z "$baseline" ] || batch_fast+=(tintfold_baseline)
batch_fast+=(cp)
batch_slow=()
[ $only_tintfold = 1 ] || batch_slow=(graphicsmagick pillow_fastoctree)
for tool in "${batch_fast[@]}" "${batch_slow[@]}"; do
  script="$work/batch/$tool.sh"
  mkdir -p "$work/batch/out/$tool"
  : >"$script"
  for file in "$small_in"/*.bmp; do
    name=$(basename "$file")
    out="$work/batch/out/$tool/$name"
    case "$tool" in
      tintfold*) ln -s "$file" "$out" && echo "$(binary_of "$tool") $out" ;;
      cp) echo "cp $file $out" ;;
      graphicsmagick) echo "gm convert $file -colors 256 -type Palette -compress None BMP3:$out" ;;
      pillow_fastoctree) echo "$python bench/pillow_quantize.py fastoctree $file $out" ;;
    esac >>"$script"
  done
done
count=$(find "$small_in" -name '*.bmp' | wc -l)
echo "== small files: $count, $batch_rounds rounds in alternation"
for ((round = 1; round <= batch_rounds; round++)); do
  arguments=()
  for ((i = 0; i < ${#batch_fast[@]}; i++)); do
    tool=${batch_fast[(i + round) % ${#batch_fast[@]}]}
    arguments+=(--command-name "$tool" "sh $work/batch/$tool.sh")
  done
  hyperfine -N --style none --runs 1 --export-json "$work/json/batch.round$round.json" "${arguments[@]}"
done
# This checkout writes the baseline's bytes on every small image.
if [ -n "$baseline" ]; then
  differing=0
  for file in "$work/batch/out/tintfold"/*_8.bmp; do
    cmp -s "$file" "$work/batch/out/tintfold_baseline/$(basename "$file")" || differing=$((differing + 1))
  done
  echo "$(find "$work/batch/out/tintfold" -name '*_8.bmp' | wc -l) $differing" >"$work/batch/compared.txt"
fi
for tool in "${batch_slow[@]}"; do
  hyperfine -N --style basic --runs 1 --command-name "$tool" --export-json "$work/json/batch.$tool.json" \
    "sh $work/batch/$tool.sh"
done
# The usage text alone: start-up and exit, against a program that does nothing.
usage_tools=(tintfold)
[ -z "$baseline" ] || usage_tools+=(tintfold_baseline)
echo "== usage only: $batch_rounds rounds of 20 runs in alternation"
for ((round = 1; round <= batch_rounds; round++)); do
  arguments=()
  for ((i = 0; i <= ${#usage_tools[@]}; i++)); do
    if [ $i = ${#usage_tools[@]} ]; then
      arguments+=(--command-name true /bin/true)
    else
      arguments+=(--command-name "${usage_tools[i]}" "$(binary_of "${usage_tools[i]}")")
    fi
  done
  hyperfine -N --style none --runs 20 --warmup 3 --export-json "$work/json/usage.round$round.json" "${arguments[@]}"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

"$python" bench/speed/report.py --work "$work" --inputs "$inputs_dir" --invocation "$invocation" --mode "$mode" \
  --runs "$min_runs" "$max_runs" "$budget" --warmup "$warmup" --started "$started" \
  --load "$load_before" "$load_after" --markdown "$results" --chart-data "$work/chart.dat"
"$python" bench/speed/batch_report.py --work "$work" --files "$count" --markdown "$results"
gnuplot -e "datafile='$work/chart.dat'; outfile='${results%.md}.png'" bench/speed/chart.gp
# How the output looks, and the digests of its bytes, which no change should alter.
"$python" bench/quality/quality.py --tintfold "$(binary_of tintfold)" --inputs "$inputs_dir" --append "$results" --only-tintfold
echo "wrote $results and ${results%.md}.png; builds took $built s, the whole run $SECONDS s"
