#!/usr/bin/env bash
# A patcher built by `erisa patch build` from a folder is run under Wine on a game installed
# in a prefix laid out as Proton lays one out (compatdata/pfx), and the same patcher is
# applied natively by `erisa patch apply` to copies of the same game: through the prefix's
# registry and drives, and by --target. Every tree must come out identical (names, sizes,
# bytes) and equal to the game with the folder's files laid over it. Headless (null
# graphics driver); one template prefix is made once and copied.
# Usage: tests/e2e/patch_apply_test.sh        (E2E_JOBS: build jobs, 8 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$root/build/e2e-apply
jobs=${E2E_JOBS:-8}
mkdir -p "$work"
say() { echo "e2e patch apply: $*"; }
fail() { say "FAIL: $*"; exit 1; }

# --- The programs: the native tool, the Windows patcher stub and the dialog driver --------
# shellcheck source=tests/e2e/common.sh
source "$root/tests/e2e/common.sh"
e2e_build_programs

# --- The patch folder and the patcher -------------------------------------------------------
# A file replacing a longer one, an empty file, files of 65,536 and 65,537 bytes, Japanese
# names, a folder two levels deep.
bytes() { python3 -c "import random, sys; random.seed($2); sys.stdout.buffer.write(random.randbytes($1))"; }
files=$work/patch-files
rm -rf "$files"
mkdir -p "$files/data/deep" "$files/データ"
bytes 5000 1 >"$files/script.noa"
: >"$files/empty.txt"
bytes 65537 2 >"$files/data/block.bin"
bytes 65536 3 >"$files/data/exact.bin"
printf '新しい台詞\r\n' >"$files/data/台詞.txt"
printf 'deep\r\n' >"$files/data/deep/c.txt"
bytes 300000 4 >"$files/データ/画像.dat"
patcher=$work/patch-1.01.exe
"$erisa" patch build --stub "$stub" --from "$files" -o "$patcher" >/dev/null

# --- The prefix -------------------------------------------------------------------------------
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 WINEARCH=win32
unset LC_ALL DISPLAY
template=$work/prefix-template
if [ ! -f "$template/.ready" ]; then
  e2e_template_prefix "$template"
  touch "$template/.ready"
fi
compat=$work/compatdata
rm -rf "$compat"
mkdir -p "$compat"
cp -a "$template" "$compat/pfx"
export WINEPREFIX=$compat/pfx
trap 'wineserver -k 2>/dev/null || true' EXIT
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ポルカミナ'
set_location() { wine reg add "$key" /v InstallLocation /d "$1" /f </dev/null >/dev/null 2>&1; }
# Wine saves the registry to system.reg when its server ends; the native tool reads the file.
save_registry() { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }

