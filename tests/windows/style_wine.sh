#!/usr/bin/env bash
# The styles of the Windows program under Wine, from its command line: colours, a shape and a
# logo in a PNG, the print formats (rasterised with rsvg-convert and pdftoppm at 150 dpi), each
# read by the Linux zxing_read and by zbar; and captions, Latin and Chinese, drawn by GDI in a band
# under the code.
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
run 0 --text "$text" --dark navy --caption 'Scan me, hello' -o caption.png leaf.jpg
reads "$work/caption.png"
width=$(vipsheader -f width "$work/caption.png") && height=$(vipsheader -f height "$work/caption.png") ||
  fail "cannot read the size of caption.png"
run 0 --text "$text" --dark navy -o plain.png leaf.jpg
[ "$(vipsheader -f height "$work/plain.png")" -eq "$width" ] || fail "the code alone is not square"
[ "$height" -gt "$width" ] || fail "caption.png is ${width}x$height: no band under the code"
# The band under the code: navy text on white, so some of its pixels are dark and most are not.
vips extract_area "$work/caption.png" "$tmp/band.v" 0 "$width" "$width" $((height - width)) ||
  fail "cannot cut the band out of caption.png"
vips colourspace "$tmp/band.v" "$tmp/band_grey.v" b-w &&
  vips relational_const "$tmp/band_grey.v" "$tmp/light.v" moreeq 128 &&
  vips relational_const "$tmp/band_grey.v" "$tmp/dark.v" less 64 ||
  fail "cannot measure the band"
dark=$(vips avg "$tmp/dark.v") && light=$(vips avg "$tmp/light.v") || fail "cannot measure the band"
# avg of a 0/255 mask is 255 × the share of its pixels.
awk -v d="$dark" 'BEGIN { exit !(d >= 2.55 * 0.5) }' || fail "the band holds no ink ($dark/255 dark)"
awk -v l="$light" 'BEGIN { exit !(l >= 2.55 * 60) }' || fail "the band is mostly ink ($light/255 light)"

# Chinese, from the fonts that Windows (or Wine, from the host's fontconfig: Noto CJK) has beside
# the UI font: two captions of the same characters in another order draw alike where either is a
# row of missing-glyph boxes.
case_name=chinese
run 0 --text "$text" --caption '扫我' -o chinese1.png leaf.jpg
run 0 --text "$text" --caption '我扫' -o chinese2.png leaf.jpg
reads "$work/chinese1.png"
! cmp -s "$work/chinese1.png" "$work/chinese2.png" || fail "the Chinese caption is drawn as boxes"

echo "PASS: the styles of qrpicture.exe under $(wine --version)"
