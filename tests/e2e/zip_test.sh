#!/usr/bin/env bash
# The Windows ZIP as a patch author uses it: its erisa.exe, under Wine, builds a patcher
# from a folder with the stub beside it (no --stub), and that patcher runs under Wine and
# applies. Headless (null graphics driver).
# Usage: tests/e2e/zip_test.sh ZIP
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
zip=$(realpath "$1")
work=$root/build/e2e-zip
say() { echo "e2e zip: $*"; }
fail() { say "FAIL: $*"; exit 1; }

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "${E2E_JOBS:-8}" --target e2e_driver >/dev/null
driver=$root/build/win32/tests/e2e/e2e_driver.exe

rm -rf "$work/unpacked" "$work/files" "$work/out"
mkdir -p "$work/unpacked" "$work/files/data" "$work/out"
unzip -q "$zip" -d "$work/unpacked"
dir=$(dirname "$(find "$work/unpacked" -name erisa.exe | head -1)")
for f in erisa.exe patch.exe README.txt LICENSE.txt; do [ -f "$dir/$f" ] || fail "the ZIP has no $f"; done
# README.txt is for Notepad: every line ends with CR LF.
[ -s "$dir/README.txt" ] && ! grep -q -v $'\r$' "$dir/README.txt" ||
  fail "README.txt has a line that does not end with CR LF"

printf 'from the zip\r\n' >"$work/files/readme.txt"
python3 -c "import random, sys; random.seed(7); sys.stdout.buffer.write(random.randbytes(70000))" \
  >"$work/files/data/block.bin"

export LANG=C.UTF-8 WINEARCH=win32
unset LC_ALL DISPLAY
# shellcheck source=scripts/wine-env
source "$root/scripts/wine-env"
trap wine_prefix_stop EXIT
wine_prefix_start "$work/prefix"
winpath() { echo "Z:${1//\//\\}"; }
# shellcheck source=tests/e2e/drive.sh
source "$root/tests/e2e/drive.sh"

# --- erisa.exe builds the patcher with its bundled stub ---------------------------------------
patcher=$work/out/patch-1.01.exe
wine "$dir/erisa.exe" patch build --from "$(winpath "$work/files")" -o "$(winpath "$patcher")" \
  >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "erisa.exe patch build"; }
tr -d '\r' <"$work/build.log" | grep -q -i -F "using the stub $(winpath "$dir")\\patch.exe" ||
  { cat "$work/build.log"; fail "erisa.exe did not say it used the bundled stub"; }
wine "$dir/erisa.exe" verify "$(winpath "$patcher")" >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log"; fail "erisa.exe verify"; }
say "ok    erisa.exe patch build --from DIR -o P.exe (the bundled stub)"

# --- The patcher runs and applies -------------------------------------------------------------
game=$WINEPREFIX/drive_c/Game
rm -rf "$game"
mkdir -p "$game/data"
printf 'kept\r\n' >"$game/config.ini"
wine reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ポルカミナ' \
  /v InstallLocation /d 'C:\Game' /f </dev/null >/dev/null 2>&1
e2e_drive "$driver" "$work/driver.log" "$(winpath "$patcher")" -- 'dialog=ポルカミナパッチ' \
  'press=1' 'box=パッチを適用しました。' 'press=1' 'exit=0' ||
  { cat "$work/driver.log"; fail "the patcher did not apply under Wine"; }
cmp "$work/files/readme.txt" "$game/readme.txt" && cmp "$work/files/data/block.bin" "$game/data/block.bin" ||
  fail "the game's files are not the patch's"
[ "$(cat "$game/config.ini")" = "$(printf 'kept\r')" ] || fail "config.ini changed"
say "ok    the patcher under Wine applied (exit 0)"
