#!/usr/bin/env bash
# Cross-builds the Windows executable on Debian 12 with MinGW-w64:
#
#   bash scripts/build-windows.sh           # leaves build-windows/tintfold.exe
#   bash scripts/build-windows.sh --tests   # also the test suite (tests/run_windows.sh runs it)
#   bash scripts/build-windows.sh FOLDER    # the program alone, in FOLDER (the release's build)
#
# Installs the compilers when missing, then builds what the tool and its tests link for
# the MinGW target from Debian's own sources: Highway's run-time dispatch from its
# source package (scripts/highway-source.sh, the same tree and the same two files the
# native build compiles, see cmake/highway.cmake), and GoogleTest from the copy
# libgtest-dev ships in /usr/src/googletest, installed under build-windows/deps/ and
# reused by later runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tests=OFF
[ "${1:-}" = "--tests" ] && tests=ON && shift
build=$(realpath -m "${1:-build-windows}")
deps=$build/deps
prefix=$deps/prefix
toolchain=$root/cmake/x86_64-w64-mingw32.cmake
jobs=$(nproc 2>/dev/null || echo 2)
# Wherever Wine runs a test program during the build, it runs quietly in a prefix of
# its own inside the build folder, never in the user's ~/.wine.
export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all

source "$root/scripts/apt.sh"

# dpkg-dev unpacks the source package; the posix-thread compilers are the ones the
# toolchain file names.
packages=(cmake make g++-mingw-w64-x86-64-posix dpkg-dev)
# The test build runs each test program once under Wine to list its tests; mandoc
# makes the download's manual; tests/run_windows.sh shows console windows on Xvfb.
packages+=(mandoc)
[ "$tests" = ON ] && packages+=(libgtest-dev wine wine64 xvfb xauth)
apt_install "${packages[@]}"

# A new Wine prefix sets itself up on first use, which takes a while; done here once
# and timed, so that the first test does not pay for it.
if [ "$tests" = ON ] && [ ! -f "$WINEPREFIX/system.reg" ]; then
  started=$(date +%s)
  mkdir -p "$build"
  wineboot -i >/dev/null 2>&1 || true
  echo "Wine prefix $WINEPREFIX set up in $(($(date +%s) - started)) s"
fi

# Configures, builds and installs one CMake project into the shared prefix.
build_dependency() {
  local name=$1 source=$2
  shift 2
  cmake -S "$source" -B "$deps/build-$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_CROSSCOMPILING_EMULATOR= "$@"
  cmake --build "$deps/build-$name" -j "$jobs"
  cmake --install "$deps/build-$name"
}

highway=$(bash "$root/scripts/highway-source.sh" "$root/build-deps/src")
if [ "$tests" = ON ] && [ ! -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  build_dependency gtest /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
fi

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=$tests -DTINTFOLD_HIGHWAY_SOURCE="$highway"
cmake --build "$build" -j "$jobs"
echo "built $build/tintfold.exe"
