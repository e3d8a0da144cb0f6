#!/usr/bin/env bash
# Builds the browser page on Debian 12 with Debian's emscripten:
#
#   bash scripts/build-web.sh             # leaves the static site in build-web/site/
#   bash scripts/build-web.sh FOLDER      # builds in FOLDER instead (the release's build)
#
# CXXFLAGS, when set, are added to the compiler's flags.
#
# Installs what it needs when missing: emscripten, Node.js and npm (as root), the zip
# library the page bundles (npm ci in web/), and Highway's source package, from which
# its dispatch code is compiled for WebAssembly (scripts/highway-source.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${1:-build-web}")
jobs=$(nproc 2>/dev/null || echo 2)

source "$root/scripts/apt.sh"

apt_install emscripten cmake dpkg-dev
# Node.js may come from elsewhere than Debian.
command -v node >/dev/null 2>&1 || apt_install nodejs
command -v npm >/dev/null 2>&1 || apt_install npm

[ -d web/node_modules/fflate ] || npm ci --prefix web --no-audit --no-fund

hwy_src=$(bash scripts/highway-source.sh build-deps/src)
# Debian's emscripten finds its JavaScript optimiser's parser, acorn, among Debian's
# Node.js modules only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# 128-bit SIMD is Highway's WebAssembly target; exceptions are caught so that an
# allocation that fails anywhere ends in the tool's message, and every object must be
# built the same way for that. WebAssembly's own exceptions (every browser with SIMD
# has them) rather than emscripten's JavaScript ones, which route each call that may
# throw through JavaScript.
emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=OFF \
  -DTINTFOLD_HIGHWAY_SOURCE="$hwy_src" -DCMAKE_CXX_FLAGS="-msimd128 -fwasm-exceptions${CXXFLAGS:+ $CXXFLAGS}"
cmake --build "$build" -j "$jobs" --target tintfold_site
echo "built $build/site/ (serve it with: python3 -m http.server -d $build/site)"
