#!/usr/bin/env bash
# End-to-end runs of the Windows program as it ships, under Wine: the zip unpacked into
# C:\Program Files in a fresh Wine prefix (after checking that it holds DIST and nothing else,
# in the folder qrpicture-VERSION), started by its full path in a working folder with Chinese and
# a space in its name, the text on standard input, Wine's open-file dialog on a private Xvfb
# driven with xdotool, and the Linux zxing_read reading the picture the program saved
# (wine_e2e.sh, shared with installer_wine.sh).
#   e2e_wine.sh ZIP DIST ZXING_READ
# Each case checks the byte-exact transcript on the redirected stdout, the exit status and
# stderr, the one file in the working folder, its text, and that the viewer was asked to open
# the path printed. The cases share the prefix and the display, one after the other.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 ZIP DIST ZXING_READ" >&2; exit 2; }
zip=$(realpath -e "$1") || { echo "FAIL: $1 is missing; run scripts/build-windows.sh" >&2; exit 1; }
dist=$(cd "$2" && pwd) || exit 2
zxing_read=$(realpath -e "$3") || exit 2
for file in qrpicture.exe tcl86.dll tk86.dll lib/tcl8.6/init.tcl lib/tk8.6/tk.tcl README.txt \
            licences/README.txt; do
  [ -e "$dist/$file" ] ||
    { echo "FAIL: $dist/$file is missing; run scripts/build-windows.sh" >&2; exit 1; }
done
command -v unzip >/dev/null || { echo "FAIL: unzip is not installed" >&2; exit 1; }
source "$(dirname "$0")/wine_e2e.sh"

case_name=zip folder=$(basename "$zip" -win64.zip)
unzip -tq "$zip" >/dev/null || fail "unzip finds $zip damaged"
outside=$(unzip -Z1 "$zip" | grep -v "^$folder/" || true)
[ -z "$outside" ] || fail "$zip holds files outside $folder/: $outside"

e2e_start
programs="$WINEPREFIX/drive_c/Program Files"
unzip -q "$zip" -d "$programs"
diff -r "$dist" "$programs/$folder" >"$tmp/diff" ||
  fail "$zip does not hold what $dist does: $(cat "$tmp/diff")"
program=(wine "C:\\Program Files\\$folder\\qrpicture.exe")

# ---- the cases ----

make_picture "$tmp/图片/猫.jpg" .jpg
# A character outside the Basic Multilingual Plane comes from the dialog as two surrogates.
make_picture "$tmp/派对/🎉.png" .png
# PNG content under a name without an extension, as a JPEG named "snapshot" gives.
make_picture "$tmp/pictures/snapshot" .jpg
make_picture "$tmp/pictures/p3.jpg" .jpg p3

run_case chinese_path "$tmp/图片/猫.jpg" '你好，世界！扫一扫 🎉 https://example.com/?q=1' qrcode猫.png
run_case emoji_path "$tmp/派对/🎉.png" '派对' qrcode🎉.png
run_case no_extension "$tmp/pictures/snapshot" 'no extension' qrcodesnapshot
run_case cancel '<cancel>' 'cancelled' qrcode
# Wine applies no colour profile: the program says so, and still makes the picture.
p3=$(windows_path "$tmp/pictures/p3.jpg" | tr '\\' /)
run_case colour_profile "$tmp/pictures/p3.jpg" 'p3' qrcodep3.png \
  "qrpicture: the colour profile of $p3 cannot be applied on this system; its colours are taken"\
" as sRGB"$'\n'

echo "PASS: $(wine --version) ran qrpicture.exe from $(basename "$zip") end to end"
