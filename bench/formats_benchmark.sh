#!/usr/bin/env bash
# Wall time and peak resident memory of whole generations, each run a process of its own, from
# a 24-megapixel JPEG, a 12-megapixel PNG and a 100-frame animated GIF made here at run time.
# The JPEG runs interleave with vipsthumbnail making a thumbnail of our output's size, as a
# yardstick for decoding and shrinking the same photo.
# Usage: bench/formats_benchmark.sh [BUILD_DIR] [RUNS]   (needs libvips-tools and time)
set -euo pipefail
# colour_field, photo and animation.
source "$(dirname "${BASH_SOURCE[0]}")/inputs.sh"
build=$(cd "${1:-build}" && pwd)
runs=${2:-7}
make_picture=$build/bench/make_picture
text="https://example.com/menu?table=12&lang=en"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "making the inputs in $work" >&2
photo 6000 4000 photo24.jpg
colour_field 4240 2832 6 photo.v && vips pngsave photo.v photo12.png && rm photo.v
animation 100 anim100.gif

# Runs COMMAND... once as a process; appends "WALL_MS PEAK_KIB" to the file FILE.
measure() {
  local file=$1 start end
  shift
  start=$EPOCHREALTIME
  /usr/bin/time -o rss -f %M "$@" >/dev/null 2>err || return 1
  end=$EPOCHREALTIME
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", (e - s) * 1000 }') $(cat rss)" >>"$file"
}

# The median of column COL of FILE, and its range as "MIN-MAX".
median() { cut -d' ' -f"$2" "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
range() { cut -d' ' -f"$2" "$1" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }

printf '%-22s %-13s %-18s %-14s %-20s %-6s %s\n' input output "wall ms (range)" "peak MiB (max)" \
  "vipsthumbnail ms" ratio note
row() {
  local name=$1 input=$2 output=$3 yardstick=$4 side note="" ours thumb=-- ratio=-- frames
  rm -f ours.txt thumbs.txt "$output"
  if ! measure /dev/null "$make_picture" "$text" "$input" "$output"; then
    printf '%-22s %-13s failed: %s\n' "$name" "$output" "$(tail -n 1 err)"
    return
  fi
  side=$(vipsheader -f width "$output")
  for _ in $(seq "$runs"); do
    measure ours.txt "$make_picture" "$text" "$input" "$output" || {
      printf '%-22s %-13s failed: %s\n' "$name" "$output" "$(tail -n 1 err)"
      return
    }
    if [ "$yardstick" = yes ]; then
      measure thumbs.txt vipsthumbnail "$input" -s "$side" -c -o "$work/thumb.png"
    fi
  done
  ours=$(median ours.txt 1)
  if [ "$yardstick" = yes ]; then
    thumb="$(median thumbs.txt 1) ($(range thumbs.txt 1))"
    ratio=$(awk -v a="$ours" -v b="$(median thumbs.txt 1)" 'BEGIN { printf "%.2f", a / b }')
  fi
  frames=$(vipsheader -f n-pages "$output" 2>/dev/null || echo 1)
  note="${side}x$(vipsheader -f height "$output"), $frames frame(s)"
  if [ "${input##*.}" = gif ] && [ "$frames" -lt 100 ]; then
    note="$note: a still, not the input's 100 frames"
  fi
  printf '%-22s %-13s %-18s %-14s %-20s %-6s %s\n' "$name" "$output" \
    "$ours ($(range ours.txt 1))" "$(mib "$(median ours.txt 2)") ($(mib "$(range ours.txt 2 | cut -d- -f2)"))" \
    "$thumb" "$ratio" "$note"
}

row "JPEG 6000x4000" photo24.jpg out-jpeg.png yes
row "PNG 4240x2832" photo12.png out-png.png no
row "GIF 480x480, 100 fr." anim100.gif out-anim.gif no
echo "$runs runs each after one warm-up; medians; peak MiB is the median peak RSS" >&2
