#!/usr/bin/env bash
# Makes docs/sample.png, the picture the README shows: a QR Code for a web address over a
# sunset drawn here, so that the sample carries nobody else's picture.
# Usage: docs/make-sample.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/sunset.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="1200">
  <defs>
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#2b1b5a"/>
      <stop offset="0.45" stop-color="#c8466b"/>
      <stop offset="0.75" stop-color="#f6a04d"/>
      <stop offset="1" stop-color="#ffd98a"/>
    </linearGradient>
    <radialGradient id="sun" cx="0.5" cy="0.5" r="0.5">
      <stop offset="0" stop-color="#fff6d0"/>
      <stop offset="1" stop-color="#ffc447"/>
    </radialGradient>
  </defs>
  <rect width="1200" height="1200" fill="url(#sky)"/>
  <circle cx="760" cy="640" r="190" fill="url(#sun)"/>
  <path d="M0 820 C 220 700, 420 760, 600 820 S 980 700, 1200 780 L 1200 1200 L 0 1200 Z"
        fill="#3d2c5c"/>
  <path d="M0 960 C 260 860, 520 900, 760 980 S 1060 900, 1200 940 L 1200 1200 L 0 1200 Z"
        fill="#1e1836"/>
  <path d="M0 1080 C 300 1030, 700 1060, 1200 1020 L 1200 1200 L 0 1200 Z" fill="#0f0c1d"/>
</svg>
SVG
vips copy "$work/sunset.svg" "$work/sunset.png"
"$build/bench/make_picture" "https://example.com/" "$work/sunset.png" "$work/sample.png"
vips resize "$work/sample.png" "$here/sample.png" 0.5
