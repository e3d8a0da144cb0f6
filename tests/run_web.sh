#!/usr/bin/env bash
# The browser page's test: builds the page (scripts/build-web.sh, into build-web/) and
# drives it in the system's headless Chromium against the native tool of the Release
# build (build/tintfold, built here when missing); tests/web/web_test.mjs says what is
# checked. Without emscripten or Chromium a local run skips it with a note, while CI
# (CI=true) fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
chromium=${TINTFOLD_CHROMIUM:-/usr/bin/chromium}

missing=()
command -v emcmake >/dev/null 2>&1 || missing+=(emscripten)
[ -x "$chromium" ] || missing+=(chromium)
command -v npm >/dev/null 2>&1 || missing+=(npm)
source tests/support/end_if_missing.sh
end_if_missing "the browser page's test" "${missing[@]}"

bash scripts/build-web.sh
if [ ! -x build/tintfold ]; then
  # Configured as tests/run_all.sh configures build/, so that either may build there next.
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=ON \
    -DTINTFOLD_HIGHWAY_SOURCE="$(bash scripts/highway-source.sh build-deps/src)"
  cmake --build build -j "$jobs" --target tintfold
fi
# playwright-core and axe-core, pinned by tests/package-lock.json (shared with the
# interoperability test), drive the system's Chromium and check the page.
[ -d tests/node_modules/axe-core ] || npm ci --prefix tests --no-audit --no-fund
# The screenshots land in the build folder, so that a test run leaves the checkout as it
# was; TINTFOLD_SCREENSHOTS=doc renews the ones the documentation shows.
TINTFOLD_CHROMIUM=$chromium timeout 900 node tests/web/web_test.mjs --site build-web/site \
  --tintfold build/tintfold --work build-web/test --screenshots "${TINTFOLD_SCREENSHOTS:-build-web/screenshots}"
