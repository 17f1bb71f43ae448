#!/usr/bin/env bash
# The patch on a 64-bit prefix, as every Proton prefix is, under a Japanese and a
# non-Japanese locale. The demo game is installed in a WoW64 prefix (WINEARCH=win64, laid
# out as Steam lays one out: compatdata/APPID/pfx) by a 32-bit program, Wine's 32-bit
# reg.exe, so that its key lands where a 32-bit installer's does (Software\Wow6432Node).
# The real 32-bit patcher run in that prefix must find the game and apply; `erisa patch
# apply --prefix` applies the same patcher to a copy of the game, and the trees must be
# identical (names, sizes, bytes). `erisa patch find` on the same home must show the prefix.
# Headless (null graphics driver); the template prefix is made once and copied.
# Usage: tests/e2e/patch_apply_win64_test.sh   (E2E_JOBS: build jobs, 8 by default;
#        E2E_LOCALES="ja c" picks the locales)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$root/build/e2e-win64
jobs=${E2E_JOBS:-8}
mkdir -p "$work"
say() { echo "e2e win64: $*"; }
fail() { say "FAIL: $*"; exit 1; }

# --- The programs and the patcher ------------------------------------------------------------
# shellcheck source=tests/e2e/common.sh
source "$root/tests/e2e/common.sh"
e2e_build_programs
payload=$root/resources/demo/payload
patcher=$work/patch-1.01.exe
"$erisa" patch build --stub "$stub" --from "$payload" -o "$patcher" >/dev/null

# --- The template: a 64-bit prefix, started once so that later starts are quick ---------------
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset LC_ALL DISPLAY WINEPREFIX STEAM_COMPAT_DATA_PATH XDG_DATA_HOME
template=$work/prefix-template
if [ ! -f "$template/.ready" ]; then
  e2e_template_prefix "$template"
  grep -qx '#arch=win64' "$template/system.reg" || fail "the template prefix is not a 64-bit one"
  [ -f "$template/drive_c/windows/syswow64/reg.exe" ] || fail "the prefix has no 32-bit reg.exe"
  touch "$template/.ready"
fi

key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ポルカミナ'
# Wine's own 32-bit reg.exe: a 32-bit program, whose HKLM\SOFTWARE is the 32-bit view.
reg32() { wine 'C:\windows\syswow64\reg.exe' "$@" </dev/null >/dev/null 2>&1; }
set_location() { reg32 add "$key" /v InstallLocation /d "$1" /f; }
# Wine saves the registry to system.reg when its server ends; the native tool reads the file.
save_registry() { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }
winpath() { echo "Z:${1//\//\\}"; }
# shellcheck source=tests/e2e/drive.sh
source "$root/tests/e2e/drive.sh"
listing() { python3 "$root/tests/e2e/checks.py" tree "$1"; }

# The demo game as its installer left it, with the player's own files beside it.
install_game() {
  rm -rf "$1"
  mkdir -p "$1/data" "$1/save"
  printf '[config]\r\nvolume=7\r\nwindow=1\r\n' >"$1/config.ini"
  printf 'cleared: 1, 2\r\n' >"$1/save/clear.dat"
  printf '[scene 3]\r\nミナ「おかえりなさい」\r\n' >"$1/data/台詞.txt"
  head -c 9000 /dev/zero | tr '\0' 'x' >"$1/data/script.noa"
}

