#!/usr/bin/env bash
# Builds the native suite with clang's source-based coverage, runs it (the unit and
# end-to-end tests, the fault sweep, the batch recipes; not the interoperability tests,
# which the Release build runs and which add no product code), and prints how much of
# the product code it ran: lines, functions and branches per file and in all. The
# lines no test runs are listed in build-coverage/uncovered.txt; doc/design.md says
# which stay so and why.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

tool_of() {
  command -v "$1-14" 2>/dev/null || command -v "$1" 2>/dev/null || {
    echo "the coverage run needs $1 (Debian's llvm-14)" >&2
    exit 1
  }
}
profdata=$(tool_of llvm-profdata)
cov=$(tool_of llvm-cov)

highway=$(bash scripts/highway-source.sh build-deps/src)
cmake -S . -B build-coverage -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DTINTFOLD_TESTS=ON -DTINTFOLD_COVERAGE=ON -DTINTFOLD_HIGHWAY_SOURCE="$highway" >/dev/null
cmake --build build-coverage -j "$jobs"

# Where every run keeps its counts, one file a process, written as it goes: somewhere
# a run that gave up root can write too, whatever folder the checkout lies in.
profiles=$(mktemp -d "${TMPDIR:-/tmp}/tintfold-coverage.XXXXXX")
trap 'rm -rf "$profiles"' EXIT
chmod 1777 "$profiles"
# A failed test fails the run, once the figures are printed.
status=0
LLVM_PROFILE_FILE="$profiles/%c%p.profraw" \
  ctest --test-dir build-coverage --output-on-failure -j "$jobs" -E '^interop\.' || status=$?

find "$profiles" -name '*.profraw' >"$profiles/list"
# A run killed while it wrote its counts (the tests end some on purpose) leaves a
# file that cannot be read, which is passed over.
if ! "$profdata" merge -sparse --failure-mode=all -f "$profiles/list" -o build-coverage/tintfold.profdata \
  2>"$profiles/merge.log"; then
  cat "$profiles/merge.log" >&2
  exit 1
fi
grep -v "invalid instrumentation profile data\|unrecognized instrumentation profile encoding" \
  "$profiles/merge.log" || true
# The product code alone: not the tests, the benchmarks, the fuzz target, the page's
# entry or Highway's own sources.
objects=(build-coverage/tintfold -object build-coverage/tests/tintfold_tests)
ignored='(/tests/|/bench/|/fuzz/|/web/|/build-deps/|/build-coverage/|/usr/)'
"$cov" show "${objects[@]}" -instr-profile=build-coverage/tintfold.profdata -ignore-filename-regex="$ignored" \
  -show-line-counts -region-coverage-lt=100 >build-coverage/uncovered.txt
echo "Coverage of the product code by the native suite:"
"$cov" report "${objects[@]}" -instr-profile=build-coverage/tintfold.profdata -ignore-filename-regex="$ignored" \
  | sed "s|$PWD/||"
exit "$status"
