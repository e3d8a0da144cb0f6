#!/usr/bin/env bash
# Unpacks the source of the Highway version Debian ships into a folder and prints the
# path of its source tree on standard output (everything else goes to standard error):
#
#   hwy_src=$(bash scripts/highway-source.sh build-deps/src)
#
# Reuses an earlier unpacking in that folder. apt needs deb-src entries for the source
# package; when there are none, they are added mirroring the binary sources. Needs
# dpkg-dev, and root (or sudo) only when the entries are missing.
set -euo pipefail
into=${1:?usage: highway-source.sh FOLDER}

source "$(dirname "$0")/apt.sh"

mkdir -p "$into"
if ! ls -d "$into"/highway-*/ >/dev/null 2>&1; then
  exec 3>&1 1>&2  # only the folder's name goes to the caller
  if [ -z "$(apt-cache showsrc highway 2>/dev/null)" ]; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        as_root tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
    else
      grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
        as_root tee /etc/apt/sources.list.d/debian-src.list >/dev/null
    fi
    as_root apt-get update
  fi
  (cd "$into" && apt-get source --download-only highway >/dev/null && dpkg-source -x highway_*.dsc >/dev/null)
  exec 1>&3 3>&-
fi
cd "$into" && realpath "$(ls -d highway-*/ | head -n 1)"
