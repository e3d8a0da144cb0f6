#!/usr/bin/env bash
# Unpacks the source of the Highway version Debian ships into a folder and prints the
# path of its source tree on standard output (everything else goes to standard error):
#
#   hwy_src=$(bash scripts/highway-source.sh build-deps/src)
#
# Reuses an earlier unpacking in that folder. apt fetches the source package with a
# sources list, package lists and cache of its own in FOLDER/apt: deb-src entries made
# from the machine's Debian sources, so the machine's apt configuration is left as it
# is and no root is needed. The package is checked against the archive's signed index,
# as any apt download is. Needs apt and dpkg-dev.
set -euo pipefail
into=${1:?usage: highway-source.sh FOLDER}

mkdir -p "$into"
if ! ls -d "$into"/highway-*/ >/dev/null 2>&1; then
  exec 3>&1 1>&2  # only the folder's name goes to the caller
  apt_dir=$(realpath "$into")/apt
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt_dir/parts/debian-src.sources"
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$apt_dir/parts/debian-src.list"
  fi
  # As root, apt hands downloads to its unprivileged _apt user, which cannot write into
  # a folder of ours; the download stays with the user who runs this.
  options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/parts"
           -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User="$(id -un)")
  apt-get "${options[@]}" update >/dev/null
  (cd "$into" && apt-get "${options[@]}" source --download-only highway >/dev/null &&
    dpkg-source -x highway_*.dsc >/dev/null)
  exec 1>&3 3>&-
fi
cd "$into" && realpath "$(ls -d highway-*/ | head -n 1)"
