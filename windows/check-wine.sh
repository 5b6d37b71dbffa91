#!/usr/bin/env bash
# Runs the Windows programs from windows/check under Wine, in a new Wine prefix and on a private
# Xvfb, from a copy of build-windows/dist/ on drive C: the way they would be installed:
#   bash windows/check-wine.sh [BUILD_DIR]      (default: build-windows)
# scripts/build-windows.sh --check builds everything and then runs this. Needs wine, wine64,
# xvfb, xdotool and libvips-tools (which makes the pictures for the WIC check).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build-windows}" && pwd)

die() { echo "check-wine.sh: $*" >&2; exit 1; }
for tool in wine Xvfb xdotool vips vipsheader script; do
  command -v "$tool" >/dev/null || die "$tool is missing; scripts/build-windows.sh --check installs it"
done
for file in dist/tcl86.dll dist/tk86.dll dist/lib/tcl8.6/init.tcl dist/lib/tk8.6/tk.tcl \
            check/async_check.exe check/console_check.exe check/dialog_check.exe check/wic_check.exe; do
  [ -e "$build/$file" ] || die "$build/$file is missing; run scripts/build-windows.sh first"
done

work=$(mktemp -d)
xvfb_pid=''
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd lets Xvfb take the first free display, so parallel runs do not collide.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || die "Xvfb did not start; see its messages: $(tail -n 1 "$work/xvfb.log")"
export DISPLAY=:$(head -n 1 "$work/display")
export WINEPREFIX=$work/prefix WINEDEBUG=-all
export LC_ALL=C.UTF-8

passed=0 failed=0
pass() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

# Without Mono and Gecko overrides wineboot would offer to download them.
start=$(date +%s%N)
WINEDLLOVERRIDES='mscoree,mshtml=' wineboot -i >"$work/wineboot.log" 2>&1 ||
  die "wineboot -i failed; $(tail -n 1 "$work/wineboot.log")"
wineserver -w
echo "info: $(wine --version) made a new prefix in $((($(date +%s%N) - start) / 1000000)) ms"

