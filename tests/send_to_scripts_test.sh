#!/usr/bin/env bash
# Runs the download's Send to scripts (add-to-send-to.cmd, remove-from-send-to.cmd,
# with the CR LF line ends of the ZIP archive) in Wine's cmd from folders whose names
# cmd would take for syntax: brackets (a second download's "tintfold (1)"), '&', ';',
# ',', '%', '!' and spaces. Each run must end by itself, without an argument while its
# input is a pipe that stays open, and with /quiet; say the program's path exactly;
# and make a shortcut to that program, or remove it again.
#
#   send_to_scripts_test.sh TINTFOLD_EXE DOWNLOAD_DIR
#
# DOWNLOAD_DIR holds the scripts as the archive has them. Needs wine and WINEPREFIX
# set, as tests/run_windows.sh has them.
set -euo pipefail
tintfold=$(realpath "$1") download=$(realpath "$2")
work=$(mktemp -d)
trap 'exec 7<&-; rm -rf "$work"' EXIT
fail() {
  echo "$*" >&2
  exit 1
}

appdata=$(timeout 120 wine cmd /c 'echo %APPDATA%' </dev/null | tr -d '\r') || fail "Wine's cmd did not say where %APPDATA% is"
entry="$(winepath -u "$appdata")/Microsoft/Windows/SendTo/Tintfold (8-bit BMP).lnk"
rm -f "$entry"

# Runs SCRIPT in FOLDER with the remaining arguments, its input a pipe that this
# script holds open and never writes: a pause would wait on it.
mkfifo "$work/silent"
exec 7<>"$work/silent"
run_script() {
  local folder=$1 script=$2
  shift 2
  local status=0
  (cd "$folder" && timeout 60 wine cmd /c "$script" "$@" <&7 2>/dev/null | tr -d '\r') || status=$?
  [ "$status" != 124 ] || fail "$script $* in \"$folder\" did not end by itself"
  [ "$status" = 0 ] || fail "$script $* in \"$folder\" ended with status $status"
}

# Whether the shortcut's strings (UTF-16) hold the Windows path $1.
shortcut_names() {
  python3 - "$entry" "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if sys.argv[2].encode("utf-16-le") in data else 1)
PY
}

for name in 'tintfold (1)' 'a & b' 'semi;colon, comma' '50% off' 'wow!' '(1) & ; , % ! all'; do
  folder="$work/$name"
  mkdir -p "$folder"
  cp "$tintfold" "$folder/tintfold.exe"
  cp "$download/add-to-send-to.cmd" "$download/remove-from-send-to.cmd" "$folder/"
  program=$(winepath -w "$folder/tintfold.exe")
  for argument in "" /quiet; do
    said=$(run_script "$folder" add-to-send-to.cmd $argument)
    wanted="\"Tintfold (8-bit BMP)\" is now in the \"Send to\" menu of Explorer.
It starts $program: if you move that folder, run this script again."
    [ "$said" = "$wanted" ] || fail "add-to-send-to.cmd $argument in \"$name\" said: $said"
    [ -f "$entry" ] || fail "add-to-send-to.cmd $argument in \"$name\" made no shortcut"
    shortcut_names "$program" || fail "the shortcut made in \"$name\" does not point to $program"
    said=$(run_script "$folder" remove-from-send-to.cmd $argument)
    [ "$said" = '"Tintfold (8-bit BMP)" is no longer in the "Send to" menu.' ] ||
      fail "remove-from-send-to.cmd $argument in \"$name\" said: $said"
    [ ! -e "$entry" ] || fail "remove-from-send-to.cmd $argument in \"$name\" left the shortcut"
  done
done
# Run by their full paths, as a double click runs them, from another folder. Wine's
# cmd has no cmdcmdline and no timeout, so the wait a double click asks for on
# Windows is not reached here: this shows that such a run finds its program and ends.
mkdir -p "$work/plain"
cp "$tintfold" "$folder/add-to-send-to.cmd" "$folder/remove-from-send-to.cmd" "$work/plain/"
for script in add-to-send-to.cmd remove-from-send-to.cmd; do
  run_script "$work" "$(winepath -w "$work/plain/$script")" >/dev/null
done
[ ! -e "$entry" ] || fail "the scripts run by their full paths left the shortcut"
said=$(run_script "$work/wow!" remove-from-send-to.cmd)
[ "$said" = '"Tintfold (8-bit BMP)" was not in the "Send to" menu.' ] || fail "a second removal said: $said"
echo "the Send to scripts work from folders named with brackets, & ; , % ! and spaces, and end without waiting"
