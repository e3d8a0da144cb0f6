#!/usr/bin/env bash
# The Debian package's round trip: builds it from a Release build, checks the manual
# page and the package with mandoc and lintian, installs it with dpkg, converts the
# sample with the installed program and compares the bytes with the build tree's,
# finds the manual page through man, and removes the package again, also when a step
# fails. Installing a package needs root: CI runs it as root, by hand run it as root.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

if [ "$(id -u)" -ne 0 ]; then
  echo "run_package.sh installs and removes a Debian package: run it as root" >&2
  exit 1
fi
# The round trip must leave the machine as it found it, so it will not replace or
# remove a Tintfold that is already there.
package_state() {
  dpkg-query -W -f '${db:Status-Status}' tintfold 2>/dev/null || echo not-installed
}
if [ "$(package_state)" != not-installed ]; then
  echo "a tintfold package is on this machine ($(package_state)); remove it first (dpkg -P tintfold)" >&2
  exit 1
fi
if [ -e /usr/bin/tintfold ]; then
  echo "/usr/bin/tintfold exists and belongs to no package; move it away first" >&2
  exit 1
fi

scratch=$(mktemp -d)
installed=false
finish() {
  local status=$?
  if $installed; then
    dpkg -r tintfold >/dev/null || status=1
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap finish EXIT

fail() {
  echo "run_package.sh: $*" >&2
  exit 1
}

mandoc -T lint -W warning doc/tintfold.1 || fail "mandoc reports warnings in doc/tintfold.1"

# Highway's dispatch built from its source into the program, so the package needs no libhwy.
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DTINTFOLD_TESTS=OFF \
  -DTINTFOLD_HIGHWAY_SOURCE="$(bash scripts/highway-source.sh build-deps/src)"
cmake --build build-package -j "$jobs"
rm -f build-package/tintfold_*.deb
(cd build-package && cpack -G DEB)
version=$(sed -n 's/^project(tintfold VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
package=build-package/tintfold_${version}_$(dpkg --print-architecture).deb
[ -f "$package" ] || fail "cpack did not write $package"

# Exactly the program and the files Debian's policy asks for; none of the build's
# test or library files.
dpkg-deb -c "$package" | awk '$1 !~ /^d/ { print $6 }' | sort >"$scratch/contents"
cat >"$scratch/expected" <<'EOF'
./usr/bin/tintfold
./usr/share/doc/tintfold/README.md.gz
./usr/share/doc/tintfold/changelog.gz
./usr/share/doc/tintfold/copyright
./usr/share/man/man1/tintfold.1.gz
EOF
diff -u "$scratch/expected" "$scratch/contents" || fail "the package holds other files than expected"
dpkg-deb -f "$package" Depends | grep -q 'libc6' || fail "the package's dependencies were not worked out"
! dpkg-deb -f "$package" Depends | grep -q 'libhwy' || fail "the package depends on libhwy, which is built in"

if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error "$package" || fail "lintian reports errors in $package"
elif [ "${CI:-}" = "true" ]; then
  fail "lintian is needed in CI"
else
  echo "note: lintian is not installed, the package is not checked with it"
fi

# Set first: a dpkg -i that fails half-way still leaves a package to remove.
installed=true
dpkg -i "$package"

cp examples/sample.bmp "$scratch/installed.bmp"
cp examples/sample.bmp "$scratch/built.bmp"
/usr/bin/tintfold "$scratch/installed.bmp" >"$scratch/installed.log"
build-package/tintfold "$scratch/built.bmp" >"$scratch/built.log"
[ -f "$scratch/built_8.bmp" ] || fail "the build tree's tintfold wrote no output: $(cat "$scratch/built.log")"
cmp "$scratch/installed_8.bmp" "$scratch/built_8.bmp" ||
  fail "the installed tintfold's output differs from the build tree's: $(cat "$scratch/installed.log")"

manual=$(man -w tintfold) || fail "man finds no manual page for tintfold"
[ "$manual" = /usr/share/man/man1/tintfold.1.gz ] || fail "man finds $manual instead of the package's page"
zcat "$manual" | cmp - doc/tintfold.1 || fail "the installed manual page differs from doc/tintfold.1"

dpkg -r tintfold
installed=false
[ ! -e /usr/bin/tintfold ] || fail "dpkg -r left /usr/bin/tintfold behind"
[ "$(package_state)" = not-installed ] || fail "the package is $(package_state) after dpkg -r"
echo "package round trip passed: $package"
