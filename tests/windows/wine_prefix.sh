#!/usr/bin/env bash
# Makes a new Wine prefix at DIR, in place of whatever is there, for running the Windows
# programs of the tests:
#   wine_prefix.sh DIR
# wineboot needs no display for this (5 to 12 s). Mono and Gecko stay out (wineboot would
# offer to download them), and so does winemenubuilder, which would put menu entries and file
# associations for Wine into the user's desktop.
set -euo pipefail
dir=$1
export WINEPREFIX=$dir WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe='
unset DISPLAY WAYLAND_DISPLAY
wineserver -k 2>/dev/null || true
rm -rf "$dir"
mkdir -p "$(dirname "$dir")"
fail() { echo "wine_prefix.sh: $*; see $dir.log" >&2; exit 1; }
wineboot -i >"$dir.log" 2>&1 || fail "wineboot failed"
# A crash ends the program with its exception code, as on a Windows without a debugger. Wine's
# own debugger prints the crash and often leaves the program with status 0, a success.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f \
  >>"$dir.log" 2>&1 || fail "cannot turn off Wine's debugger"
wineserver -w
rm -f "$dir.log"
