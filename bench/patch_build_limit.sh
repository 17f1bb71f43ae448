#!/usr/bin/env bash
# The largest patcher that starts and applies under Wine. For each size, a patcher whose raw
# archive holds one file of about that size is built (streamed, past patch build's own
# limit) and run headless through the e2e driver on a game folder: "starts" when its dialog
# shows, "applies" when it reports success and the file came out byte for byte. The PE
# format caps an image at 4 GiB. Writes about three times each size to disk, one size at a
# time; not part of CI.
#   bench/patch_build_limit.sh [SIZE_MIB...]   (default 1024 1536 2048 2560 3072 3584 4000)
# Scratch in $ESL_BENCH_DIR (default build/bench), removed afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1024 1536 2048 2560 3072 3584 4000)

cmake --preset native >/dev/null
cmake --build --preset native -j8 --target erisa oversize_patcher >/dev/null
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j8 --target patch e2e_driver >/dev/null
erisa=$root/build/native/tools/erisa/erisa
probe=$root/build/native/bench/oversize_patcher
stub=$root/build/win32/app/patch.exe
driver=$root/build/win32/tests/e2e/e2e_driver.exe
large_aware=$(i686-w64-mingw32-objdump -p "$stub" | grep -c "large address aware" || true)

work=${ESL_BENCH_DIR:-$root/build/bench}/patch_limit
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

. "$root/bench/wine_prefix.sh"
game=$work/game
key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ポルカミナ'
wine reg add "$key" /v InstallLocation /d "Z:${game//\//\\}" /f </dev/null >/dev/null 2>&1

echo "stub: $stub (large-address-aware: $([ "$large_aware" -gt 0 ] && echo yes || echo no))"
echo "                            build   large-address-aware     without the flag"
printf '%-10s %-14s %6s   %-8s %-8s %4s   %-8s %-8s %4s\n' "size MiB" "patcher bytes" "s" starts applies s starts applies s
for mib in "${sizes[@]}"; do
  payload=$work/payload
  rm -rf "$payload" "$game" "$work"/*.noa "$work"/*.exe
  mkdir -p "$payload" "$game"
  # Random bytes throughout, so that a wrong copy shows; most of the size is one file.
  head -c $((mib * 1048576 - 1048576)) /dev/urandom >"$payload/big.bin"
  head -c 4099 /dev/urandom >"$payload/small.bin"
  t0=$(date +%s.%N)
  "$erisa" create --mtime 2024-01-01 "$work/a.noa" "$payload/" >/dev/null
  "$probe" "$stub" "$work/a.noa" "$work/patch.exe"
  rm -f "$work/a.noa"
  t1=$(date +%s.%N)
  bytes=$(stat -c %s "$work/patch.exe")
  # try PATCHER: "starts applies seconds" of one run on a fresh game folder
  try() {
    local log=$work/driver.log starts=no applies=no t0 t1
    rm -rf "$game"
    mkdir -p "$game"
    t0=$(date +%s.%N)
    E2E_TIMEOUT_MS=600000 wine "$driver" "Z:${1//\//\\}" -- \
      'dialog=ポルカミナパッチ' 'key=enter' 'box=*' >"$log" 2>&1 || true
    grep -q "^driver: key=enter" "$log" && starts=yes  # printed once the dialog was found
    if grep -q "box text: パッチを適用しました。" "$log" && cmp -s "$payload/big.bin" "$game/big.bin" &&
       cmp -s "$payload/small.bin" "$game/small.bin"; then
      applies=yes
    fi
    # The driver leaves the program at its last box; end it.
    wine taskkill /f /im patch.exe </dev/null >/dev/null 2>&1 || true
    t1=$(date +%s.%N)
    printf '%-8s %-8s %4.0f' "$starts" "$applies" "$(echo "$t1 - $t0" | bc)"
  }
  laa=$(try "$work/patch.exe")
  # The same file without the large-address-aware flag (COFF characteristics 0x0020).
  python3 - "$work/patch.exe" <<'EOF2'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    f.seek(60); pe = struct.unpack('<I', f.read(4))[0]
    f.seek(pe + 22); c = struct.unpack('<H', f.read(2))[0]
    f.seek(pe + 22); f.write(struct.pack('<H', c & ~0x20))
EOF2
  plain=$(try "$work/patch.exe")
  printf '%-10s %-14s %6.0f   %s   %s\n' "$mib" "$bytes" "$(echo "$t1 - $t0" | bc)" "$laa" "$plain"
done
wineserver -k || true
