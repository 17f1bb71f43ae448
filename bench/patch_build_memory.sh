#!/usr/bin/env bash
# Peak memory and time of `erisa patch build --from` on a tree of real files (copied from
# /usr), natively and as the 32-bit erisa.exe under Wine, beside `erisa create` of the same
# tree and `cp` of the archive it makes (the two steps patch build does, by the tools a user
# has); then the patcher is run under Wine, headless, on a game folder and the result
# compared file for file. Not part of CI (it writes about five times the tree).
#   bench/patch_build_memory.sh [SIZE_MIB]     (default 1621: 1.7 GB)
# Scratch in $ESL_BENCH_DIR (default build/bench), removed afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mib=${1:-1621}

cmake --preset native >/dev/null
cmake --build --preset native -j8 --target erisa >/dev/null
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j8 --target erisa patch e2e_driver >/dev/null
erisa=$root/build/native/tools/erisa/erisa
erisa_exe=$root/build/win32/tools/erisa/erisa.exe
stub=$root/build/win32/app/patch.exe
driver=$root/build/win32/tests/e2e/e2e_driver.exe

work=${ESL_BENCH_DIR:-$root/build/bench}/patch_memory
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
winpath() { echo "Z:${1//\//\\}"; }

# Real files, names the archive can hold, until the tree has the size asked for.
tree=$work/tree
python3 - "$tree" "$((mib * 1048576))" <<'EOF'
import os, re, shutil, sys
dest, want = sys.argv[1], int(sys.argv[2])
ok = re.compile(r'^[A-Za-z0-9._+-]+$')
total = 0
for top in ('/usr/lib', '/usr/share', '/usr/bin', '/usr/libexec', '/usr/include'):
    for d, dirs, files in os.walk(top):
        dirs[:] = sorted(x for x in dirs if ok.match(x))
        for f in sorted(files):
            src = os.path.join(d, f)
            if not ok.match(f) or os.path.islink(src) or not os.path.isfile(src): continue
            try:
                rel = os.path.relpath(src, '/usr')
                os.makedirs(os.path.join(dest, os.path.dirname(rel)), exist_ok=True)
                shutil.copyfile(src, os.path.join(dest, rel))
            except OSError:
                continue
            total += os.path.getsize(src)
            if total >= want: sys.exit(0)
EOF
files=$(find "$tree" -type f | wc -l)
tree_bytes=$(du -sb "$tree" | cut -f1)
echo "tree: $files files, $tree_bytes bytes"

run() {  # run LABEL COMMAND...: prints its peak RSS and wall time; the time goes to last_secs
  local label=$1 out=$work/time.txt kib secs
  shift
  /usr/bin/time -f '%M %e' -o "$out" "$@" >/dev/null
  read -r kib secs <"$out"
  printf '%-38s %8.1f MiB %8.1f s\n' "$label" "$(echo "$kib / 1024" | bc -l)" "$secs"
  echo "$secs" >"$work/last_secs"
}

export SOURCE_DATE_EPOCH=1704067200
printf '%-38s %12s %10s\n' "" "peak RSS" "time"
run "erisa create (native)" "$erisa" create "$work/a.noa" "$tree/"
create_s=$(cat "$work/last_secs")
run "cp of the archive" cp "$work/a.noa" "$work/copy.noa"
cp_s=$(cat "$work/last_secs")
rm -f "$work/copy.noa" "$work/a.noa"
run "erisa patch build --from (native)" "$erisa" patch build --stub "$stub" --from "$tree" -o "$work/native.exe"
native_s=$(cat "$work/last_secs")

. "$root/bench/wine_prefix.sh"
run "erisa.exe patch build --from (Wine)" wine "$erisa_exe" patch build --stub "$(winpath "$stub")" \
  --from "$(winpath "$tree")" -o "$(winpath "$work/wine.exe")"
wine_s=$(cat "$work/last_secs")
run "wine cmd /c exit (Wine's own floor)" wine cmd /c exit
echo "patcher: $(stat -c %s "$work/native.exe") bytes; native and Wine builds identical: $(cmp -s "$work/native.exe" "$work/wine.exe" && echo yes || echo NO)"
rm -f "$work/wine.exe"
printf 'patch build / (create + cp): native %.2f, Wine %.2f\n' \
  "$(echo "$native_s / ($create_s + $cp_s)" | bc -l)" "$(echo "$wine_s / ($create_s + $cp_s)" | bc -l)"

# The patcher under Wine: the game has every folder (a patch creates none).
game=$work/game
(cd "$tree" && find . -type d) | (cd "$(dirname "$game")" && mkdir -p game && cd game && xargs mkdir -p)
key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ポルカミナ'
wine reg add "$key" /v InstallLocation /d "$(winpath "$game")" /f </dev/null >/dev/null 2>&1
t0=$(date +%s.%N)
E2E_TIMEOUT_MS=900000 wine "$driver" "$(winpath "$work/native.exe")" -- \
  'dialog=ポルカミナパッチ' 'key=enter' 'box=パッチを適用しました。' 'press=1' 'exit=0' >"$work/driver.log" 2>&1 &&
  applied=yes || applied=no
t1=$(date +%s.%N)
same=$(diff -r "$tree" "$game" >/dev/null && echo yes || echo NO)
printf 'patcher under Wine: applied %s in %.1f s; game folder equals the tree: %s\n' "$applied" \
  "$(echo "$t1 - $t0" | bc)" "$same"
[ "$applied" = yes ] || tail -5 "$work/driver.log"
wineserver -k || true
