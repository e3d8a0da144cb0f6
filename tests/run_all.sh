#!/usr/bin/env bash
# Builds and runs every test: the unit and end-to-end suite in a Release build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

# playwright-core, pinned by the lock file, lets the interoperability test drive the
# system's Chromium.
if [ ! -d tests/interop/node_modules ] && command -v npm >/dev/null 2>&1; then
  npm ci --prefix tests/interop --no-audit --no-fund
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
