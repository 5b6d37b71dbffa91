# The end-to-end runs of the Windows program under Wine, shared by e2e_wine.sh and
# installer_wine.sh, which source this file: a fresh Wine prefix in a folder of its own, Wine's
# open-file dialog on a private Xvfb driven with xdotool, and run_case, which starts the
# program (as the array $program says) in a working folder with Chinese and a space in its name,
# with the text on standard input, and checks what it did.
#
# Windows opens a .png with its image viewer; a fresh Wine prefix has no program for .png at all
# (ShellExecuteExW gives SE_ERR_NOASSOC). e2e_start gives .png files Wine's winebrowser, which
# hands a file:// URL of the Linux path to xdg-open; a recording stand-in for xdg-open comes
# first on PATH, as in tests/e2e/e2e.sh. No other file type has a program, so a picture saved
# without an extension is seen to open only if it is opened as the PNG it holds.

for tool in wine wineserver Xvfb xdotool vips timeout; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

readonly dialog_title='选择图片文件'
wine_e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

tmp=$(mktemp -d /tmp/qrpicture-e2e-wine.XXXXXX)
xvfb_pid= work= case_name=
export WINEPREFIX=$tmp/prefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe='
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  {
    echo "FAIL [$case_name]: $*"
    for stream in stdout stderr; do
      [ -f "$tmp/$stream" ] && { echo "---- program $stream:"; sed 's/.*/|&|/' "$tmp/$stream"; }
    done
    [ -d "$work" ] && { echo "---- working folder:"; ls -la "$work"; }
  } >&2
  exit 1
}

