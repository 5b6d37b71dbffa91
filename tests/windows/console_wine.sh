#!/usr/bin/env bash
# The console layer on a Windows console: console_echo.exe runs under Wine on a terminal (made
# with script(1)), which Wine turns into a console, so that the prompt goes out through
# WriteConsoleW and the typed line comes in through ReadConsoleW.
#   console_wine.sh CONSOLE_ECHO_EXE      (in the Wine prefix that WINEPREFIX names)
# Types a line of Chinese, an emoji and accented Latin once it sees the prompt; then has the
# program type Ctrl+Z and Enter into its own console, which ends the input.
set -euo pipefail
program=$1
export LC_ALL=C.UTF-8
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# run KEYS [ARGUMENT]: the terminal's output, as text, once KEYS were typed after the prompt.
run() {
  mkfifo "$tmp/keys"
  timeout -k 5 60 script -qec "wine '$program' ${2-}; echo \"status \$?\"" /dev/null \
    <"$tmp/keys" >"$tmp/tty" 2>&1 &
  local pid=$!
  exec {keys}>"$tmp/keys"
  for _ in $(seq 300); do grep -q '请输入文字：' "$tmp/tty" && break; sleep 0.1; done
  printf '%s' "$1" >&$keys
  wait "$pid" || true
  exec {keys}>&-
  rm -f "$tmp/keys"
  # Wine's console draws with terminal escapes, some spaces as cursor moves.
  tr -d '\r' <"$tmp/tty" | sed -e 's/\x1b\[[0-9]*C/ /g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g'
}

failed=0
fail() { echo "FAIL: $1"; echo "---- terminal:"; echo "$2"; failed=1; }

typed='你好，世界 🎉 café'
out=$(run "$typed"$'\r')
expected_hex=$(printf '%s' "$typed" | od -An -tx1 | tr -d ' \n')
grep -q '^请输入文字：' <<<"$out" || fail "no prompt in Chinese" "$out"
grep -qx "UTF-8: $expected_hex" <<<"$out" ||
  fail "the typed line did not arrive as its UTF-8" "$out"
# Wine's console shows an emoji (two UTF-16 units) as two U+FFFD; a Windows console does not.
grep -qx '读到：你好，世界 .* café' <<<"$out" ||
  fail "the line read was not shown in Chinese" "$out"
grep -qx 'status 0' <<<"$out" || fail "the program did not end with status 0" "$out"

out=$(run '' --ctrl-z)
grep -qx 'the input ended before a line of text was read' <<<"$out" ||
  fail "Ctrl+Z did not end the input" "$out"
grep -qx 'status 1' <<<"$out" || fail "Ctrl+Z did not end the program with status 1" "$out"

[ "$failed" = 0 ] && echo "PASS: prompts and typed text on Wine's console"
exit "$failed"