run_locale() {  # run_locale TAG LANG
  local tag=$1
  export LANG=$2
  say "$tag (LANG=$LANG)"
  local home=$work/home-$tag
  local compat=$home/.local/share/Steam/steamapps/compatdata/4000
  rm -rf "$home"
  mkdir -p "$compat"
  cp -a "$template" "$compat/pfx"
  export WINEPREFIX=$compat/pfx
  trap 'wineserver -k 2>/dev/null || true' EXIT
  wineserver -p
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true

  local games=$WINEPREFIX/drive_c/ゲーム
  local wine_game=$games/ポルカミナ native_game=$games/ポルカミナ-native expected=$work/expected-$tag
  install_game "$wine_game"
  install_game "$native_game"
  install_game "$expected"
  cp -a "$payload/." "$expected/"
  listing "$expected" >"$work/expected-$tag.txt"
  listing "$native_game" >"$work/installed-$tag.txt"

  # The installer's registry write, and where Wine saved it.
  set_location 'C:\ゲーム\ポルカミナ'
  save_registry
  grep -qx '#arch=win64' "$WINEPREFIX/system.reg" || fail "$tag: the prefix is not a 64-bit one"
  grep -q -F '[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\\x30dd\x30eb\x30ab\x30df\x30ca]' \
    "$WINEPREFIX/system.reg" || fail "$tag: the 32-bit program's key is not under Wow6432Node"
  if grep -q -F '[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\\x30dd' "$WINEPREFIX/system.reg"; then
    fail "$tag: the key is in the 64-bit view as well, so the test would not tell the views apart"
  fi
  say "ok    $tag: installed by a 32-bit program, key under Wow6432Node"

  # --- Under Wine: the real 32-bit patcher ------------------------------------------------------
  wineserver -p
  e2e_drive "$driver" "$work/driver-$tag.log" "$(winpath "$patcher")" -- 'dialog=ポルカミナパッチ' \
    'press=1' 'box=パッチを適用しました。' 'press=1' 'exit=0' ||
    { cat "$work/driver-$tag.log"; fail "$tag: the patcher did not find the game or did not apply"; }
  listing "$wine_game" >"$work/wine-$tag.txt"
  diff -u "$work/expected-$tag.txt" "$work/wine-$tag.txt" || fail "$tag: the patcher under Wine left another tree"
  say "ok    $tag: the 32-bit patcher under Wine found the game and applied"

  # --- Natively, through the prefix's registry, on the copy ------------------------------------
  set_location 'C:\ゲーム\ポルカミナ-native'
  save_registry
  HOME=$home "$erisa" patch find "$patcher" >"$work/find-$tag.txt" ||
    { cat "$work/find-$tag.txt"; fail "$tag: erisa patch find did not see the game"; }
  # WINEPREFIX names the same prefix: it is listed once, as the Steam app's.
  grep -q -x -F "Steam app 4000 (WINEPREFIX): $compat" "$work/find-$tag.txt" &&
    grep -q -x -F "The game is installed in 1 of the 1 prefix looked at." "$work/find-$tag.txt" &&
    grep -q -F "  the game: C:\\ゲーム\\ポルカミナ-native\\  ($native_game/)" "$work/find-$tag.txt" &&
    grep -q -F -- "--steam-appid 4000" "$work/find-$tag.txt" ||
    { cat "$work/find-$tag.txt"; fail "$tag: erisa patch find does not list the prefix"; }
  say "ok    $tag: erisa patch find lists the 64-bit prefix"

  HOME=$home "$erisa" patch apply "$patcher" --steam-appid 4000 --dry-run >"$work/dry-$tag.txt" 2>&1 ||
    { cat "$work/dry-$tag.txt"; fail "$tag: the dry run by app id failed"; }
  listing "$native_game" | diff -u "$work/installed-$tag.txt" - || fail "$tag: the dry run wrote something"

  "$erisa" patch apply "$patcher" --prefix "$compat" >"$work/apply-$tag.txt" 2>&1 ||
    { cat "$work/apply-$tag.txt"; fail "$tag: erisa patch apply --prefix failed"; }
  listing "$native_game" >"$work/native-$tag.txt"
  diff -u "$work/wine-$tag.txt" "$work/native-$tag.txt" || fail "$tag: erisa patch apply and the patcher under Wine differ"
  say "ok    $tag: erisa patch apply --prefix gives the tree the patcher gives"

  wineserver -k 2>/dev/null || true
  trap - EXIT
  rm -rf "$home"
}

start=$(date +%s)
for tag in ${E2E_LOCALES:-ja c}; do
  case $tag in
    ja) run_locale ja ja_JP.UTF-8 ;;
    c) run_locale c C.UTF-8 ;;
    *) fail "unknown locale tag $tag" ;;
  esac
done
say "passed in $(( $(date +%s) - start )) s"
