#!/usr/bin/env bash
# The installer as a user runs it, under Wine, in a fresh prefix: qrpicture-VERSION-setup.exe
# installs silently (/S) for the current user, then for all users (/S /AllUsers), each time
# into a PATH that held other entries before, and uninstalls silently with the command that
# Add/Remove Programs runs (QuietUninstallString).
#   installer_wine.sh SETUP DIST VERSION ZXING_READ
# After each install: the folder holds DIST and uninstall.exe; the registration of the scope
# installed for, and only that, names the version and the folder; that scope's PATH holds what
# it held and the folder, appended, and the other PATH is as it was; a new console finds
# qrpicture.exe through PATH, and runs it by name, end to end, with its dialog driven as in
# e2e_wine.sh (wine_e2e.sh). After each uninstall: the folder and the registration are gone
# and both PATHs are as they were before the install, to the byte and of the same type.
#
# A third install for the current user, into a PATH of over 2048 characters, checks that a PATH
# longer than the 1024 characters of an NSIS string is edited whole. Wine cuts each variable
# that it reads from the registry into a new process's environment at 1024 characters, so the
# program is not looked for through that PATH.
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: $0 SETUP DIST VERSION ZXING_READ" >&2; exit 2; }
setup=$(realpath -e "$1") ||
  { echo "FAIL: $1 is missing; run scripts/build-windows.sh" >&2; exit 1; }
dist=$(cd "$2" && pwd) || exit 2
version=$3
zxing_read=$(realpath -e "$4") || exit 2
source "$(dirname "$0")/wine_e2e.sh"

readonly uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\qrpicture'
readonly machine_environment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
readonly user_environment='HKCU\Environment'

# reg_value KEY NAME: "TYPE DATA" of the value NAME of KEY, or nothing when there is none.
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -nE 's/^    [^ ]+    (REG_[A-Z_]+)    (.*)$/\1 \2/p'
}

# reg_set KEY NAME "TYPE DATA", or "" to delete the value.
reg_set() {
  if [ -z "$3" ]; then
    wine reg delete "$1" /v "$2" /f >/dev/null 2>&1 || true
  else
    wine reg add "$1" /v "$2" /t "${3%% *}" /d "${3#* }" /f >/dev/null
  fi
}

# What adding FOLDER makes of a PATH value "TYPE DATA": FOLDER after a separator, or with one
# after it where the value ends in one; a new value is REG_EXPAND_SZ.
with_folder() {
  local value=$1 folder=$2
  case "$value" in
    '') echo "REG_EXPAND_SZ $folder" ;;
    *';') echo "$value$folder;" ;;
    *) echo "$value;$folder" ;;
  esac
}

