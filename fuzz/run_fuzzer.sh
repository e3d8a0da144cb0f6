#!/usr/bin/env bash
# Builds the libFuzzer target with clang and runs it for a bounded time:
#   bash fuzz/run_fuzzer.sh [seconds]     (default 90)
# New inputs gather in build-fuzz/corpus, so repeated runs carry on where the last
# one stopped; a finding is saved in build-fuzz/findings/ and fails the run. Copy a
# finding into fuzz/regressions/, named after the fault, once it is fixed: the test
# suite replays that directory.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-90}
jobs=$(nproc 2>/dev/null || echo 2)
jobs=$((jobs > 2 ? 2 : jobs))

highway=$(bash scripts/highway-source.sh build-deps/src)
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTINTFOLD_TESTS=OFF -DTINTFOLD_FUZZ=ON -DTINTFOLD_HIGHWAY_SOURCE="$highway"
cmake --build build-fuzz -j "$jobs" --target tintfold_fuzz

mkdir -p build-fuzz/corpus build-fuzz/findings
corpora=(build-fuzz/corpus fuzz/corpus)
[ -d fuzz/regressions ] && corpora+=(fuzz/regressions)
# 64 KiB holds images of about 21,000 pixels with every header variant; larger inputs
# only slow each run, since a header cannot announce more than the data backs.
./build-fuzz/fuzz/tintfold_fuzz -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
  -max_total_time="$seconds" -dict=fuzz/bmp.dict -print_final_stats=1 \
  -artifact_prefix=build-fuzz/findings/ "${corpora[@]}"
