#!/usr/bin/env bash
# Builds every download of a release on Debian 12 (as root, or with sudo to install
# what is missing), into dist/:
#
#   bash scripts/build-release.sh
#
#   tintfold-V-linux-x86_64.tar.gz   a static program for any Linux on x86-64, with the
#   tintfold-V-linux-aarch64.tar.gz  manual page, README and licence, in one folder
#   tintfold_V_amd64.deb             the Debian packages
#   tintfold_V_arm64.deb
#   tintfold-V-windows-x86_64.zip    the Windows download
#   tintfold-V-web.zip               the page, as a folder to serve
#   tintfold-V.buildinfo             the commit and the versions of the compilers and tools
#   SHA256SUMS                       over all of them
#
# The same commit gives the same bytes wherever, whenever and by whom it is built:
# times come from the last commit (SOURCE_DATE_EPOCH), the folders built in are
# mapped out of the programs, and the archives list their members in one order with
# fixed owners, modes and times. doc/release.md says how to check a release so;
# tests/run_release.sh builds twice and compares. Every build happens in
# build-release/, anew each run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-release
dist=$root/dist
jobs=$(nproc 2>/dev/null || echo 2)
version=$(sed -n 's/^project(tintfold VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)

source scripts/apt.sh
# Static C and C++ libraries come with g++ and the cross compiler; dpkg-shlibdeps works
# out the arm64 package's dependencies from libc6:arm64; mandoc writes the Windows
# manual, zip the archives, and emscripten, Node.js and npm build the page.
packages=(cmake make g++ g++-aarch64-linux-gnu libc6:arm64 g++-mingw-w64-x86-64-posix emscripten dpkg-dev file
  mandoc zip git)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
dpkg --print-foreign-architectures | grep -qx arm64 || as_root dpkg --add-architecture arm64
apt_install "${packages[@]}"

# Whatever the caller's settings, the tools sort, compress and stamp alike, and new
# folders have the usual modes (cpack's .deb takes its folders' from the disk; the
# clone's own files may have any, so the archives below set theirs).
export LC_ALL=C.UTF-8 TZ=UTC
umask 022
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
export SOURCE_DATE_EPOCH

highway=$(bash scripts/highway-source.sh build-deps/src)
rm -rf "$build" "$dist"
mkdir -p "$build" "$dist"
# Paths inside the programs (Highway's assertions name their source file) are the
# sources' own, relative to the tree; the more specific mapping comes last, as the
# last one that matches wins.
prefix_maps="-ffile-prefix-map=$root/= -ffile-prefix-map=$build/=build/ -ffile-prefix-map=$highway/=$(basename "$highway")/"

# Configures and builds one Linux program, linked with LDFLAGS; the remaining arguments
# go to cmake.
build_linux() {
  local name=$1 ldflags=$2
  shift 2
  CXXFLAGS=$prefix_maps LDFLAGS=$ldflags cmake -S "$root" -B "$build/$name" -DCMAKE_BUILD_TYPE=Release \
    -DTINTFOLD_TESTS=OFF -DTINTFOLD_HIGHWAY_SOURCE="$highway" "$@" >"$build/$name.log"
  cmake --build "$build/$name" -j "$jobs" >>"$build/$name.log"
}
aarch64=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake")

# The tarballs: tintfold-V-linux-ARCH/ with the static program, stripped, its manual
# page, the README and the licence.
linux_tarball() {
  local arch=$1
  local folder=tintfold-$version-linux-$arch
  local stage=$build/stage-$arch/$folder
  mkdir -p "$stage"
  cmake --install "$build/static-$arch" --component program --prefix "$build/install-$arch" --strip >/dev/null
  install -m 0755 "$build/install-$arch/bin/tintfold" "$stage/tintfold"
  install -m 0644 doc/tintfold.1 README.md LICENSE "$stage/"
  tar -C "$build/stage-$arch" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    --mode=u+w,go-w,a+rX --format=gnu -cf - "$folder" | gzip -9n >"$dist/$folder.tar.gz"
}

# A zip of FOLDER (inside PARENT) as it unpacks: members in name order, the mode of a
# program or a plain file, the commit's time, and no owners or extra time stamps.
zip_folder() {
  local parent=$1 folder=$2 archive=$3
  find "$parent/$folder" -type d -exec chmod 0755 {} + -o -type f -perm /111 -exec chmod 0755 {} + \
    -o -type f -exec chmod 0644 {} +
  find "$parent/$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$parent" && find "$folder" -type f | sort | zip -X -9 -q -@ "$archive")
}