# A game as its installer left it, with the player's own files beside the game's.
install_game() {
  rm -rf "$1"
  mkdir -p "$1/data/deep" "$1/データ" "$1/save"
  printf '[config]\r\nvolume=7\r\n' >"$1/config.ini"
  printf 'cleared: 1, 2, 3\r\n' >"$1/save/clear.dat"
  head -c 20000 /dev/zero | tr '\0' 'o' >"$1/script.noa"
  printf 'old\r\n' >"$1/data/台詞.txt"
}
# Names, sizes and bytes of every folder and file; time stamps are those of writing.
listing() {
  (cd "$1" && find . -mindepth 1 \( -type d -printf 'folder %P\n' \) -o \( -type f -printf 'file %P %s\n' \) | LC_ALL=C sort
   cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}

games=$WINEPREFIX/drive_c/ゲーム
wine_game=$games/ポルカミナ        # patched by the patcher under Wine
reg_game=$games/ポルカミナ-native  # by erisa patch apply through the registry
target_game=$work/target-game      # by erisa patch apply --target
for g in "$wine_game" "$reg_game" "$target_game"; do install_game "$g"; done
listing "$wine_game" >"$work/installed.txt"

# What the patch must give: the installed game with the folder's files laid over it.
expected=$work/expected-game
install_game "$expected"
cp -a "$files/." "$expected/"
listing "$expected" >"$work/expected.txt"

# --- Under Wine: the patcher as a player runs it ----------------------------------------------
set_location 'C:\ゲーム\ポルカミナ'
winpath() { echo "Z:${1//\//\\}"; }
# shellcheck source=tests/e2e/drive.sh
source "$root/tests/e2e/drive.sh"
e2e_drive "$driver" "$work/driver.log" "$(winpath "$patcher")" -- 'dialog=ポルカミナパッチ' \
  'press=1' 'box=パッチを適用しました。' 'press=1' 'exit=0' ||
  { cat "$work/driver.log"; fail "the patcher did not apply under Wine"; }
listing "$wine_game" >"$work/wine.txt"
diff -u "$work/expected.txt" "$work/wine.txt" || fail "the patcher under Wine left another tree"
say "ok    patcher under Wine"

# --- Natively, through the prefix's registry and drives ---------------------------------------
set_location 'C:\ゲーム\ポルカミナ-native'
save_registry
"$erisa" patch apply "$patcher" --prefix "$compat/pfx" --dry-run >"$work/dry-run.txt"
listing "$reg_game" | diff -u "$work/installed.txt" - || fail "the dry run wrote something"
grep -q -F "データ/画像.dat  (300,000 bytes)  ->  $reg_game/データ/画像.dat" "$work/dry-run.txt" ||
  { cat "$work/dry-run.txt"; fail "the dry run does not list the patch's files"; }
say "ok    dry run writes nothing"

"$erisa" patch apply "$patcher" --prefix "$compat" >"$work/apply.txt" ||
  { cat "$work/apply.txt"; fail "erisa patch apply through the prefix failed"; }
listing "$reg_game" >"$work/native.txt"
diff -u "$work/wine.txt" "$work/native.txt" || fail "erisa patch apply and the patcher under Wine differ"
say "ok    erisa patch apply --prefix gives the tree the patcher gives"

"$erisa" patch apply "$patcher" --target "$target_game" >/dev/null
listing "$target_game" >"$work/target.txt"
diff -u "$work/wine.txt" "$work/target.txt" || fail "erisa patch apply --target and the patcher under Wine differ"
say "ok    erisa patch apply --target gives the same tree"

# --- Names in another case: the game's files and folders, and InstallLocation ----------------
# The patch says readme.txt and data/script.noa; the game has README.TXT and Data/Script.noa,
# and the registry names C:\GAMES\POLKA for drive_c/Games/Polka. Windows (Wine) replaces
# the existing files under their names; erisa patch apply must end with the same tree.
case_files=$work/case-files
rm -rf "$case_files"; mkdir -p "$case_files/data"
printf 'new readme\r\n' >"$case_files/readme.txt"
bytes 70000 5 >"$case_files/data/script.noa"
printf 'added\r\n' >"$case_files/data/Added.txt"
case_patcher=$work/case.exe
"$erisa" patch build --stub "$stub" --from "$case_files" -o "$case_patcher" >/dev/null
install_case() {
  rm -rf "$1"; mkdir -p "$1/Data"
  printf 'old readme\r\n' >"$1/README.TXT"
  printf 'old script\r\n' >"$1/Data/Script.noa"
  printf '[config]\r\n' >"$1/config.ini"
}
wine_case=$WINEPREFIX/drive_c/Games/Polka
native_case=$WINEPREFIX/drive_c/Games/Polka-native
install_case "$wine_case"; install_case "$native_case"
wineserver -p
set_location 'C:\GAMES\POLKA'
e2e_drive "$driver" "$work/driver-case.log" "$(winpath "$case_patcher")" -- 'dialog=ポルカミナパッチ' \
  'press=1' 'box=パッチを適用しました。' 'press=1' 'exit=0' ||
  { cat "$work/driver-case.log"; fail "the patcher did not apply the case patch under Wine"; }
listing "$wine_case" >"$work/case-wine.txt"
grep -q 'README.TXT' "$work/case-wine.txt" && ! grep -q 'readme.txt' "$work/case-wine.txt" ||
  { cat "$work/case-wine.txt"; fail "the patcher under Wine did not replace README.TXT under its name"; }
set_location 'C:\GAMES\POLKA-NATIVE'
save_registry
"$erisa" patch apply "$case_patcher" --prefix "$compat" >"$work/case-apply.txt" 2>&1 ||
  { cat "$work/case-apply.txt"; fail "erisa patch apply of the case patch failed"; }
listing "$native_case" >"$work/case-native.txt"
diff -u "$work/case-wine.txt" "$work/case-native.txt" || fail "names in another case: the patcher and erisa patch apply differ"
"$erisa" patch check "$case_patcher" --prefix "$compat" >"$work/case-check.txt" ||
  { cat "$work/case-check.txt"; fail "erisa patch check does not find the case patch in"; }
say "ok    names in another case: the patcher under Wine and erisa patch apply give the same tree"

# --- The game uninstalled: its key gone from the registry Wine saved ---------------------------
wine reg delete "$key" /f </dev/null >/dev/null 2>&1
save_registry
rc=0
WINEPREFIX=$compat/pfx "$erisa" patch apply "$patcher" 2>"$work/not-installed.txt" || rc=$?
[ "$rc" = 3 ] || { cat "$work/not-installed.txt"; fail "not installed: exit $rc, not 3"; }
grep -q -F 'ポルカミナはインストールされていません。' "$work/not-installed.txt" || fail "not installed: no message"
say "ok    not installed (exit 3)"
say "passed"
