#!/usr/bin/env bash
# The styles of the Windows program under Wine, from its command line: colours, a shape and a
# logo in a PNG, the print formats (rasterised with rsvg-convert and pdftoppm at 150 dpi), each
# read by the Linux zxing_read and by zbar; and --caption, which Windows refuses.
#   style_wine.sh DIST ZXING_READ
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 DIST ZXING_READ" >&2; exit 2; }
dist=$(cd "$1" && pwd) || exit 2
zxing_read=$(realpath -e "$2") || exit 2
for tool in wine vips zbarimg rsvg-convert pdftoppm timeout; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
[ -f "$dist/qrpicture.exe" ] || { echo "FAIL: no $dist/qrpicture.exe" >&2; exit 1; }

tmp=$(mktemp -d /tmp/qrpicture-style-wine.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
work=$tmp/work
mkdir -p "$work"
case_name=

fail() {
  {
    echo "FAIL [$case_name]: $*"
    for stream in stdout stderr; do
      [ -f "$tmp/$stream" ] && { echo "---- program $stream:"; sed 's/.*/|&|/' "$tmp/$stream"; }
    done
  } >&2
  exit 1
}

vips gaussnoise "$tmp/r.v" 320 240 --mean 60 --sigma 25 &&
  vips gaussnoise "$tmp/g.v" 320 240 --mean 170 --sigma 25 &&
  vips bandjoin "$tmp/r.v $tmp/g.v $tmp/r.v" "$tmp/rgb.v" &&
  vips cast "$tmp/rgb.v" "$work/leaf.jpg" uchar &&
  vips black "$tmp/zero.v" 200 100 && vips linear "$tmp/zero.v" "$tmp/logo.v" 1 255 &&
  vips bandjoin "$tmp/logo.v $tmp/zero.v $tmp/logo.v" "$tmp/logo3.v" &&
  vips cast "$tmp/logo3.v" "$work/logo.png" uchar || fail "cannot make the pictures"

text='https://example.com/styled?os=windows'

# run STATUS ARGUMENTS...: the program in the working folder, which must end with STATUS.
run() {
  local status=$1
  shift
  local rc=0
  (cd "$work" && timeout -k 5 180 wine "$dist/qrpicture.exe" --no-open "$@") \
    </dev/null >"$tmp/stdout" 2>"$tmp/stderr" || rc=$?
  [ "$rc" -eq "$status" ] || fail "exit status $rc, expected $status"
}

# reads FILE: zxing-cpp and zbar both give the text.
reads() {
  local got
  got=$("$zxing_read" "$1" 2>/dev/null) || fail "zxing-cpp finds no code in $1"
  [ "$got" = "$text" ] || fail "zxing-cpp reads '$got' in $1"
  vips copy "$1" "$tmp/zbar.png" || fail "cannot convert $1 for zbar"
  got=$(zbarimg --quiet --raw "$tmp/zbar.png" 2>/dev/null) || fail "zbar finds no code in $1"
  [ "$got" = "$text" ] || fail "zbar reads '$got' in $1"
}

case_name=png
run 0 --text "$text" --dark navy --light '#fff8e0' --shape round --logo logo.png -o styled.png \
  leaf.jpg
grep -q 'drawn at' "$tmp/stderr" || fail "no notice of the logo's size"
reads "$work/styled.png"

case_name=svg
run 0 --text "$text" --shape dot --finder-color crimson -o code.svg leaf.jpg
rsvg-convert --dpi-x 150 --dpi-y 150 -b white -f png -o "$tmp/svg.png" "$work/code.svg" ||
  fail "rsvg-convert cannot draw code.svg"
reads "$tmp/svg.png"

case_name=pdf
run 0 --text "$text" --print-size 6cm -o code.pdf leaf.jpg
pdftoppm -r 150 -png -singlefile "$work/code.pdf" "$tmp/pdf" || fail "pdftoppm cannot draw code.pdf"
reads "$tmp/pdf.png"

case_name=caption
run 2 --text "$text" --caption 'hello' -o caption.png leaf.jpg
grep -q -- '--caption is not available on Windows' "$tmp/stderr" || fail "no refusal of --caption"
[ ! -e "$work/caption.png" ] || fail "caption.png was written"

echo "PASS: the styles of qrpicture.exe under $(wine --version)"
