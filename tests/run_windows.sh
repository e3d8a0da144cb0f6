#!/usr/bin/env bash
# Cross-builds the tool and the test suite for Windows (scripts/build-windows.sh
# --tests, in build-windows/) and runs the unit and end-to-end tests under Wine,
# headless, in a throwaway prefix inside the build folder. Without the MinGW-w64
# compilers or Wine a local run is skipped with a note; with CI=true it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-x86-64)
command -v wine >/dev/null 2>&1 || missing+=(wine wine64)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${CI:-}" = "true" ]; then
    echo "the Windows tests need ${missing[*]} in CI" >&2
    exit 1
  fi
  echo "note: no ${missing[*]} here, the Windows build and its tests under Wine are skipped"
  exit 0
fi

export WINEPREFIX=$PWD/build-windows/wine-prefix WINEDEBUG=-all
bash scripts/build-windows.sh --tests
ctest --test-dir build-windows --output-on-failure -j "$jobs"
# Ctrl+C and the console's own output need a console, which Wine gives a program
# started on a terminal: script(1) lends one to the tests that skipped above.
script -qec "ctest --test-dir build-windows --output-on-failure -R '^WindowsConsole[.]'" /dev/null
