#!/usr/bin/env bash
# The console layer on a Windows console: console_echo.exe runs under Wine on a terminal (made
# with script(1)), which Wine turns into a console, so that the prompt goes out through
# WriteConsoleW and the typed line comes in through ReadConsoleW.
#   console_wine.sh CONSOLE_ECHO_EXE      (in the Wine prefix that WINEPREFIX names)
# Has it type a line of Chinese, an emoji and accented Latin, then a line that begins with
# Ctrl+Z, which ends the input.
set -euo pipefail
program=$1
export LC_ALL=C.UTF-8

# run TEXT: the terminal's output, as text, after console_echo typed TEXT. Wine's console draws
# with terminal escapes, some spaces as cursor moves.
run() {
  local hex
  hex=$(printf '%s' "$1" | od -An -tx1 | tr -d ' \n')
  timeout -k 5 60 script -qec "wine '$program' $hex; echo \"status \$?\"" /dev/null </dev/null |
    tr -d '\r' | sed -e 's/\x1b\[[0-9]*C/ /g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g'
}

failed=0
fail() { echo "FAIL: $1"; echo "---- terminal:"; echo "$2"; failed=1; }

typed='你好，世界 🎉 café'
out=$(run "$typed")
grep -q '^请输入文字：' <<<"$out" || fail "no prompt in Chinese" "$out"
grep -qx "UTF-8: $(printf '%s' "$typed" | od -An -tx1 | tr -d ' \n')" <<<"$out" ||
  fail "the typed line did not arrive as its UTF-8" "$out"
# Wine's console shows an emoji (two UTF-16 units) as two U+FFFD; a Windows console does not.
grep -qx '读到：你好，世界 .* café' <<<"$out" ||
  fail "the line read was not shown in Chinese" "$out"
grep -qx 'status 0' <<<"$out" || fail "the program did not end with status 0" "$out"

out=$(run $'\x1a')
grep -qx 'the input ended before a line of text was read' <<<"$out" ||
  fail "Ctrl+Z did not end the input" "$out"
grep -qx 'status 1' <<<"$out" || fail "Ctrl+Z did not end the program with status 1" "$out"

[ "$failed" = 0 ] && echo "PASS: prompts and typed text on Wine's console"
exit "$failed"