app=$WINEPREFIX/drive_c/qrpicture
cp -r "$build/dist" "$app"
cp "$build"/check/*.exe "$app/"
cd "$app"

# --- std::async on the posix-thread runtime ---
if out=$(wine async_check.exe 2>&1) && [[ $out == "sum 31999996000000 on "* ]]; then
  pass "std::async: $out"
else
  fail "std::async: $out"
fi

# --- UTF-8 on stdout ---
line='选择图片文件 café ✓'
# Wine's C runtime ends the lines on stderr with CR LF; the checks below drop the CRs.
wine console_check.exe >"$work/console.out" 2>"$work/console.err" || true
printf '%s\n%s\r\n' "$line" "$line" >"$work/console.expected"
if cmp -s "$work/console.out" "$work/console.expected" && tr -d '\r' <"$work/console.err" | grep -qx 'stdout: bytes'; then
  pass "stdout to a file: GetConsoleMode fails, UTF-8 bytes come through; std::cout adds CR"
else
  fail "stdout to a file: got $(od -An -c "$work/console.out" | tr -s ' ' | head -c 200)"
fi
# On a terminal Wine gives the program a console.
script -qec 'wine console_check.exe' /dev/null </dev/null >"$work/tty.out" 2>&1 || true
# Wine's console draws some spaces as a cursor move (ESC [ 1 C).
tr -d '\r' <"$work/tty.out" | sed -e 's/\x1b\[[0-9]*C/ /g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' >"$work/tty.text"
if grep -qxF "$line" "$work/tty.text" && grep -q 'stdout: console' "$work/tty.text"; then
  pass "stdout to a terminal: WriteConsoleW shows the UTF-8 line"
  [ "$(grep -cxF "$line" "$work/tty.text")" = 2 ] &&
    echo "info: std::cout with SetConsoleOutputCP(CP_UTF8) shows it intact too" ||
    echo "info: std::cout with SetConsoleOutputCP(CP_UTF8) garbles it on Wine's console"
else
  fail "stdout to a terminal: got $(head -c 200 "$work/tty.text")"
fi

# --- Tcl/Tk: where the script library is found, and the open-file dialog ---
if wine dialog_check.exe --init-only >/dev/null 2>"$work/init.err"; then
  echo "info: Tcl found its library by itself: $(tr -d '\r' <"$work/init.err" | grep '^tcl_library')"
else
  echo "info: Tcl does not look in lib/ beside the exe by itself (it tries ../lib/tcl8.6)"
fi
if wine dialog_check.exe --init-only --library-beside-exe >/dev/null 2>"$work/init.err" &&
   tr -d '\r' <"$work/init.err" | grep -qx 'tcl_library C:/qrpicture/lib/tcl8.6' &&
   tr -d '\r' <"$work/init.err" | grep -qx 'tk_library C:/qrpicture/lib/tk8.6'; then
  pass "Tcl_Init and Tk_Init with tcl_library set to lib/tcl8.6 beside the exe"
else
  fail "Tcl_Init/Tk_Init: $(tr '\n' ' ' <"$work/init.err" | head -c 300)"
fi

# choose PICTURE: types PICTURE's Windows path into the dialog and checks what the program prints.
choose() {
  local picture=$1 windows_path=$2 delay=$3
  wine dialog_check.exe --library-beside-exe >"$work/dialog.out" 2>"$work/dialog.err" &
  local pid=$! window
  # Under Wine the dialog window carries the title it was given, Chinese or not.
  if ! window=$(timeout 60 xdotool search --sync --onlyvisible --name '^选择图片文件$' | head -n 1); then
    kill "$pid" 2>/dev/null || true
    fail "dialog for $picture: no window titled 选择图片文件 appeared"
    return
  fi
  # With no window manager nothing has the X focus; give it to the dialog, whose file name box
  # already has the Windows focus.
  xdotool windowfocus --sync "$window"
  sleep 0.5
  xdotool type --delay "$delay" -- "$windows_path"
  xdotool key Return
  local status=0
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pid" || status=$?
  local expected=${windows_path//\\//}
  if [ "$status" = 0 ] && [ "$(cat "$work/dialog.out")" = "$expected" ] &&
     [ "$(od -An -tx1 "$work/dialog.out" | tr -d ' \n')" = "$(printf '%s\n' "$expected" | od -An -tx1 | tr -d ' \n')" ]; then
    pass "dialog returns $expected in UTF-8"
  else
    fail "dialog for $windows_path: status $status, printed '$(cat "$work/dialog.out")'"
  fi
}
mkdir -p "$work/pictures/猫咪"
vips black "$work/pictures/pic.png" 8 8
cp "$work/pictures/pic.png" "$work/pictures/猫咪/图片.png"
# Z: is Wine's drive for /.
choose pic.png "Z:${work//\//\\}\\pictures\\pic.png" 12
# xdotool remaps a spare key for each character outside the keymap; Wine needs time to notice
# each remapping, or it drops characters.
choose 图片.png "Z:${work//\//\\}\\pictures\\猫咪\\图片.png" 100

# --- WIC, on pictures that libvips makes from one reference PPM ---
pictures=$work/wic
mkdir -p "$pictures"
{
  printf 'P6\n64 48\n255\n'
  for ((y = 0; y < 48; y++)); do
    row=''
    for ((x = 0; x < 64; x++)); do
      printf -v pixel '\\x%02x\\x%02x\\x%02x' $((x * 4)) $((y * 5)) $((255 - x * 2 - y))
      row+=$pixel
    done
    printf '%b' "$row"
  done
} >"$pictures/ref.ppm"
vips copy "$pictures/ref.ppm" "$pictures/ref.png"
# strip: no EXIF block of libvips' own, so that orient6.jpg has exactly one.
vips copy "$pictures/ref.ppm" "$pictures/ref.jpg[Q=95,strip]"
for extra in ref.tif ref.gif ref.bmp ref.webp[lossless] ref.heic; do
  vips copy "$pictures/ref.ppm" "$pictures/$extra" >/dev/null 2>&1 || rm -f "$pictures/${extra%%[*}"
done
# orient6.jpg: ref.jpg with an EXIF block (little-endian TIFF, one entry: Orientation = 6)
# right after the start marker, or after the JFIF header if there is one.
jpeg=$pictures/ref.jpg
skip=2
[ "$(od -An -tx1 -j2 -N2 "$jpeg" | tr -d ' ')" = ffe0 ] &&
  skip=$((4 + $(od -An -tu1 -j4 -N1 "$jpeg") * 256 + $(od -An -tu1 -j5 -N1 "$jpeg")))
{
  head -c "$skip" "$jpeg"
  printf '\xff\xe1\x00\x22Exif\x00\x00II*\x00\x08\x00\x00\x00\x01\x00\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00\x00\x00\x00\x00'
  tail -c +"$((skip + 1))" "$jpeg"
} >"$pictures/orient6.jpg"
[ "$(vipsheader -f orientation "$pictures/orient6.jpg" 2>/dev/null)" = 6 ] ||
  die "libvips does not read the EXIF orientation written into orient6.jpg"

wic_status=0
wine wic_check.exe "Z:${pictures//\//\\}" >"$work/wic.out" 2>&1 || wic_status=$?
tr -d '\r' <"$work/wic.out" | sed 's/^/  /'
wic_failures=$(grep -c '^FAIL' "$work/wic.out" || true)
if [ "$wic_status" = 0 ] && [ "$wic_failures" = 0 ] && grep -q '^ok' "$work/wic.out"; then
  pass "WIC: $(grep -c '^ok' "$work/wic.out") findings as expected"
else
  fail "WIC: exit status $wic_status, $wic_failures failed findings"
fi
# The PNG that WIC wrote has to hold exactly the reference pixels, read by libvips.
if vips copy "$pictures/wic.png" "$pictures/wic.ppm" 2>/dev/null &&
   cmp -s <(tail -c 9216 "$pictures/wic.ppm") <(tail -c 9216 "$pictures/ref.ppm"); then
  pass "the PNG WIC wrote reads back in libvips as the reference pixels"
else
  fail "the PNG WIC wrote differs from the reference pixels"
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