# The Debian package of a build: cpack's, packed again by dpkg-deb with the installed
# size dpkg-gencontrol would give it. cpack adds up the sizes the disk reports, folders
# included, so its figure depends on the file system the build ran on.
debian_package() {
  local name=$1 arch=$2
  local tree=$build/$name-package
  (cd "$build/$name" && cpack -G DEB >/dev/null)
  dpkg-deb -R "$build/$name/tintfold_${version}_$arch.deb" "$tree"
  # Each file's size in KiB, rounded up, and one for each folder or link.
  local size
  size=$(find "$tree" -mindepth 1 -path "$tree/DEBIAN" -prune -o \( -type f -printf '%s\n' -o -printf '1\n' \) |
    awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }')
  sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$tree/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$tree" "$dist/tintfold_${version}_$arch.deb" >/dev/null
}

build_linux static-x86_64 "" -DTINTFOLD_STATIC=ON
linux_tarball x86_64
build_linux static-aarch64 "" -DTINTFOLD_STATIC=ON "${aarch64[@]}"
linux_tarball aarch64
build_linux deb-amd64 ""
debian_package deb-amd64 amd64
# The C++ runtime linked in, as the native package has it.
build_linux deb-arm64 "-static-libstdc++ -static-libgcc" "${aarch64[@]}"
debian_package deb-arm64 arm64

# Windows: no link time stamp in the program's header.
CXXFLAGS=$prefix_maps LDFLAGS=-Wl,--no-insert-timestamp bash scripts/build-windows.sh "$build/windows" \
  >"$build/windows.log"
cmake --install "$build/windows" --component windows_zip --prefix "$build/stage-windows/tintfold-$version-windows-x86_64" \
  --strip >/dev/null
zip_folder "$build/stage-windows" "tintfold-$version-windows-x86_64" "$dist/tintfold-$version-windows-x86_64.zip"

CXXFLAGS=$prefix_maps bash scripts/build-web.sh "$build/web" >"$build/web.log"
mkdir -p "$build/stage-web"
cp -r "$build/web/site" "$build/stage-web/tintfold-$version-web"
zip_folder "$build/stage-web" "tintfold-$version-web" "$dist/tintfold-$version-web.zip"

# What the downloads were built from and with, for whoever rebuilds them and gets other
# bytes: another version of one of these packages is the first thing to look for.
toolchain=(g++-12 libstdc++-12-dev libc6-dev binutils g++-12-aarch64-linux-gnu libstdc++-12-dev-arm64-cross
  libc6-dev-arm64-cross binutils-aarch64-linux-gnu g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  binutils-mingw-w64-x86-64 emscripten clang-14 lld-14 binaryen node-acorn nodejs cmake dpkg dpkg-dev tar gzip zip
  mandoc)
{
  echo "Source: tintfold $version"
  echo "Commit: $(git -C "$root" rev-parse HEAD)"
  echo "Source-Date-Epoch: $SOURCE_DATE_EPOCH"
  echo "Highway: $(basename "$highway")"
  echo "Build-Packages:"
  dpkg-query -W -f '  ${binary:Package} ${Version}\n' "${toolchain[@]}" 2>/dev/null | sort || true
} >"$dist/tintfold-$version.buildinfo"

(cd "$dist" && sha256sum -- * >SHA256SUMS)
echo "built in $dist/:"
(cd "$dist" && ls -l)