# install_cycle NAME SWITCHES SCOPE FOLDER USER_PATH MACHINE_PATH RUN: sets both PATHs, installs
# with SWITCHES for SCOPE (HKCU or HKLM), which must install into the Windows folder FOLDER,
# checks the install, runs the program by name when RUN is "run", uninstalls, and checks that
# nothing is left.
install_cycle() {
  case_name=$1
  local switches=$2 scope=$3 folder=$4 user_path=$5 machine_path=$6 run=$7
  local other=HKCU installed
  [ "$scope" = HKCU ] && other=HKLM
  installed=$(winepath -u "$folder")
  installed=${installed%/}
  reg_set "$user_environment" PATH "$user_path"
  reg_set "$machine_environment" PATH "$machine_path"

  local status=0
  # shellcheck disable=SC2086
  wine "$setup" /S $switches >"$tmp/setup.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "the installer ended with status $status: $(cat "$tmp/setup.log")"

  [ -f "$installed/uninstall.exe" ] || fail "$folder holds no uninstall.exe"
  diff -r -x uninstall.exe "$dist" "$installed" >"$tmp/diff" ||
    fail "$folder does not hold what $dist does: $(cat "$tmp/diff")"

  local name expected
  for name in DisplayName DisplayVersion InstallLocation UninstallString QuietUninstallString; do
    case "$name" in
      DisplayName) expected=qrpicture ;;
      DisplayVersion) expected=$version ;;
      InstallLocation) expected=$folder ;;
      UninstallString) expected="\"$folder\\uninstall.exe\"" ;;
      QuietUninstallString) expected="\"$folder\\uninstall.exe\" /S" ;;
    esac
    [ "$(reg_value "$scope\\$uninstall_key" "$name")" = "REG_SZ $expected" ] ||
      fail "$scope\\$uninstall_key\\$name is '$(reg_value "$scope\\$uninstall_key" "$name")'," \
           "not '$expected'"
  done
  [ -z "$(reg_value "$other\\$uninstall_key" InstallLocation)" ] ||
    fail "qrpicture is registered in $other too"

  local user_expected=$user_path machine_expected=$machine_path
  if [ "$scope" = HKCU ]; then
    user_expected=$(with_folder "$user_path" "$folder")
  else
    machine_expected=$(with_folder "$machine_path" "$folder")
  fi
  [ "$(reg_value "$user_environment" PATH)" = "$user_expected" ] ||
    fail "the user's PATH is '$(reg_value "$user_environment" PATH)', not '$user_expected'"
  [ "$(reg_value "$machine_environment" PATH)" = "$machine_expected" ] ||
    fail "the machine's PATH is '$(reg_value "$machine_environment" PATH)'," \
         "not '$machine_expected'"

  if [ "$run" = run ]; then
    local found
    found=$(wine cmd /c 'for %i in (qrpicture.exe) do @echo %~$PATH:i' | tr -d '\r')
    [ "$found" = "$folder\\qrpicture.exe" ] ||
      fail "a new console finds qrpicture.exe at '$found', not in $folder"
    program=(wine cmd /c qrpicture)
    run_case "$case_name" "$tmp/图片/猫.jpg" "installed $case_name https://example.com/" \
      qrcode猫.png
  fi

  # As Add/Remove Programs runs it. The uninstaller copies itself out of the folder and goes on
  # from there; it is done when Wine has no program left running.
  local quiet uninstaller
  quiet=$(reg_value "$scope\\$uninstall_key" QuietUninstallString)
  quiet=${quiet#REG_SZ }
  uninstaller=${quiet#\"}
  uninstaller=${uninstaller%%\"*}
  status=0
  # shellcheck disable=SC2086
  wine "$uninstaller" ${quiet#\"$uninstaller\"} >"$tmp/uninstall.log" 2>&1 || status=$?
  wineserver -w
  [ "$status" -eq 0 ] ||
    fail "the uninstaller ended with status $status: $(cat "$tmp/uninstall.log")"

  [ ! -e "$installed" ] || fail "$folder is still there: $(cd "$installed" && find . | head)"
  ! wine reg query "$scope\\$uninstall_key" >/dev/null 2>&1 ||
    fail "$scope\\$uninstall_key is still there"
  [ "$(reg_value "$user_environment" PATH)" = "$user_path" ] ||
    fail "the user's PATH is '$(reg_value "$user_environment" PATH)' after the uninstall," \
         "not '$user_path' as before"
  [ "$(reg_value "$machine_environment" PATH)" = "$machine_path" ] ||
    fail "the machine's PATH is '$(reg_value "$machine_environment" PATH)' after the" \
         "uninstall, not '$machine_path' as before"
  echo "PASS [$case_name]: installed into $folder and removed again"
}

e2e_start
make_picture "$tmp/图片/猫.jpg" .jpg
local_app_data=$(wine cmd /c echo '%LOCALAPPDATA%' | tr -d '\r')
machine_path=$(reg_value "$machine_environment" PATH)
[ -n "$machine_path" ] || fail "the fresh prefix has no PATH in $machine_environment"

# Entries that contain the folder's name or lie inside it stay, and so do unexpanded variables.
user_folder="$local_app_data\\Programs\\qrpicture"
install_cycle current_user '' HKCU "$user_folder" '' \
  "$machine_path;C:\\Program Files\\qrpicture\\bin;C:\\Program Files\\qrpicture-old" run
install_cycle all_users /AllUsers HKLM 'C:\Program Files\qrpicture' \
  "REG_SZ %USERPROFILE%\\bin;$user_folder\\bin" \
  "$machine_path;C:\\Program Files\\qrpicture\\bin;C:\\PROGRAM FILES\\qrpicture-old;" run

# Wine's cmd finds nothing through a PATH with an empty entry, which only this PATH holds.
long="REG_SZ %USERPROFILE%\\bin;;$user_folder-old"
for i in $(seq 100); do long+=";C:\\Tools\\tool $i\\bin"; done
[ "${#long}" -gt 2048 ] || fail "the long PATH is only ${#long} characters"
install_cycle long_path '' HKCU "$user_folder" "$long" "$machine_path" no

echo "PASS: $(basename "$setup") installed, ran and uninstalled under $(wine --version)"
