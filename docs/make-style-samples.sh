#!/usr/bin/env bash
# Makes docs/style-*.png, the styled samples the README shows, with the program's own command
# line over the sunset of make-sample.sh and a logo drawn here, so that they carry nobody else's
# pictures. Each is read back by the program before it is saved.
# Usage: docs/make-style-samples.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sunset of make-sample.sh.
sed -n "/^cat > \"\$work\/sunset.svg\"/,/^SVG$/p" "$here/make-sample.sh" | sed '1d;$d' \
    >"$work/sunset.svg"
cat > "$work/logo.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="400" height="400">
  <circle cx="200" cy="200" r="190" fill="#1a237e"/>
  <path d="M110 250 L200 110 L290 250 Z" fill="#ffd98a"/>
  <circle cx="200" cy="215" r="38" fill="#c8466b"/>
</svg>
SVG
vips copy "$work/sunset.svg" "$work/sunset.png"
vips copy "$work/logo.svg" "$work/logo.png"

make() {
    local name=$1
    shift
    (cd "$work" && "$build/qrpicture" --no-open --quiet --text https://example.com/ "$@" \
        -o "code-$name.png" sunset.png)
    vips resize "$work/code-$name.png" "$here/style-$name.png" 0.5
}
make colours --dark '#2b1b5a' --light '#fff6d0' --finder-color '#c8466b' --shape round
make logo --logo logo.png --shape dot
make combination --logo logo.png --shape round --dark '#1a237e' --light '#fffdf5' \
    --finder-color crimson --caption 'Scan me · 扫我 📷'
make margin --quiet-color '#ffd98a' --finder-color '#3d2c5c' --caption 'Abendrot — 夕焼け 🌅'
