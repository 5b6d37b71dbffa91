#!/usr/bin/env bash
# Makes docs/samples.png, the README's samples: a dark, a bright and a busy picture, each above
# its code as the program makes it and its code with the free bits fitted to the picture
# (Options::fit_free_bits). The dark and the bright picture are drawn here; the busy one is
# Garden.jpg of Debian's mate-backgrounds (scripts/install-deps.sh installs it).
# Usage: docs/make-samples.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
tile=360
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A night sky over a dark blue hill, a moon and stars.
{
  echo '<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="1200">'
  echo '<defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">'
  echo '<stop offset="0" stop-color="#03040c"/><stop offset="1" stop-color="#142448"/>'
  echo '</linearGradient></defs><rect width="1200" height="1200" fill="url(#sky)"/>'
  echo '<circle cx="860" cy="300" r="110" fill="#e8e4c8"/><circle cx="905" cy="270" r="100" fill="#060918"/>'
  seed=7
  for _ in $(seq 90); do
    seed=$(( (seed * 1103515245 + 12345) % 2147483648 ))
    x=$(( seed % 1200 )); seed=$(( (seed * 1103515245 + 12345) % 2147483648 ))
    y=$(( seed % 800 )); r=$(( seed % 3 + 1 ))
    echo "<circle cx=\"$x\" cy=\"$y\" r=\"$r\" fill=\"#fdf6d8\"/>"
  done
  echo '<path d="M0 900 C 300 760, 600 820, 900 880 S 1100 860, 1200 840 L 1200 1200 L 0 1200 Z" fill="#0b1a33"/>'
  echo '</svg>'
} > "$work/dark.svg"

# A pale morning: white sky, a faint sun, light sand and a soft blue sea.
cat > "$work/bright.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="1200">
  <defs>
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#fbfcff"/><stop offset="1" stop-color="#e4eef8"/>
    </linearGradient>
  </defs>
  <rect width="1200" height="1200" fill="url(#sky)"/>
  <circle cx="330" cy="330" r="150" fill="#fff3c4"/>
  <path d="M0 700 C 300 660, 800 720, 1200 680 L 1200 880 L 0 880 Z" fill="#b9d6ea"/>
  <path d="M0 860 C 400 820, 800 900, 1200 850 L 1200 1200 L 0 1200 Z" fill="#f1e4c6"/>
  <ellipse cx="860" cy="1010" rx="120" ry="30" fill="#e2cfa6"/>
</svg>
SVG

vips flatten "$work/dark.svg" "$work/dark.png"
vips flatten "$work/bright.svg" "$work/bright.png" --background "255 255 255"
cp /usr/share/backgrounds/mate/nature/Garden.jpg "$work/busy.jpg"

rows=()
for picture in dark.png bright.png busy.jpg; do
  vips thumbnail "$work/$picture" "$work/${picture%.*}-background.png" $tile --crop centre
done
rows+=("$work/dark-background.png" "$work/bright-background.png" "$work/busy-background.png")
for tag in default fitted; do
  flags=()
  [ $tag = fitted ] && flags=(--fit-free-bits)
  for picture in dark.png bright.png busy.jpg; do
    "$build/bench/make_picture" "${flags[@]}" "https://example.com/menu?table=12&lang=en" \
      "$work/$picture" "$work/${picture%.*}-$tag.png" >&2
    vips thumbnail "$work/${picture%.*}-$tag.png" "$work/${picture%.*}-$tag-tile.png" $tile
    rows+=("$work/${picture%.*}-$tag-tile.png")
  done
done
vips arrayjoin "${rows[*]}" "$here/samples.png" --across 3 --shim 8 --background "255 255 255"
echo "$here/samples.png"
