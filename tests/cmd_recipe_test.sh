#!/usr/bin/env bash
# Runs the cmd recipe for converting many files, as README.txt prints it (and as
# doc/windows.md and the manual page repeat it, word for word), in Wine's cmd on a folder
# of the names that lose files in careless batch lines: outside the console's code
# page, beginning with ';' (for /f's end-of-line character), matching *.bmp only by
# their 8.3 short name (x.bmpx), with '&', '!', '%' and brackets, in upper case, and an
# earlier output; beside them older outputs the conversion replaces, and two it cannot:
# one read-only, one another program (HOLDER_EXE) holds open. Every input that can
# convert must, nothing else may, an older output that cannot be replaced stays as it
# was, and the listing must name exactly the inputs that did not convert.
#
#   cmd_recipe_test.sh TINTFOLD_EXE HOLDER_EXE README_TXT WINDOWS_NOTES MANUAL_PAGE SAMPLE GOLDEN
#
# Needs wine and WINEPREFIX set, as tests/run_windows.sh has them.
set -euo pipefail
tintfold=$(realpath "$1") holder=$(realpath "$2") readme_txt=$(realpath "$3") windows_notes=$(realpath "$4")
manual=$(realpath "$5") sample=$(realpath "$6") golden=$(realpath "$7")
work=$(mktemp -d)
trap 'exec 7>&-; wait; rm -rf "$work"' EXIT

# README.txt's: the block indented by four spaces after it names convert-all.cmd.
recipe=$(awk '/convert-all\.cmd/ { found = 1 } found && /^    / { inside = 1; print substr($0, 5); next }
              inside { exit }' "$readme_txt" | tr -d '\r')
[ "$(head -n 1 <<<"$recipe")" = "@echo off" ] || { echo "no cmd recipe in $readme_txt" >&2; exit 1; }
from_md=$(awk '/^```bat/ { inside = 1; next } inside && /^```/ { exit } inside' "$windows_notes")
from_manual=$(awk '/^\.Bd -literal/ { inside = 1; block = ""; next }
                   /^\.Ed/ { if (block ~ /^@echo off/) { printf "%s", block; exit } inside = 0; next }
                   inside { gsub(/\\e/, "\\"); block = block $0 "\n" }' "$manual")
[ "$from_md" = "$recipe" ] || { echo "doc/windows.md's cmd recipe is not README.txt's" >&2; exit 1; }
[ "$from_manual" = "$recipe" ] || { echo "the manual page's cmd recipe is not README.txt's" >&2; exit 1; }

folder=$work/photos
mkdir -p "$folder" "$work/bin"
cp "$tintfold" "$work/bin/tintfold.exe"
converts=(plain.bmp 日本.bmp ';semi.bmp' 'a & b!.bmp' '50%.bmp' 'x (1).bmp' UPPER.BMP redo.bmp)
for name in "${converts[@]}" done_8.bmp x.bmpx read-only.bmp held.bmp; do cp "$sample" "$folder/$name"; done
printf 'not a bitmap' >"$folder/壊れた.bmp"
printf 'BM' >"$folder/;cut.bmp"
# Older outputs, a day older than their inputs: one to replace, one read-only and one
# held open by another program, which both stay.
older="$work/older.bmp"
printf 'an older output' >"$older"
for name in redo read-only held; do
  cp "$older" "$folder/${name}_8.bmp"
  touch -d '1 day ago' "$folder/${name}_8.bmp"
done
chmod a-w "$folder/read-only_8.bmp"
mkfifo "$work/hold"
wine "$holder" "$(winepath -w "$folder/held_8.bmp")" <"$work/hold" >"$work/holding" &
exec 7>"$work/hold"
for _ in $(seq 300); do grep -q holding "$work/holding" && break; sleep 0.1; done
grep -q holding "$work/holding" || { echo "the holder did not open held_8.bmp" >&2; exit 1; }
# As Notepad saves it.
sed 's/$/\r/' <<<"$recipe" >"$folder/convert-all.cmd"

# tintfold on the Path, as README.txt says; /u: the listing in UTF-16, whatever the
# code page, so that it can be compared exactly.
# Wine's cmd says "Syntax error" on its standard error for some of these names while
# it still does what the recipe asks; what it said is shown only when the test fails.
(cd "$folder" && WINEPATH=$(winepath -w "$work/bin") timeout 600 wine cmd /u /c convert-all.cmd </dev/null \
  >"$work/listing" 2>"$work/said") || true
fail() {
  echo "$*" >&2
  iconv -f UTF-16LE -t UTF-8 "$work/said" >&2 || true
  exit 1
}
listed=$(iconv -f UTF-16LE -t UTF-8 "$work/listing" | tr -d '\r' | sort | tr '\n' '|')
expected=$(printf '%s\n' ';cut.bmp' 壊れた.bmp read-only.bmp held.bmp | sort | tr '\n' '|')
[ "$listed" = "$expected" ] || fail "the cmd recipe lists \"$listed\", not \"$expected\""
for name in "${converts[@]}"; do
  cmp -s "$folder/${name%????}_8.bmp" "$golden" || fail "the cmd recipe did not convert $name"
done
for name in read-only held; do
  cmp -s "$folder/${name}_8.bmp" "$older" || fail "the older ${name}_8.bmp did not stay as it was"
done
left=$(cd "$folder" && ls -A | sort | tr '\n' '|')
wanted=$( (cd "$folder" && ls -A | grep -v '_8\.bmp$'; for name in "${converts[@]}"; do echo "${name%????}_8.bmp"; done
           printf '%s\n' done_8.bmp read-only_8.bmp held_8.bmp) | sort -u | tr '\n' '|')
[ "$left" = "$wanted" ] || fail "the cmd recipe left \"$left\", expected \"$wanted\""
echo "the cmd recipe of README.txt, doc/windows.md and the manual page converts every input and lists the others," \
  "older outputs it could not replace included"
