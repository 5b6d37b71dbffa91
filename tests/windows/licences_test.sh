#!/usr/bin/env bash
# The licences that the Windows program ships (dist/licences, in the zip and the install):
# qrpicture's own, one file for each source package whose code it holds, each that package's
# copyright file (told by words that only it has), and an index that names every file there and
# no other.
#   licences_test.sh DIST WITH_ZXING
# WITH_ZXING is 1 where the program was built with zxing-cpp, whose licence then ships too.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 DIST WITH_ZXING" >&2; exit 2; }
licences=$1/licences

# file, and words of its copyright file
expected=(
  "tcl8.6.txt|Copyright 1992-1999 Karl Lehenbauer and Mark Diekhans"
  "tk8.6.txt|Copyright 1985-1987, 1989, 1991 Massachusetts Institute of Technology"
  "qr-code-generator.txt|Copyright: 2017-2020 Project Nayuki"
  "zbar.txt|The ZBar Bar Code Reader is Copyright (C) 2007-2009 Jeff Brown"
  "libwebp.txt|Copyright (C) 2010, Google Inc."
  "libimagequant.txt|Copyright: 2009-2018 Kornel Lesiński"
  "zlib.txt|Jean-loup Gailly and Mark Adler"
  "libtommath.txt|Tom St Denis"
  "gcc-mingw-w64.txt|GCC RUNTIME LIBRARY EXCEPTION"
  "mingw-w64.txt|mingw-w64-libraries/winpthreads"
  "nsis.txt|NSIS Contributors"
)
case "$2" in
  1) expected+=("zxing-cpp.txt|ZXing") ;;
esac

failed=0
fail() { echo "FAIL: $*"; failed=1; }
[ -f "$licences/README.txt" ] || { echo "FAIL: $licences/README.txt is missing"; exit 1; }
for entry in "${expected[@]}"; do
  file=${entry%%|*} words=${entry#*|}
  if [ ! -f "$licences/$file" ]; then
    fail "$licences/$file is missing"
  elif ! grep -qF -- "$words" "$licences/$file"; then
    fail "$licences/$file is not its package's copyright file: it lacks '$words'"
  fi
done
project_licence=$(cd "$(dirname "$0")/../.." && pwd)/LICENSE
cmp -s "$project_licence" "$licences/qrpicture.txt" ||
  fail "$licences/qrpicture.txt is not qrpicture's own $project_licence"
listed=$(tr -d '\r' <"$licences/README.txt" | sed -nE 's/^([^ ]+\.txt) .*/\1/p' | sort)
present=$(cd "$licences" && ls | grep -vx README.txt | sort)
[ "$listed" = "$present" ] ||
  fail "README.txt lists [$(echo $listed)], the folder holds [$(echo $present)]"
[ "$failed" = 0 ] || exit 1
echo "PASS: $(echo "$present" | wc -l) licences in $licences, each its package's, all listed"
