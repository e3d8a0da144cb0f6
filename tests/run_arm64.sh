#!/usr/bin/env bash
# Cross-builds for aarch64 (Release, in build-arm64/) and runs the unit and end-to-end
# suite under qemu-aarch64 once per CPU model: NEON only, SVE2, and SVE with 256-bit
# vectors, so that each Highway target for ARM converts the same bytes as x86-64.
# Highway's dispatch is built from its source package, as in every other build.
# Needs g++-aarch64-linux-gnu, qemu-user and the arm64 build of libgtest-dev; without
# them the run is skipped with a note, or fails when CI=true.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

source tests/support/arm64_missing.sh
source tests/support/end_if_missing.sh
mapfile -t missing < <(arm64_missing)
end_if_missing "the aarch64 run under qemu" "${missing[@]}"

cpus=(cortex-a72 max max,sve-default-vector-length=32)
highway=$(bash scripts/highway-source.sh build-deps/src)
summary=()
for cpu in "${cpus[@]}"; do
  started=$(date +%s)
  # The CPU model is part of the emulator command the tests start the tool with, so
  # each model reconfigures; only the test support is rebuilt.
  cmake -S . -B build-arm64 -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=ON \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" -DTINTFOLD_QEMU_CPU="$cpu" \
    -DTINTFOLD_HIGHWAY_SOURCE="$highway" >/dev/null
  cmake --build build-arm64 -j "$jobs"
  log=build-arm64/ctest-${cpu//[,=]/_}.log
  status=0
  ctest --test-dir build-arm64 --output-on-failure --timeout 600 -j "$jobs" 2>&1 | tee "$log" || status=$?
  # The per-target golden test runs on each target this CPU offers and skips the
  # others; Highway's own dispatch picks the first that ran, as tests are numbered best first.
  targets() {  # the golden test's targets with the given result, in test order
    grep -E "Test +#[0-9]+: Targets/GoldenOutput\..*$1" "$log" | sed -E 's|.*#([0-9]+): [^ ]*/([A-Z0-9_]+) .*|\1 \2|' |
      sort -n | cut -d' ' -f2 | tr '\n' ' '
  }
  ran=$(targets Passed)
  skipped=$(targets Skipped)
  line="qemu-aarch64 -cpu $cpu: $(($(date +%s) - started)) s; Highway targets run: ${ran:-none}(dispatch picks ${ran%% *}); not on this CPU: ${skipped:-none}"
  summary+=("$line")
  echo "$line"
  [ "$status" -eq 0 ] || { printf '%s\n' "${summary[@]}"; exit "$status"; }
done
printf '%s\n' "${summary[@]}"
