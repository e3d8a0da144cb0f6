#!/usr/bin/env bash
# Cross-builds the tool and the test suite for Windows (scripts/build-windows.sh
# --tests, in build-windows/) and runs the unit and end-to-end tests under Wine,
# headless, in a throwaway prefix inside the build folder; then checks the download
# as a user unzips it: its files, the cmd recipe in Wine's cmd, and dropping files and
# Send to on a desktop Xvfb lends. Without the MinGW-w64 compilers or Wine a local run
# is skipped with a note; with CI=true it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-x86-64)
command -v wine >/dev/null 2>&1 || missing+=(wine wine64)
command -v python3 >/dev/null 2>&1 || missing+=(python3)  # redraws the icon
source tests/support/end_if_missing.sh
end_if_missing "the Windows build and its tests under Wine" "${missing[@]}"

export WINEPREFIX=$PWD/build-windows/wine-prefix WINEDEBUG=-all
bash scripts/build-windows.sh --tests
ctest --test-dir build-windows --output-on-failure -j "$jobs"
# Ctrl+C and the console's own output need a console, which Wine gives a program
# started on a terminal: script(1) lends one to the tests that skipped above.
script -qec "ctest --test-dir build-windows --output-on-failure -R '^WindowsConsole[.]'" /dev/null

# Started from a terminal under Wine the program holds its console alone, as after a
# double click on Windows, but the terminal stays: it must end without waiting for
# Enter. Standard input stays open and silent, so a wait would last until the timeout.
sample_copy=build-windows/terminal-check.bmp
cp examples/sample.bmp "$sample_copy"
exec 3< <(sleep 90)
silent=$!
said=$(timeout 60 script -qec "wine build-windows/tintfold.exe $sample_copy" /dev/null <&3) || {
  echo "tintfold.exe on a terminal under Wine did not end by itself (exit $?)" >&2
  exit 1
}
kill "$silent" 2>/dev/null || true
exec 3<&-
# Wine's terminal console draws each character between escape sequences, and a space
# as a cursor move: what is left of the text is compared.
said=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' <<<"$said")
if grep -q "Press" <<<"$said" || ! grep -q "Finished" <<<"$said"; then
  echo "tintfold.exe on a terminal under Wine did not end as it does elsewhere: $said" >&2
  exit 1
fi
rm -f "$sample_copy" build-windows/terminal-check_8.bmp

# The program's icon is the one its script draws.
python3 packaging/windows/make_icon.py build-windows/icon-check.ico
cmp build-windows/icon-check.ico packaging/windows/tintfold.ico
rm build-windows/icon-check.ico

# The download: the ZIP archive that cpack makes, unpacked as a user would, holds the
# program, the Windows README, the licence, the manual page as HTML, a sample and the
# Send-to scripts; the texts have Windows' line ends and no Linux path; the program in
# it converts the sample to the golden bytes.
version=$(sed -n 's/^project(tintfold VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
archive=tintfold-$version-windows-x86_64
(cd build-windows && cpack -G ZIP >/dev/null)
unpacked=build-windows/zip-check
rm -rf "$unpacked" && mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "../$archive.zip")
download=$unpacked/$archive
listing=$(cd "$download" && find . -type f | sort | tr '\n' ' ')
expected="./LICENSE.txt ./README.txt ./add-to-send-to.cmd ./remove-from-send-to.cmd ./sample.bmp ./tintfold.exe ./tintfold.html "
if [ "$listing" != "$expected" ]; then
  echo "$archive.zip holds: $listing; expected: $expected" >&2
  exit 1
fi
for text in LICENSE.txt README.txt add-to-send-to.cmd remove-from-send-to.cmd; do
  if grep -q $'[^\r]$\|^$' "$download/$text"; then
    echo "$text in $archive.zip has a line that does not end in CR LF" >&2
    exit 1
  fi
done
head -c 200 "$download/tintfold.html" | grep -qi '<!DOCTYPE html' || {
  echo "tintfold.html in $archive.zip is not the manual page as HTML" >&2
  exit 1
}
for text in LICENSE.txt README.txt add-to-send-to.cmd remove-from-send-to.cmd tintfold.html; do
  if grep -n -E '/usr/|/etc/|/home/|apt-get|Debian|README\.md|LICENSE[^.]' "$download/$text"; then
    echo "$text in $archive.zip points to Linux or to files that are not in it" >&2
    exit 1
  fi
done
# The manual is written for Windows: its own sections and Windows' words, no Unix
# heading, and the page it is made from is sound.
mandoc -T lint -W warning build-windows/tintfold-windows.1 || {
  echo "mandoc reports warnings in the manual for Windows (build-windows/tintfold-windows.1)" >&2
  exit 1
}
for text in 'Drag one or several BMP files onto' 'Show more options' 'Access is denied' 'sharing violation' 'To convert images'; do
  grep -q "$text" "$download/tintfold.html" || {
    echo "tintfold.html in $archive.zip does not say \"$text\"" >&2
    exit 1
  }
done
grep -q 'LICENSE\.txt' "$download/tintfold.html" && grep -q 'README\.txt' "$download/tintfold.html" || {
  echo "tintfold.html in $archive.zip does not point to README.txt and LICENSE.txt beside it" >&2
  exit 1
}
cmp examples/sample.bmp "$download/sample.bmp"
(cd "$download" && wine tintfold.exe sample.bmp >/dev/null)
cmp "$download/sample_8.bmp" tests/golden/sample_8.bmp
rm "$download/sample_8.bmp"
echo "$archive.zip: the program inside converts the sample to the golden bytes"

# The cmd recipe of README.txt, in Wine's cmd, with another program holding a file open.
bash tests/cmd_recipe_test.sh build-windows/tintfold.exe build-windows/tintfold_holder.exe "$download/README.txt" \
  doc/windows.md doc/tintfold.1 examples/sample.bmp tests/golden/sample_8.bmp
# The Send to scripts from folders whose names cmd would take for syntax.
bash tests/send_to_scripts_test.sh build-windows/tintfold.exe "$download"
# Drag and drop, and Send to, on a desktop where console windows show. The wineserver
# of the runs above, started without a display, lingers a few seconds: programs it
# served would get console windows that never show, so it is let go first.
wineserver -w
timeout 600 xvfb-run -a bash tests/windows_desktop_test.sh build-windows/tintfold_launcher.exe \
  build-windows/tintfold_holder.exe "$download" \
  examples/sample.bmp tests/golden/sample_8.bmp
