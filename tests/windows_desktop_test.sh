#!/usr/bin/env bash
# What a Windows user does with the unzipped download in Explorer, played under Wine
# on a desktop that shows console windows (run it under xvfb-run): a file dropped on
# tintfold.exe, five dropped at once of which three do not convert, the "Send to"
# entry that add-to-send-to.cmd makes, three files sent to it at once, and
# remove-from-send-to.cmd, which must leave nothing behind.
#
#   windows_desktop_test.sh LAUNCHER HOLDER UNZIPPED_FOLDER SAMPLE GOLDEN
#
# LAUNCHER is tests/windows_launcher.cpp built: it opens the program as Explorer does,
# prints what the window shows and presses Enter once the window asks for it. HOLDER
# is tests/windows_holder.cpp built, which holds a file open as another program would.
set -euo pipefail
launcher=$(realpath "$1") holder=$(realpath "$2") folder=$(realpath "$3") sample=$(realpath "$4")
golden=$(realpath "$5")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "$*" >&2; exit 1; }
windows_path() { winepath -w "$1"; }
listing() { (cd "$1" && ls -A | sort | tr '\n' '|'); }
# Where the user's "Send to" entries and temporary files live, as cmd sees them.
unix_of_variable() { winepath -u "$(wine cmd /c "echo %$1%" </dev/null | tr -d '\r')"; }
send_to="$(unix_of_variable APPDATA)/Microsoft/Windows/SendTo"
temporary=$(unix_of_variable TEMP)
mkdir -p "$send_to" "$temporary"
entry="$send_to/Tintfold (8-bit BMP).lnk"
# A failed run leaves no entry behind for the next one to find.
trap 'rm -rf "$work"; rm -f "$entry"' EXIT
before=$(listing "$send_to") temporary_before=$(listing "$temporary")

# Checks one opening of the program with files that all convert: the window showed
# one report per file, in order, then asked for Enter; each file converted to the
# golden bytes.
check_window() {
  local what=$1 shown=$2
  shift 2
  local finished
  finished=$(grep -c '^Finished in ' <<<"$shown" || true)
  [ "$finished" = "$#" ] || fail "$what: the window showed $finished reports for $# files: $shown"
  [ "$(grep '^In: ' <<<"$shown" | tr '\n' '|')" = "$(for f in "$@"; do echo "In: $(windows_path "$f")"; done | tr '\n' '|')" ] ||
    fail "$what: the window did not show the files in order: $shown"
  [ "$(grep -v '^$' <<<"$shown" | tail -n 1)" = "Press Enter to close this window." ] ||
    fail "$what: the window did not end asking for Enter: $shown"
  for f in "$@"; do cmp -s "${f%????}_8.bmp" "$golden" || fail "$what: $f did not convert to the golden bytes"; done
}

# A file dropped on the program.
cp "$sample" "$work/dropped.bmp"
shown=$(wine "$launcher" "$(windows_path "$folder/tintfold.exe")" "$(windows_path "$work/dropped.bmp")") ||
  fail "a file dropped on tintfold.exe: the window did not ask for Enter, or did not close after it: $shown"
check_window "a file dropped on tintfold.exe" "$shown" "$work/dropped.bmp"

# Several files dropped at once, some of which cannot be converted: a folder, a name
# that is gone and a file another program holds open. Each part of the window begins
# with its file's name, also where the open failed, and the line before "Press Enter"
# names each that did not convert.
mkdir "$work/album"
cp "$sample" "$work/held.bmp"
cp "$sample" "$work/last.bmp"
dropped=("$work/dropped.bmp" "$work/album" "$work/missing.bmp" "$work/held.bmp" "$work/last.bmp")
rm -f "$work/dropped_8.bmp"
windows_dropped=()
for f in "${dropped[@]}"; do windows_dropped+=("$(windows_path "$f")"); done
# Held open without sharing, as a program that writes it would, until its input ends.
mkfifo "$work/hold"
wine "$holder" --unshared "$(windows_path "$work/held.bmp")" <"$work/hold" >"$work/holding" &
holding=$!
exec 7>"$work/hold"
for _ in $(seq 300); do grep -q holding "$work/holding" && break; sleep 0.1; done
grep -q holding "$work/holding" || fail "the holder did not open held.bmp"
shown=$(wine "$launcher" "$(windows_path "$folder/tintfold.exe")" "${windows_dropped[@]}") ||
  fail "five files dropped, three of them not convertible: the window did not ask for Enter, or did not close after it: $shown"
exec 7>&-
wait "$holding" || fail "the holder did not let held.bmp go"
[ "$(grep '^--- ' <<<"$shown" | tr '\n' '|')" = "--- dropped.bmp|--- album|--- missing.bmp|--- held.bmp|--- last.bmp|" ] ||
  fail "five files dropped: the parts of the window are not headed by the files' names in order: $shown"
[ "$(grep -c '^There was a problem opening the file!$' <<<"$shown")" = 3 ] ||
  fail "five files dropped: the folder, the missing and the held file did not each fail to open: $shown"
[ "$(grep -v '^$' <<<"$shown" | tail -n 2 | tr '\n' '|')" = \
  "5 files: 2 converted, 3 not converted: album, missing.bmp, held.bmp|Press Enter to close this window.|" ] ||
  fail "five files dropped: the window did not end with the summary and the line that asks for Enter: $shown"
for f in "$work/dropped.bmp" "$work/last.bmp"; do
  cmp -s "${f%????}_8.bmp" "$golden" || fail "five files dropped: $f did not convert to the golden bytes"
done
[ ! -e "$work/held_8.bmp" ] || fail "five files dropped: the held file was converted"

# Send to, set up from the unzipped folder.
said=$(cd "$folder" && wine cmd /c add-to-send-to.cmd </dev/null | tr -d '\r')
grep -q 'is now in the "Send to" menu' <<<"$said" || fail "add-to-send-to.cmd said: $said"
[ -f "$entry" ] || fail "add-to-send-to.cmd made no $entry"
files=("$work/first.bmp" "$work/日本.bmp" "$work/third ;copy.bmp")
for f in "${files[@]}"; do cp "$sample" "$f"; done
windows_files=()
for f in "${files[@]}"; do windows_files+=("$(windows_path "$f")"); done
shown=$(wine "$launcher" "$(windows_path "$entry")" "${windows_files[@]}") ||
  fail "three files sent to Tintfold: the window did not ask for Enter, or did not close after it: $shown"
check_window "three files sent to Tintfold" "$shown" "${files[@]}"

said=$(cd "$folder" && wine cmd /c remove-from-send-to.cmd </dev/null | tr -d '\r')
grep -q 'is no longer in the "Send to" menu' <<<"$said" || fail "remove-from-send-to.cmd said: $said"
[ "$(listing "$send_to")" = "$before" ] || fail "the Send to folder holds $(listing "$send_to"), not $before"
[ "$(listing "$temporary")" = "$temporary_before" ] || fail "the scripts left files in $temporary"
# Wine's own processes end before the display does.
wineserver -w
echo "dropped on tintfold.exe and sent to it from Explorer, every file converts in one window that waits for Enter, and the files that do not are named"
