#!/usr/bin/env bash
# Builds and runs every test: the unit and end-to-end suite in a Release build, the
# same suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# fuzzer for a bounded time (TINTFOLD_FUZZ_SECONDS, default 90).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTINTFOLD_TESTS=ON -DTINTFOLD_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

if command -v clang++ >/dev/null 2>&1; then
  bash fuzz/run_fuzzer.sh "${TINTFOLD_FUZZ_SECONDS:-90}"
elif [ "${CI:-}" = "true" ]; then
  echo "clang++ is needed for the fuzzer run in CI" >&2
  exit 1
else
  echo "note: clang++ not found, the fuzzer run is skipped (install clang and libclang-rt-14-dev)"
fi
