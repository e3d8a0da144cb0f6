#!/usr/bin/env bash
# Draws the page's PNG icons from web/icon.svg with headless Chromium, once, for the
# committed icon-192.png, icon-512.png and icon-maskable-512.png:
#
#   bash web/make_icons.sh
#
# The maskable one fills its square with the icon's blue and keeps the squares inside
# the middle 80 %, the part every launcher's mask leaves.
set -euo pipefail
cd "$(dirname "$0")"
chromium=${TINTFOLD_CHROMIUM:-/usr/bin/chromium}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

squares=$(grep -v '<svg\|</svg>\|rx=' icon.svg)
cat >"$work/maskable.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
  <rect width="64" height="64" fill="#0b5cad"/>
  <g transform="translate(32 32) scale(0.78) translate(-32 -32)">
$squares
  </g>
</svg>
SVG
cp icon.svg "$work/icon.svg"

draw() { # svg, side, png
  printf '<!DOCTYPE html><style>html,body{margin:0;background:transparent}img{display:block;width:%spx;height:%spx}</style><img src="%s">' \
    "$2" "$2" "$1" >"$work/page.html"
  "$chromium" --headless --no-sandbox --disable-gpu --hide-scrollbars --default-background-color=00000000 \
    --window-size="$2,$2" --screenshot="$work/out.png" "file://$work/page.html" >/dev/null 2>&1
  mv "$work/out.png" "$3"
}
draw icon.svg 192 icon-192.png
draw icon.svg 512 icon-512.png
draw maskable.svg 512 icon-maskable-512.png
