#!/usr/bin/env bash
# Loads and writes the same pictures through both picture file layers, libvips on Linux and the
# Windows Imaging Component under Wine, and checks that they agree.
#   picture_io_equivalence.sh SOURCE_DIR LINUX_DUMP MAKE_FIXTURES WORK_DIR
# Builds the Windows libraries it needs (windows/deps.sh) and the Windows picture_io_dump into
# WORK_DIR with cmake/mingw-w64-x86_64.cmake. Exits 77
# (skipped) when the MinGW-w64 compiler or Wine is missing.
#
# Each comparison is over every channel value of every frame, and the sizes must be equal:
#   same pixels    mean difference <= 2 per channel, 99th percentile <= 12. Two JPEG decoders
#                  round their inverse DCT differently (a level or two) and upsample chroma
#                  differently (up to 7 at colour edges between libjpeg-turbo's smooth
#                  upsampling and Wine's plain one); a crop one pixel off, a wrong turn or
#                  swapped channels cost far more (the run prints what a one-pixel shift costs:
#                  a mean near 4, a 99th percentile near 40).
#   resampled      mean <= 3.5, 99th percentile <= 20, on blurred pictures: Wine's
#                  IWICBitmapScaler takes the nearest pixel whatever mode it is asked for, where
#                  libvips uses lanczos3, and on sharp detail the two differ by 10 levels and more.
#
# Wine 8 lacks some of what Windows has; those cases are compared with what Wine does, and their
# lines start with "wine:":
#   - IWICColorTransform ignores colour profiles, and its JPEG decoder gives none: p3 pictures
#     are compared with the same pixels untagged, and CMYK with (255 - c)(255 - k)/255, and
#     the Windows layer must say that it took their colours as sRGB;
#   - its JPEG encoder ignores ImageQuality and JpegYCrCbSubsampling (it writes quality 75,
#     4:2:0) and its TIFF encoder TiffCompressionMethod: encoded JPEGs are held to a looser
#     distance from their input.
# (Its JPEG decoder gives no metadata and its IWICBitmapFlipRotator only mirrors top to bottom;
# the WIC layer reads a JPEG's EXIF orientation and turns pictures itself where the flip-rotator
# refuses, so orientations are compared as they are. Both layers write GIF with the same code,
# whose palettes come from libimagequant, built with OpenMP on Linux and without on Windows.)
set -Eeuo pipefail
# A command that fails outside a check ends the run; say which.
trap 'echo "FAIL: line $LINENO ended the run with status $?"' ERR

source_dir=$1
linux_dump=$2
make_fixtures=$3
work=$4

skip() { echo "SKIP: $*"; exit 77; }
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  skip "no MinGW-w64 compiler (Debian: g++-mingw-w64-x86-64-posix)"
if command -v wine >/dev/null; then
  wine=wine
elif [ -x /usr/lib/wine/wine64 ]; then
  wine=/usr/lib/wine/wine64
else
  skip "no Wine (Debian: wine64)"
fi
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
photo=/usr/share/backgrounds/mate/nature/LadyBird.jpg  # Debian's mate-backgrounds
[ -r "$photo" ] || { echo "FAIL: $photo is missing (Debian: mate-backgrounds)"; exit 1; }

mkdir -p "$work"
work=$(cd "$work" && pwd)
# The dump links Windows libraries (libwebp) from the cache that windows/deps.sh fills; on a
# fresh machine nothing has filled it yet. deps.sh only builds what is missing.
if ! bash "$source_dir/windows/deps.sh" >"$work/deps.log" 2>&1; then
  echo "FAIL: the Windows libraries do not build; see $work/deps.log"
  tail -n 20 "$work/deps.log"
  exit 1
