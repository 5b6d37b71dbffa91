#!/usr/bin/env bash
# The speed figures of the README's performance table, in one run: whole generations, each a
# process of its own, against the floor of each still picture, vipsthumbnail reading the same
# picture and writing a PNG of our output's side, the two alternating run by run; animations
# against their own budgets; and the time from exec to the open-file dialog. Every input is
# made here with the vips command, never committed.
# Usage: bench/speed_benchmark.sh [BUILD_DIR] [RUNS]   (needs libvips-tools, time, Xvfb)
set -euo pipefail
# colour_field, photo and animation.
source "$(dirname "${BASH_SOURCE[0]}")/inputs.sh"
build=$(cd "${1:-build}" && pwd)
runs=${2:-9}
make_picture=$build/bench/make_picture
for tool in vips vipsheader vipsthumbnail /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "speed_benchmark.sh: $tool is not installed" >&2; exit 2; }
done
[ -x "$make_picture" ] || { echo "speed_benchmark.sh: no $make_picture; build first" >&2; exit 2; }
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# A text of exactly N bytes: a web address padded with a query.
text_of() {
  local n=$1 t="https://example.com/menu?table=12&lang=en&q="
  while [ ${#t} -lt "$n" ]; do t="${t}abcdefghij0123456789"; done
  printf '%s' "${t:0:n}"
}

echo "making the inputs in $work" >&2
photo 1728 1152 p2.jpg      # 2.0 MP
photo 4240 2832 p12.jpg     # 12.0 MP
photo 6000 4000 p24.jpg     # 24.0 MP
photo 8480 5664 p48.jpg     # 48.0 MP
photo 12240 8160 p100.jpg   # 99.9 MP
animation 100 a100.gif
animation 300 a300.gif
url=$(text_of 60)

# Runs COMMAND... once as a process; appends "WALL_S CPU_S PEAK_KIB" to the file FILE.
measure() {
  local file=$1 start end
  shift
  start=$EPOCHREALTIME
  /usr/bin/time -o usage -f '%U %S %M' "$@" >out.txt 2>err.txt || return 1
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" '{ printf "%.4f %.3f %d\n", e - s, $1 + $2, $3 }' usage >>"$file"
}

median() { cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k * 1024 / 1e6 }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "| input | version | wall s | CPU s | peak MB | floor wall s | floor CPU s | floor MB | ratio | target | holds | load |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"

# row NAME INPUT TEXT MAX_RATIO MAX_MB: a still picture against vipsthumbnail.
row() {
  local name=$1 input=$2 text=$3 max_ratio=$4 max_mb=$5 side version ours floor ratio mbs holds
  local before
  before=$(load)
  rm -f ours.txt floor.txt
  if ! measure /dev/null "$make_picture" "$text" "$input" out.png; then
    echo "| $name | failed: $(tail -n 1 err.txt) | | | | | | | | | | |"
    return
  fi
  version=$(sed -n 's/.*version \([0-9]*\),.*/\1/p' out.txt)
  side=$(vipsheader -f width out.png)
  for _ in $(seq "$runs"); do
    measure ours.txt "$make_picture" "$text" "$input" out.png
    measure floor.txt vipsthumbnail "$input" --size "${side}x${side}" -o "$work/thumb.png"
  done
  ours=$(median ours.txt 1)
  floor=$(median floor.txt 1)
  ratio=$(awk -v a="$ours" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')
  mbs=$(mb "$(median ours.txt 3)")
  holds=$(awk -v r="$ratio" -v m="$mbs" -v R="$max_ratio" -v M="$max_mb" \
    'BEGIN { print (r <= R && m <= M) ? "yes" : "no" }')
  echo "| $name | $version | $(printf %.3f "$ours") | $(median ours.txt 2) | $mbs |" \
    "$(printf %.3f "$floor") | $(median floor.txt 2) | $(mb "$(median floor.txt 3)") | $ratio |" \
    "≤ ${max_ratio}×, ≤ $max_mb MB | $holds | $before |"
}

# anim NAME INPUT MAX_S MAX_MB: an animation against its budget alone.
anim() {
  local name=$1 input=$2 max_s=$3 max_mb=$4 frames wall mbs holds before
  before=$(load)
  rm -f ours.txt
  if ! measure /dev/null "$make_picture" "$url" "$input" out.gif; then
    echo "| $name | failed: $(tail -n 1 err.txt) | | | | | | | | | | |"
    return
  fi
  frames=$(vipsheader -f n-pages out.gif 2>/dev/null || echo 1)
  for _ in $(seq "$runs"); do measure ours.txt "$make_picture" "$url" "$input" out.gif; done
  wall=$(median ours.txt 1)
  mbs=$(mb "$(median ours.txt 3)")
  holds=$(awk -v w="$wall" -v m="$mbs" -v W="$max_s" -v M="$max_mb" \
    'BEGIN { print (w <= W && m <= M) ? "yes" : "no" }')
  [ "$frames" -gt 1 ] || holds="no: a still"
  echo "| $name | $(sed -n 's/.*version \([0-9]*\),.*/\1/p' out.txt) | $(printf %.3f "$wall") |" \
    "$(median ours.txt 2) | $mbs | – | – | – | – | ≤ $max_s s, ≤ $max_mb MB | $holds | $before |"
}

row "JPEG 2 MP, 60-byte URL" p2.jpg "$url" 1.0 64
row "JPEG 12 MP, 60-byte URL" p12.jpg "$url" 1.0 64
row "JPEG 24 MP, 60-byte URL" p24.jpg "$url" 1.0 64
row "JPEG 48 MP, 60-byte URL" p48.jpg "$url" 1.0 64
row "JPEG 100 MP, 60-byte URL" p100.jpg "$url" 1.0 64
row "JPEG 2 MP, 262 bytes" p2.jpg "$(text_of 262)" 1.3 128
row "JPEG 2 MP, 1000 bytes" p2.jpg "$(text_of 1000)" 1.3 128
row "JPEG 2 MP, 1273 bytes" p2.jpg "$(text_of 1273)" 1.3 128
anim "GIF 100 frames of 480²" a100.gif 1 100
anim "GIF 300 frames of 480²" a300.gif 3 300

# Start-up: exec to the open-file dialog mapped on a private X server, in an empty folder.
program=$build/qrpicture
probe=$build/bench/startup_time
if [ -x "$program" ] && [ -x "$probe" ] && command -v Xvfb >/dev/null; then
  display=
  for n in $(seq 150 250); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
  done
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
  mkdir empty
  before=$(load)
  (cd empty && DISPLAY=$display "$probe" 2 "$program" </dev/null >/dev/null)
  (cd empty && DISPLAY=$display "$probe" $((runs * 3)) "$program" </dev/null >../start.txt)
  echo "| start-up: exec to the dialog | – | $(awk '{ printf "%.3f", $1 / 1000 }' <<<"$(median start.txt 1)") |" \
    "– | – | – | – | – | – | ≤ ½ of 0.14–0.24 s | – | $before |"
else
  echo "| start-up: exec to the dialog | not measured: needs $program, $probe and Xvfb | | | | | | | | | | |"
fi
echo >&2 "$runs runs of each still alternating with the floor (${runs}×3 of the start-up) after one warm-up;" \
  "medians; wall and CPU in seconds, peak resident memory in MB (10⁶ bytes); load: 1, 5 and 15 minute load averages before the row"