# Windows paths of Linux paths: Wine's drive Z: is /.
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }
# A file:// URL with its %XX escapes undone.
url_path() { local path=${1#file://}; printf '%b' "${path//%/\\x}"; }

# A noisy 320 x 240 picture at PATH, written in the format of the extension $2 (such as .jpg),
# in the colour space of the profile $3 (such as p3), or untagged.
make_picture() {
  local path=$1 format=$2 profile=${3:-}
  mkdir -p "$(dirname "$path")"
  vips gaussnoise "$tmp/r.v" 320 240 --mean 40 --sigma 25 &&
    vips gaussnoise "$tmp/g.v" 320 240 --mean 190 --sigma 25 &&
    vips bandjoin "$tmp/r.v $tmp/g.v $tmp/r.v" "$tmp/rgb.v" &&
    vips cast "$tmp/rgb.v" "$tmp/picture.v" uchar || fail "cannot make the picture $path"
  if [ -n "$profile" ]; then
    vips icc_transform "$tmp/picture.v" "$tmp/picture$format" "$profile" --input-profile srgb
  else
    vips copy "$tmp/picture.v" "$tmp/picture$format"
  fi && mv "$tmp/picture$format" "$path" || fail "cannot make the picture $path"
}

# ---- the viewer's stand-in, Wine, the display ----

calls=$tmp/viewer-calls

# e2e_start: makes the viewer's stand-in, the Wine prefix with .png opened by winebrowser, and
# the display.
e2e_start() {
  mkdir -p "$tmp/bin" "$calls"
  cat >"$tmp/bin/xdg-open" <<EOF
#!/bin/bash
record=\$(mktemp "$calls/call.XXXXXX.part")
printf '%s\0' "\$@" >"\$record"
mv "\$record" "\${record%.part}"
EOF
  chmod +x "$tmp/bin/xdg-open"

  bash "$wine_e2e_dir/wine_prefix.sh" "$WINEPREFIX"
  wine reg add 'HKCR\.png' /ve /d pngfile /f >/dev/null
  wine reg add 'HKCR\pngfile\shell\open\command' /ve /f \
    /d '"C:\windows\system32\winebrowser.exe" "%1"' >/dev/null

  local display_fd
  exec {display_fd}>"$tmp/display"
  Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec {display_fd}>&-
  for _ in $(seq 200); do
    grep -q '^[0-9][0-9]*$' "$tmp/display" 2>/dev/null && break
    sleep 0.05
  done
  grep -q '^[0-9][0-9]*$' "$tmp/display" ||
    fail "Xvfb did not start: $(tail -n 1 "$tmp/xvfb.log")"
  export DISPLAY=:$(cat "$tmp/display")
}

# ---- one run ----

# Types TEXT into the dialog. xdotool types a character that the keymap lacks by binding it to a
# spare key, pressing it and unbinding it when the delay is over; Wine drops a key that it reads
# only after that. Such characters get 400 ms each, so that a busy machine still leaves Wine the
# time to read them; the rest 100 ms, less than which Wine drops some of them too.
type_text() {
  local text=$1 LC_ALL=C.UTF-8 i c run=
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    if [[ $c == [[:ascii:]] ]]; then
      run+=$c
      continue
    fi
    [ -n "$run" ] && xdotool type --delay 100 -- "$run"
    run=
    xdotool type --delay 400 -- "$c"
  done
  [ -n "$run" ] && xdotool type --delay 100 -- "$run"
  return 0
}

# run_case NAME PICTURE TEXT SAVE_NAME [STDERR]: one run of "${program[@]}" in a fresh working
# folder. PICTURE is the Linux path typed into the dialog, or "<cancel>" to close it with
# Escape. STDERR is what the program must say there, a line with a line end; by default
# nothing. Checks the byte-exact transcript on the redirected stdout, the exit status and
# stderr, the one file in the working folder, its text (read by $zxing_read), and that the
# viewer was asked to open the path printed.
run_case() {
  case_name=$1
  local picture=$2 text=$3 save_name=$4 expected_stderr=${5:-}
  work="$tmp/工作 dir/$case_name"
  mkdir -p "$work"
  rm -f "$calls"/* "$tmp/stdout" "$tmp/stderr"
  printf '%s\n' "$text" >"$tmp/stdin"

  (
    cd "$work"
    export PATH="$tmp/bin:$PATH"
    exec timeout -k 5 120 "${program[@]}" <"$tmp/stdin" >"$tmp/stdout" 2>"$tmp/stderr"
  ) &
  local program_pid=$!

  # Under Wine the dialog is a window of its own titled as asked, Chinese or not. With no window
  # manager nothing has the X focus; the dialog's file name box has the Windows focus already.
  # xdotool's search walks the window tree and fails with BadWindow when Wine destroys a window
  # during the walk, as it does while it starts; such a search is tried again.
  local dialog=
  for _ in $(seq 600); do
    dialog=$(xdotool search --onlyvisible --name "^$dialog_title\$" 2>/dev/null | head -n 1) ||
      true
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || fail "no window titled $dialog_title appeared"
  xdotool windowfocus --sync "$dialog"
  sleep 0.5
  if [ "$picture" = '<cancel>' ]; then
    xdotool key Escape
  else
    type_text "$(windows_path "$picture")"
    xdotool key Return
  fi

  local status=0
  wait "$program_pid" || status=$?
  [ "$status" -ne 124 ] && [ "$status" -ne 137 ] || fail "the program was still running after 120 s"

  # Tk gives the chosen path with forward slashes; the working folder is joined with a
  # backslash.
  local chosen=
  [ "$picture" = '<cancel>' ] || chosen=$(windows_path "$picture")
  local save_path
  save_path="$(windows_path "$work")\\$save_name"
  {
    printf '请选择背景图片：\n'
    printf '%s \n\n' "${chosen//\\//}"
    printf '请输入需要转换的文字或网址(网址需要在前面添加 https://):'
    printf '正在转换......\n'
    printf '转换完成，保存路径：%s\n' "$save_path"
  } >"$tmp/expected"
  if ! cmp -s "$tmp/expected" "$tmp/stdout"; then
    echo "---- expected stdout:" >&2
    sed 's/.*/|&|/' "$tmp/expected" >&2
    fail "stdout differs"
  fi
  [ "$status" -eq 0 ] || fail "exit status $status"
  [ "$(cat "$tmp/stderr"; echo .)" = "$expected_stderr." ] ||
    fail "stderr is not${expected_stderr:+ $expected_stderr}${expected_stderr:- empty}"

  [ "$(ls -A "$work")" = "$save_name" ] || fail "the working folder should hold only $save_name"
  local saved="$work/$save_name"
  [ "$(head -c 8 "$saved" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "the picture is no PNG"
  local decoded
  decoded=$("$zxing_read" "$saved") || fail "zxing_read finds no QR Code in the picture"
  [ "$decoded" = "$text" ] || fail "the picture reads '$decoded', not '$text'"

  # winebrowser outlives the program; give it time to call xdg-open.
  for _ in $(seq 200); do
    [ -n "$(ls "$calls")" ] && [ -z "$(ls "$calls" | grep '\.part$')" ] && break
    sleep 0.1
  done
  local records=("$calls"/*) opened
  [ -e "${records[0]}" ] || fail "the viewer was not started"
  [ "${#records[@]}" -eq 1 ] || fail "the viewer was started ${#records[@]} times"
  mapfile -d '' -t opened <"${records[0]}"
  [ "${#opened[@]}" -eq 1 ] && [[ ${opened[0]} == file://* ]] ||
    fail "xdg-open got: $(printf '[%s] ' "${opened[@]}")"
  [ "$(url_path "${opened[0]}")" = "$saved" ] ||
    fail "the viewer was asked to open ${opened[0]}, not $save_path"
  echo "PASS [$case_name]"
}