fi
if ! { cmake -S "$source_dir/tests/windows/dump" -B "$work/build" \
         -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
         -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$work/build" -j "$(nproc)"; } >"$work/build.log" 2>&1; then
  echo "FAIL: the Windows picture_io_dump does not build; see $work/build.log"
  tail -n 20 "$work/build.log"
  exit 1
fi
windows_dump=$work/build/picture_io_dump.exe

# A Wine prefix of our own, no display: picture_io_dump is a console program.
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
finish() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap finish EXIT
# One wine server for the whole run, started apart from any output that is read: a server that
# a run started would hold that run's stderr open for as long as it lives.
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" wineboot --init </dev/null >/dev/null 2>&1

rm -rf "$work/run"
mkdir -p "$work/run"
cd "$work/run"  # Windows programs get relative paths, which Wine maps onto this directory
"$make_fixtures" "$photo" .

lin() { "$linux_dump" "$@"; }
win() { "$wine" "$windows_dump" "$@" | tr -d '\r'; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect_error NAME lin|win EXPECTED ARGS...: the message must start with EXPECTED.
expect_error() {
  local name=$1 side=$2 expected=$3 message status=0
  shift 3
  # Through a file: a helper process that Wine starts keeps a pipe on stderr open for a while.
  $side "$@" >/dev/null 2>stderr.txt || status=$?
  message=$(tr -d '\r' <stderr.txt)
  if [ "$status" -ne 1 ] || [ "$(printf '%s\n' "$message" | wc -l)" -ne 1 ] ||
     [[ "$message" != "picture_io_dump: $expected"* ]]; then
    fail "$name: status $status, message: $message"
  else
    echo "$name: $message"
  fi
}

# compare NAME A.ppm B.ppm MEAN P99: one row of the table; a failure beyond the limits.
compare() {
  local name=$1 a=$2 b=$3 mean_limit=$4 p99_limit=$5 result
  if ! result=$(lin --compare "$a" "$b"); then
    fail "$name: $result"
    return
  fi
  local _ r g bl p99 max
  read -r _ r g bl _ p99 _ max <<<"$result"
  printf '%-40s mean %5s %5s %5s  p99 %3s  max %3s\n' "$name" "$r" "$g" "$bl" "$p99" "$max"
  awk -v r="$r" -v g="$g" -v b="$bl" -v m="$mean_limit" 'BEGIN { exit !(r <= m && g <= m && b <= m) }' &&
    [ "$p99" -le "$p99_limit" ] ||
    fail "$name: beyond mean $mean_limit, 99th percentile $p99_limit"
}

# load NAME FILE SIDE LIMITS [REFERENCE] [--all-frames]: load_cover on both platforms; the
# Windows result of FILE against the Linux one of REFERENCE (FILE itself by default), the probe
# and the frames' size, delays and loop included.
load() {
  local name=$1 file=$2 side=$3 limits=$4 reference=${5:-$2} flag=${6:-} out info_l info_w
  out=$(echo "$name" | tr -c 'a-z0-9\n' '_')
  info_l=$(lin $flag "$reference" "$side" "$out.l.ppm") || { fail "$name: Linux: $info_l"; return; }
  info_w=$(win $flag "$file" "$side" "$out.w.ppm") || { fail "$name: Windows: $info_w"; return; }
  [ "$info_l" = "$info_w" ] || fail "$name: Linux says $(echo $info_l), Windows $(echo $info_w)"
  case "$limits" in
    same) compare "$name" "$out.l.ppm" "$out.w.ppm" 2 12 ;;
    resampled) compare "$name" "$out.l.ppm" "$out.w.ppm" 3.5 20 ;;
  esac
}

echo "== load_cover: Windows against Linux"
load "photo.jpg" photo.jpg 188 same
load "photo.png" photo.png 188 same
load "grey.jpg" grey.jpg 188 same
for orientation in 2 3 4 5 6 7 8; do
  load "orient-$orientation.tif" "orient-$orientation.tif" 188 same
  load "orient-$orientation.jpg" "orient-$orientation.jpg" 188 same
done
load "alpha.png (transparency)" alpha.png 188 same
load "deep.png (16-bit)" deep.png 188 same
load "palette.png" palette.png 188 same
load "photo.tif" photo.tif 188 same
load "still.gif" still.gif 188 same
load "anim.gif, every frame" anim.gif 188 same anim.gif --all-frames
load "disposal.gif, every frame" disposal.gif 48 same disposal.gif --all-frames
load "alpha.webp (lossy, transparency)" alpha.webp 188 same
load "anim.webp, every frame" anim.webp 188 same anim.webp --all-frames
load "monitor.gif (screen 640x480)" monitor.gif 30 same
load "strip.png (middle kept)" strip.png 60 same
load "photo.bmp" photo.bmp 188 same
load "soft.png shrunk to 1/2" soft.png 94 resampled
load "soft.png shrunk to 0.64" soft.png 120 resampled
load "soft.png enlarged 2x" soft.png 376 resampled
load "soft-6.tif turned and shrunk" soft-6.tif 94 resampled
load "soft-alpha.png shrunk" soft-alpha.png 94 resampled
load "soft-strip.png kept and enlarged" soft-strip.png 188 resampled
load "wine: p3.jpg (as untagged)" p3.jpg 188 same p3-untagged.jpg
load "wine: p3.png (as untagged)" p3.png 188 same p3-untagged.png
load "wine: cmyk.jpg (as converted naively)" cmyk.jpg 188 same cmyk-naive.png

