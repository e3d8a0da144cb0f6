#!/usr/bin/env bash
# The unit and end-to-end suite against the fully static program of the release's
# Linux tarballs (TINTFOLD_STATIC): natively in build-static/, and cross-built for
# aarch64 in build-arm64-static/ under qemu-aarch64 as an SVE2 CPU, so that the static
# program writes the same bytes and lines as the dynamic one everywhere the suite
# looks. Needs g++-aarch64-linux-gnu, qemu-user and libgtest-dev:arm64 for the second
# half; without them a local run skips it with a note, while CI (CI=true) fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
highway=$(bash scripts/highway-source.sh build-deps/src)

cmake -S . -B build-static -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=ON -DTINTFOLD_STATIC=ON \
  -DTINTFOLD_HIGHWAY_SOURCE="$highway" >/dev/null
cmake --build build-static -j "$jobs"
# The other programs' decoding of the output is the dynamic build's to check: these
# bytes are the same, as the golden and end-to-end tests here show.
ctest --test-dir build-static --output-on-failure -j "$jobs" -E '^interop[.]'


source tests/support/arm64_missing.sh
source tests/support/end_if_missing.sh
mapfile -t missing < <(arm64_missing)
end_if_missing "the static aarch64 program's run under qemu" "${missing[@]}"

cmake -S . -B build-arm64-static -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=ON -DTINTFOLD_STATIC=ON \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" -DTINTFOLD_QEMU_CPU=max \
  -DTINTFOLD_HIGHWAY_SOURCE="$highway" >/dev/null
cmake --build build-arm64-static -j "$jobs"
ctest --test-dir build-arm64-static --output-on-failure --timeout 600 -j "$jobs"
