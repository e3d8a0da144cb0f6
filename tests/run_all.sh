#!/usr/bin/env bash
# Builds and runs every test: the unit and end-to-end suite in a Release build, the
# same suite again under AddressSanitizer and UndefinedBehaviorSanitizer, once more with
# clang's coverage, against the release's static programs, cross-built for aarch64 under
# qemu and for Windows under Wine, then the fuzzer for a bounded time
# (TINTFOLD_FUZZ_SECONDS, default 90).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

# playwright-core, pinned by tests/package-lock.json, lets the interoperability test and
# the page's test drive the system's Chromium.
if [ ! -d tests/node_modules ] && command -v npm >/dev/null 2>&1; then
  npm ci --prefix tests --no-audit --no-fund
fi

# Highway's dispatch from its source package, built into the programs as the package's is.
highway=$(bash scripts/highway-source.sh build-deps/src)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=ON -DTINTFOLD_HIGHWAY_SOURCE="$highway"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTINTFOLD_TESTS=ON -DTINTFOLD_SANITIZE=ON \
  -DTINTFOLD_HIGHWAY_SOURCE="$highway"
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The native suite again, built with clang's source-based coverage: the figures go to
# the log.
if command -v llvm-profdata-14 >/dev/null 2>&1 || command -v llvm-profdata >/dev/null 2>&1; then
  bash tests/run_coverage.sh
elif [ "${CI:-}" = "true" ]; then
  echo "the coverage run needs clang and llvm-14 in CI" >&2
  exit 1
else
  echo "note: no llvm-profdata here, the coverage run is skipped (install llvm-14)"
fi

bash tests/run_web.sh  # the browser page in Chromium, against the Release build's tool
bash tests/run_arm64.sh  # the same suite cross-built for aarch64, under qemu
bash tests/run_static.sh  # the same suite against the release's static programs
# The same suite, cross-built for Windows and run under Wine.
bash tests/run_windows.sh

# clang alone is not enough: libFuzzer comes with libclang-rt-14-dev.
have_libfuzzer() {
  command -v clang++ >/dev/null 2>&1 &&
    echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer - -o /dev/null >/dev/null 2>&1
}
if have_libfuzzer; then
  bash fuzz/run_fuzzer.sh "${TINTFOLD_FUZZ_SECONDS:-90}"
elif [ "${CI:-}" = "true" ]; then
  echo "the fuzzer run needs clang and libclang-rt-14-dev in CI" >&2
  exit 1
else
  echo "note: no clang with libFuzzer here, the fuzzer run is skipped (install clang and libclang-rt-14-dev)"
fi