echo "== a colour profile that cannot be applied is said, once, and only then"
# notices SIDE FILE: the notices of load_cover, one a line.
notices() {
  $1 "$2" 188 x.ppm 2>&1 >/dev/null | tr -d '\r' | sed -n 's/^picture_io_dump: notice: //p'
}
for file in p3.jpg p3.png cmyk.jpg; do
  said=$(notices win $file)
  expected="the colour profile of $file cannot be applied on this system; its colours are taken"
  expected+=" as sRGB"
  if [ "$said" = "$expected" ]; then echo "wine: $file: $said"; else fail "wine: $file: '$said'"; fi
done
for file in photo.jpg photo.png srgb.jpg srgb.png p3-untagged.jpg grey.jpg alpha.png anim.gif; do
  said=$(notices win $file)
  [ -z "$said" ] || fail "Windows: $file: a notice without a reason: $said"
done
for file in p3.jpg p3.png cmyk.jpg; do
  said=$(notices lin $file)
  [ -z "$said" ] || fail "Linux: $file: a notice: $said"
done

echo "== the Linux layer itself: colour profiles are applied, and what a shift costs"
lin p3.jpg 188 p3.l.ppm >/dev/null
lin p3-untagged.jpg 188 p3u.l.ppm >/dev/null
lin photo.jpg 188 photo.l.ppm >/dev/null
compare "p3.jpg against photo.jpg" p3.l.ppm photo.l.ppm 2 12
result=$(lin --compare p3.l.ppm p3u.l.ppm)
awk -v r="$(echo "$result" | cut -d' ' -f2)" -v b="$(echo "$result" | cut -d' ' -f4)" \
  'BEGIN { exit !(r + b >= 4) }' || fail "p3.jpg reads as if it had no profile: $result"
lin strip.png 60 shift0.ppm >/dev/null
vips crop strip.png shifted.png 81 0 240 60
lin shifted.png 60 shift1.ppm >/dev/null
echo "strip.png one pixel off (for scale): $(lin --compare shift0.ppm shift1.ppm)"

echo "== encode_picture: each layer's files decoded by the other"
lin photo.png 188 input.ppm >/dev/null
lin --all-frames anim.gif 188 frames.ppm >/dev/null
for format in png jpeg tiff gif bmp; do
  lin --encode "$format" input.ppm "linux.$format"
  win --decode "linux.$format" "linux-$format.w.ppm"
  lin --decode "linux.$format" "linux-$format.l.ppm"
  compare "Linux $format, decoded by both" "linux-$format.l.ppm" "linux-$format.w.ppm" 2 12
done
lin --encode gif frames.ppm linux-anim.gif 70 2
info=$(win --all-frames linux-anim.gif 188 linux-anim.w.ppm)
[ "$(echo "$info" | tail -n 1)" = "cover 300x188 frames 3 delays 70,70,70 loop 2" ] ||
  fail "Windows reads Linux's animated GIF as: $(echo $info)"
win --decode linux-anim.gif linux-anim-decoded.w.ppm
lin --decode linux-anim.gif linux-anim-decoded.l.ppm
compare "Linux animated gif, decoded by both" linux-anim-decoded.l.ppm linux-anim-decoded.w.ppm 2 12

# Lossless formats keep every value; JPEG and GIF are held to their distance from the input.
near_input() {
  case "$1" in
    png|tiff|bmp) echo "0 0" ;;
    jpeg) echo "5 24" ;;  # Wine writes quality 75 with 4:2:0 chroma; Windows 95 and 4:4:4
    gif) echo "6 24" ;;   # 256 colours, not dithered
  esac
}
for format in png jpeg tiff gif bmp; do
  win --encode "$format" input.ppm "windows.$format" || { fail "Windows cannot encode $format"; continue; }
  win --decode "windows.$format" "windows-$format.w.ppm"
  lin --decode "windows.$format" "windows-$format.l.ppm"
  compare "Windows $format, decoded by both" "windows-$format.l.ppm" "windows-$format.w.ppm" 2 12
  compare "Windows $format against its input" "windows-$format.w.ppm" input.ppm $(near_input "$format")
