#!/usr/bin/env bash
# A second run of windows/deps.sh, right after a build, with the network down: it must succeed
# from the cache and look nothing up.
#   deps_offline.sh SOURCE_DIR CACHE
# The run is in a network namespace of its own, which has no network at all (where unshare(1)
# may make one: as root), and apt-get and apt-cache are stand-ins first on PATH that record each
# call and fail. Checks its exit status, that neither was called, that it says every library is
# up to date, and that no stamp was rewritten.
set -euo pipefail
source_dir=$1
cache=$(cd "$2/.." && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin"
for tool in apt-get apt-cache; do
  cat >"$tmp/bin/$tool" <<EOF
#!/bin/sh
echo "$tool \$*" >>"$tmp/lookups"
exit 100
EOF
  chmod +x "$tmp/bin/$tool"
done

offline=()
if unshare -n true 2>/dev/null; then
  offline=(unshare -n)
else
  echo "no network namespace here (unshare -n needs root): only apt's clients are taken away"
fi

stamps_before=$(ls -l --time-style=+%s.%N "$cache/stamps")
status=0
PATH="$tmp/bin:$PATH" QRPICTURE_WINDOWS_CACHE=$cache "${offline[@]}" \
  bash "$source_dir/windows/deps.sh" >"$tmp/out" 2>&1 || status=$?

failed=0
fail() { echo "FAIL: $*"; failed=1; }
[ "$status" -eq 0 ] || fail "deps.sh ended with status $status"
[ ! -s "$tmp/lookups" ] || fail "deps.sh looked things up: $(tr '\n' ';' <"$tmp/lookups")"
grep -q "reading Debian's source index" "$tmp/out" && fail "deps.sh read Debian's source index"
grep -E '^deps.sh: [^ ]+ [^ ]+: ' "$tmp/out" |
  grep -vE ': (up to date|not built: .*next try after .*)$' | grep . &&
  fail "deps.sh did more than find its libraries up to date"
[ "$(ls -l --time-style=+%s.%N "$cache/stamps")" = "$stamps_before" ] ||
  fail "deps.sh rewrote stamps"
grep -q 'thread_exit.o: up to date' "$tmp/out" || fail "deps.sh did not get as far as its libraries"
if [ "$failed" != 0 ]; then
  echo "---- deps.sh said:"
  cat "$tmp/out"
  exit 1
fi
echo "PASS: deps.sh, with ${offline[*]:-no apt} and no network, built from the cache alone:"
sed -n 's/^deps.sh:   /  /p' "$tmp/out"
