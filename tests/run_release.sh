#!/usr/bin/env bash
# The release, built twice and compared, and its Linux programs run with nothing
# around them (as root, as CI runs it; in build-reproducible/ and a folder in /dev/shm
# or /tmp):
#
# 1. Two clones of this checkout's last commit, in folders of different names and
#    depths (the second in /dev/shm, another file system, where it can), each run
#    scripts/build-release.sh at once, a few seconds apart: one as root with umask
#    022, the other as the user nobody with umask 077, another locale and another
#    time zone. Every file of the two dist/ folders must be the same byte for byte;
#    where one differs, diffoscope's report of it is printed and the run fails.
# 2. Each Linux tarball's static program converts every input of tests/golden/ inside
#    an empty root: a folder holding only the program and the input (and, for
#    aarch64, the static qemu-aarch64 of Debian's qemu-user-static, unpacked rather
#    than installed, so that no binfmt handler is registered). The output must be the
#    golden bytes, and the lines printed those of the dynamic build (build/tintfold,
#    built here when missing), but for the time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
version=$(sed -n 's/^project(tintfold VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)

if [ "$(id -u)" -ne 0 ]; then
  echo "run_release.sh builds as another user and runs programs in a chroot: run it as root" >&2
  exit 1
fi
fail() {
  echo "run_release.sh: $*" >&2
  exit 1
}
source scripts/apt.sh
apt_install diffoscope lintian git util-linux

work=$root/build-reproducible
# The second clone on another file system where one is to hand: a tmpfs lists a
# folder's files in another order than ext4 and gives folders other sizes.
scratch=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
other=$(mktemp -d "$scratch/tintfold-rebuild.XXXXXX")
trap 'rm -rf "$other"' EXIT
rm -rf "$work"
mkdir -p "$work"
first=$work/first/tintfold
second=$other/a/longer/path/to/another-clone
git clone -q "$root" "$first"
(umask 077 && git clone -q "$root" "$second")
# Highway's source package, unpacked once; the second build reads a copy in its own tree.
highway=$(bash scripts/highway-source.sh build-deps/src)
mkdir -p "$first/build-deps/src" "$second/build-deps/src"
cp -r "$highway" "$first/build-deps/src/"
cp -r "$highway" "$second/build-deps/src/"
mkdir -p "$other/home"
chown -R nobody:nogroup "$other"
chmod 0755 "$other"

started=$(date +%s)
# Each build takes a few minutes; one that hangs ends the run rather than holding CI.
(cd "$first" && umask 022 && exec timeout 3600 bash scripts/build-release.sh) >"$work/first.log" 2>&1 &
first_build=$!
sleep 3
runuser -u nobody -- env HOME="$other/home" LC_ALL=C LANG=C TZ=Pacific/Kiritimati \
  bash -c 'umask 077 && cd "$1" && exec timeout 3600 bash scripts/build-release.sh' - "$second" >"$work/second.log" 2>&1 &
second_build=$!
status=0
wait "$first_build" || { status=1; tail -n 40 "$work/first.log"; }
wait "$second_build" || { status=1; tail -n 40 "$work/second.log"; }
[ "$status" -eq 0 ] || fail "a release build failed (logs: $work/first.log, $work/second.log)"
echo "two release builds, side by side: $(($(date +%s) - started)) s"

(cd "$first/dist" && sha256sum --quiet -c SHA256SUMS) || fail "dist/SHA256SUMS does not match the files beside it"
[ "$(ls "$first/dist")" = "$(ls "$second/dist")" ] ||
  fail "the two builds made different files: $(ls "$first/dist" | tr '\n' ' ')/ $(ls "$second/dist" | tr '\n' ' ')"
differ=()
for file in "$first/dist"/*; do
  name=$(basename "$file")
  cmp -s "$file" "$second/dist/$name" || differ+=("$name")
done
if [ ${#differ[@]} -gt 0 ]; then
  for name in "${differ[@]}"; do
    timeout 600 diffoscope --no-progress "$first/dist/$name" "$second/dist/$name" || true
  done
  fail "the two builds differ in ${differ[*]} (diffoscope's report above)"
fi
echo "the two builds made the same bytes:"
cat "$first/dist/SHA256SUMS"
lintian --fail-on error "$first/dist"/*.deb || fail "lintian reports errors in the release's packages"

# The static emulator, from Debian's package, unpacked into build-deps/ once.
qemu=$root/build-deps/qemu-user-static/usr/bin/qemu-aarch64-static
if [ ! -x "$qemu" ]; then
  rm -rf build-deps/qemu-user-static && mkdir -p build-deps/qemu-user-static
  download() { apt-get -q -o APT::Sandbox::User="$(id -un)" download qemu-user-static >/dev/null; }
  # Without package lists (a machine where apt has fetched none yet), they come first.
  (cd build-deps/qemu-user-static && { download || { apt-get -q update >/dev/null && download; }; } &&
    dpkg-deb -x qemu-user-static_*.deb . && rm qemu-user-static_*.deb)
fi
[ -x "$qemu" ] || fail "no qemu-aarch64-static in Debian's qemu-user-static package"

if [ ! -x build/tintfold ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=ON -DTINTFOLD_HIGHWAY_SOURCE="$highway"
  cmake --build build -j "$jobs" --target tintfold
fi
masked() { sed 's/^Finished in .*/Finished in <time>/' "$1"; }
reference=$work/reference
mkdir -p "$reference"
for arch in x86_64 aarch64; do
  jail=$work/empty-root-$arch
  mkdir -p "$jail"
  tarball=$first/dist/tintfold-$version-linux-$arch.tar.gz
  folder=tintfold-$version-linux-$arch
  listing=$(tar -tzf "$tarball" | tr '\n' ' ')
  [ "$listing" = "$folder/ $folder/LICENSE $folder/README.md $folder/tintfold $folder/tintfold.1 " ] ||
    fail "$(basename "$tarball") holds: $listing"
  tar -xzf "$tarball" -C "$work" "$folder/tintfold"
  mv "$work/$folder/tintfold" "$jail/tintfold"
  run=(/tintfold)
  if [ "$arch" = aarch64 ]; then
    cp "$qemu" "$jail/qemu-aarch64"
    run=(/qemu-aarch64 /tintfold)
  fi
  converted=0
  for input in tests/golden/*.bmp; do
    name=$(basename "$input" .bmp)
    case $name in *_8) continue ;; esac
    cp "$input" "$jail/$name.bmp"
    cp "$input" "$reference/$name.bmp"
    timeout 120 chroot "$jail" "${run[@]}" "$name.bmp" >"$work/$arch-$name.log"
    (cd "$reference" && timeout 120 "$root/build/tintfold" "$name.bmp" >"$name.log")
    cmp "$jail/${name}_8.bmp" "tests/golden/${name}_8.bmp" ||
      fail "the $arch tarball's program, alone in a root, converts $name.bmp to other bytes than tests/golden/"
    diff <(masked "$reference/$name.log") <(masked "$work/$arch-$name.log") ||
      fail "the $arch tarball's program, alone in a root, prints other lines for $name.bmp than build/tintfold"
    rm "$jail/$name.bmp" "$jail/${name}_8.bmp"
    converted=$((converted + 1))
  done
  leftover=$(cd "$jail" && ls -A | grep -v -x -e tintfold -e qemu-aarch64 || true)
  [ -z "$leftover" ] || fail "the $arch program left files in its root: $leftover"
  echo "the $arch tarball's program, alone in an empty root, converted $converted golden inputs to their bytes and lines"
done