done
win --encode gif frames.ppm windows-anim.gif 70 2
info=$(lin --all-frames windows-anim.gif 188 windows-anim.l.ppm)
[ "$(echo "$info" | tail -n 1)" = "cover 300x188 frames 3 delays 70,70,70 loop 2" ] ||
  fail "Linux reads Windows's animated GIF as: $(echo $info)"
compare "Windows animated gif against its input" windows-anim.l.ppm frames.ppm 6 24
# The same encoder on both: the two GIFs show the same pixels.
compare "Windows gif against Linux's" windows-gif.l.ppm linux-gif.l.ppm 2 12
lin --decode windows-anim.gif windows-anim-decoded.l.ppm
compare "Windows animated gif against Linux's" windows-anim-decoded.l.ppm \
  linux-anim-decoded.l.ppm 2 12

# WebP is lossless both ways, and each layer's animation reads the same in the other.
lin --encode webp input.ppm linux.webp
win --decode linux.webp linux-webp.w.ppm
compare "Linux webp, decoded by Windows" linux-webp.w.ppm input.ppm 0 0
win --encode webp input.ppm windows.webp
lin --decode windows.webp windows-webp.l.ppm
compare "Windows webp, decoded by Linux" windows-webp.l.ppm input.ppm 0 0
for side in lin win; do
  other=$([ $side = lin ] && echo win || echo lin)
  $side --encode webp frames.ppm $side-anim.webp 70 2
  info=$($other --all-frames $side-anim.webp 188 $side-anim.$other.ppm)
  [ "$(echo "$info" | tail -n 1)" = "cover 300x188 frames 3 delays 70,70,70 loop 2" ] ||
    fail "$other reads $side's animated WebP as: $(echo $info)"
  $other --decode $side-anim.webp $side-anim-decoded.ppm
  compare "$side animated webp, decoded by $other" $side-anim-decoded.ppm frames.ppm 0 0
done

echo "== jpeg_roundtrip at quality 60"
lin --jpeg 60 input.ppm roundtrip.l.ppm
win --jpeg 60 input.ppm roundtrip.w.ppm
compare "Linux against its input" roundtrip.l.ppm input.ppm 5 24
compare "Windows against its input" roundtrip.w.ppm input.ppm 5 24

echo "== errors: one line naming the file, exit status 1, in the same words where they can be"
echo "not a picture" >notes.txt
: >empty.png
mkdir -p folder.png
head -c 3000 photo.jpg >cut.jpg
head -c 3000 alpha.webp >cut.webp
vips black huge.png 16400 16400  # 260 KB of PNG, just over the limit
for side in lin win; do
  expect_error "$side: missing file" $side "cannot read the background picture missing.png: " \
    missing.png 188 x.ppm
  expect_error "$side: not a picture" $side "cannot read the background picture notes.txt: it is \
not a picture in a format this program reads (JPEG, PNG, GIF, WebP, TIFF, BMP, HEIC or AVIF)" \
    notes.txt 188 x.ppm
  expect_error "$side: empty" $side "cannot read the background picture empty.png: the file is \
empty" empty.png 188 x.ppm
  expect_error "$side: folder" $side "cannot read the background picture folder.png: it is a \
folder, not a picture" folder.png 188 x.ppm
  expect_error "$side: too large" $side "cannot read the background picture huge.png: it is \
16400x16400 pixels, more than the 268 megapixels this program reads" huge.png 188 x.ppm
  expect_error "$side: check_readable, not a picture" $side "cannot read the picture notes.txt: it \
is not a picture" --check notes.txt
  expect_error "$side: cut short" $side "cannot read the background picture cut.jpg: it is \
damaged or cut short" cut.jpg 188 x.ppm
  expect_error "$side: WebP cut short" $side "cannot read the background picture cut.webp: it \
is damaged or cut short" cut.webp 188 x.ppm
  expect_error "$side: check_readable, WebP cut short" $side "cannot read the picture cut.webp: \
it is damaged or cut short" --check cut.webp
  $side --check photo.jpg || fail "$side: check_readable refuses photo.jpg"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "picture layers agree"
