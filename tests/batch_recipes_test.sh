#!/usr/bin/env bash
# Runs the bash recipes of the manual page's EXAMPLES and of the README, as printed
# there, on a folder of inputs with the names that break careless scripts (spaces, a
# newline, a leading hyphen, a folder), an earlier output, and inputs that do not
# convert: every input that can convert must, no output may be converted again, and the
# listing recipe must name exactly the inputs that did not convert.
#
#   batch_recipes_test.sh TINTFOLD MANUAL_PAGE README
set -euo pipefail
tintfold=$(realpath "$1")
manual=$(realpath "$2")
readme=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The literal blocks that begin with "find photos", with the page's escapes undone,
# each into a file of its own: $work/1, $work/2, ...
awk '/^\.Bd -literal/ { inside = 1; block = ""; next }
     /^\.Ed/ { if (block ~ /^find photos/) { n++; print block > (dir "/" n) } inside = 0; next }
     inside { gsub(/\\e/, "\\"); block = block $0 "\n" }' dir="$work" "$manual"
[ -f "$work/3" ] && [ ! -f "$work/4" ] || { echo "expected three find recipes in $manual" >&2; exit 1; }
convert_each=$(cat "$work/1") convert_parallel=$(cat "$work/2") list_failed=$(cat "$work/3")
# The README's: the first sh block of its section on many files, converting and listing.
readme_recipe=$(awk '/^## Converting many files/ { section = 1 } section && /^```sh/ { inside = 1; next }
                     inside && /^```/ { exit } inside' "$readme")
[ -n "$readme_recipe" ] || { echo "no bash recipe in $readme" >&2; exit 1; }

mkdir -p "$work/bin" && ln -s "$tintfold" "$work/bin/tintfold"
export PATH=$work/bin:$PATH

sample=$(dirname "$manual")/../examples/sample.bmp
make_inputs() {
  rm -rf photos && mkdir -p "photos/sub folder"
  for name in plain.bmp "with space.bmp" "-hyphen.bmp" $'new\nline.bmp' "sub folder/deep.bmp" stale.bmp; do
    cp "$sample" "photos/$name"
  done
  cp "$sample" photos/done_8.bmp           # an earlier output: never an input
  printf 'not a bitmap' > photos/broken.bmp  # no output at all
  printf 'BM' > photos/cut.bmp
  # An output left from an earlier run, older than its input, which now fails.
  cp "$sample" photos/cut_8.bmp && touch -d '2000-01-01' photos/cut_8.bmp
}

check_converted() {
  local recipe=$1
  for name in plain "with space" "-hyphen" $'new\nline' "sub folder/deep" stale; do
    cmp -s "photos/${name}_8.bmp" "$(dirname "$manual")/../tests/golden/sample_8.bmp" ||
      { echo "$recipe: photos/${name}.bmp did not convert to the golden bytes" >&2; exit 1; }
  done
  if find photos -name '*_8_8.bmp' | grep -q .; then
    echo "$recipe: an earlier output was converted again" >&2
    exit 1
  fi
  local listed
  listed=$(bash -c "$list_failed" | sort | tr '\n' '|')
  if [ "$listed" != "photos/broken.bmp|photos/cut.bmp|" ]; then
    echo "$recipe: the listing names \"$listed\", not broken.bmp and cut.bmp" >&2
    exit 1
  fi
}

cd "$work"
make_inputs
bash -c "$convert_each" >/dev/null
check_converted "find -exec"

make_inputs
bash -c "$convert_parallel"
check_converted "xargs -P"
[ -s "photos/sub folder/deep.bmp.log" ] || { echo "xargs -P: no report beside the input" >&2; exit 1; }

make_inputs
listed=$(bash -c "$readme_recipe" | sort | tr '\n' '|')
check_converted "README"
[ "$listed" = "photos/broken.bmp|photos/cut.bmp|" ] || { echo "README: its recipe lists \"$listed\"" >&2; exit 1; }
echo "the bash recipes of the manual page and the README convert every input that converts and list the others"
