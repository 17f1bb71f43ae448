#!/usr/bin/env bash
# The delta coder beside the Debian package's delta tool, on file pairs made from real files:
#   pack    a pack (erisa create) of real files from /usr/lib, re-made with 25 entries changed
#   big     512 MiB of real files end to end, edited in three places
#   sjis    a Shift-JIS script of 200,000 lines, 1 % of them edited
#   binary  a 4 MiB program with 4 KiB of another program's code inserted in its middle
# For each: sizes (the peer at -9 as shipped and with -S none; ours raw, and ours made for the
# archive coder - without short copies inside the new data - once coded by it), time and peak memory of making the delta (ours hashes both files as patch
# build will; the peer's figure is -9 plus sha256sum of both files) and of applying it (ours
# hashes old file and result; the peer's is -d plus sha256sum of both), and ours at -j 4, 8.
# Usage: bench/delta_vs_peer.sh [PAIR...]   (default all; env WORK: the folder to work in,
# which needs about 3 GiB; VCDIFF_FILE, ERISA: the programs)
set -euo pipefail
cd "$(dirname "$0")/.."
ours=${VCDIFF_FILE:-$PWD/build/native/bench/vcdiff_file}
erisa=${ERISA:-$PWD/build/native/tools/erisa/erisa}
for tool in "$ours" "$erisa"; do
  [ -x "$tool" ] || { echo "build $tool first (cmake --build --preset native)" >&2; exit 1; }
done
for tool in xdelta3 sha256sum iconv python3 /usr/bin/time; do
  command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
pairs=${*:-"pack big sjis binary"}
work=$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/delta_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Files of 64 KiB to 8 MiB from a folder, in path order, until the bytes are reached.
take() {  # folder, bytes, destination
  local total=0 s
  while IFS= read -r -d '' f; do
    s=$(stat -c %s "$f")
    [ $(( total + s )) -le "$2" ] || continue
    mkdir -p "$3$(dirname "$f")"
    cp "$f" "$3$f"
    total=$(( total + s ))
    [ $(( $2 - total )) -gt 65536 ] || break
  done < <(find "$1" -type f -size +64k -size -8M -print0 | sort -z)
}

make_pack() {
  take /usr/lib $(( 175 * 1048576 )) "$work/tree"
  "$erisa" create "$1" "$work/tree/" >/dev/null
  # 25 entries changed, spread over the pack: 4 KiB of each overwritten in its middle.
  local i=0 f s
  while IFS= read -r f; do
    s=$(stat -c %s "$f")
    head -c 4096 /dev/urandom | dd of="$f" bs=1 seek=$(( s / 2 )) conv=notrunc status=none
    i=$(( i + 1 ))
  done < <(find "$work/tree" -type f | sort | awk 'NR % 20 == 7' | head -25)
  "$erisa" create "$2" "$work/tree/" >/dev/null
  rm -rf "$work/tree"
}

make_big() {
  local total=0
  : > "$1"
  while IFS= read -r -d '' f; do
    cat "$f" >> "$1"
    total=$(stat -c %s "$1")
    [ "$total" -lt $(( 512 * 1048576 )) ] || break
  done < <(find /usr/lib /usr/share /usr/bin -type f -size +64k -print0 | sort -z)
  truncate -s $(( 512 * 1048576 )) "$1"
  cp "$1" "$2"
  for at in 10 250 480; do
    head -c 65536 /dev/urandom | dd of="$2" bs=1M seek=$at conv=notrunc status=none
  done
}

make_sjis() {
  python3 - "$work/sjis_old.txt" "$work/sjis_new.txt" <<'PY'
import random, sys
random.seed(21)
names = ["アリス", "ベル", "カイ", "ナレーション", "先生", "店主"]
words = ["今日は", "雨が", "降っている", "ようだ", "扉を", "開けて", "みると", "誰も", "いない",
         "部屋に", "手紙が", "残されていた", "「", "」", "、", "。", "…", "なぜ", "ここに"]
lines = []
for i in range(200000):
    if i % 40 == 0:
        lines.append("*scene%05d" % (i // 40))
    else:
        text = "".join(random.choice(words) for _ in range(random.randint(4, 14)))
        lines.append("%s「%s」" % (random.choice(names), text))
old = "\r\n".join(lines) + "\r\n"
for i in random.sample(range(len(lines)), len(lines) // 100):
    lines[i] = lines[i].replace("は", "も", 1) + "（改）"
new = "\r\n".join(lines) + "\r\n"
open(sys.argv[1], "wb").write(old.encode("cp932"))
open(sys.argv[2], "wb").write(new.encode("cp932"))
PY
  mv "$work/sjis_old.txt" "$1"
  mv "$work/sjis_new.txt" "$2"
}

make_binary() {
  local exe other
  exe=$(find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +3900k -size -4300k -exec sh -c \
        'head -c 4 "$1" | grep -q ELF' _ {} \; -print | sort | sed -n 1p)
  other=$(find /usr/bin -type f -size +1M -size -3M | sort | sed -n 1p)
  cp "$exe" "$1"
  local half=$(( $(stat -c %s "$exe") / 2 ))
  { head -c $half "$exe"; dd if="$other" bs=4096 skip=256 count=1 status=none;
    tail -c +$(( half + 1 )) "$exe"; } > "$2"
  echo "binary: $exe with 4 KiB of $other"
}

# time and peak memory of one command: "SECONDS PEAK_KIB"
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null
  cat "$work/time"
}
size() { stat -c %s "$1"; }
seconds() { echo "$1" | cut -d' ' -f1; }
peak_mib() { echo "$1" | awk '{ printf "%.0f", $2 / 1024 }'; }

printf '%-7s %10s %10s %10s %10s %8s %8s | %8s %8s %6s %6s %6s | %8s %8s %6s %6s\n' \
  pair old new peer-9 "peer-S0" ours coded best "best/9" "t-peer" "t-ours" "mib-o" \
  "t-apply" "t-peer" "mib-o" "mib-p" > "$work/table"
for pair in $pairs; do
  old=$work/$pair.old
  new=$work/$pair.new
  "make_$pair" "$old" "$new"
  echo "== $pair   load: $(cut -d' ' -f1-3 /proc/loadavg)"
  cat "$old" "$new" > /dev/null  # both in the page cache for every run
  peer=$(measure xdelta3 -e -9 -f -s "$old" "$new" "$work/peer9")
  hash=$(measure sha256sum "$old" "$new")
  xdelta3 -e -9 -S none -f -s "$old" "$new" "$work/peer0"
  "$ours" encode "$old" "$new" "$work/ours" 1 > /dev/null
  one=$(measure "$ours" encode "$old" "$new" "$work/ours1" 1 coded)
  four=$(measure "$ours" encode "$old" "$new" "$work/ours4" 4 coded)
  eight=$(measure "$ours" encode "$old" "$new" "$work/ours8" 8 coded)
  cmp "$work/ours1" "$work/ours8"
  coded=$("$ours" coded "$work/ours1")
  # What an archive would store: the smallest of the raw delta and the two coded ones.
  best=$(printf '%s\n' "$coded" "$("$ours" coded "$work/ours")" "$(size "$work/ours")" | sort -n | head -1)
  apply=$(measure "$ours" decode "$old" "$work/ours1" "$work/out")
  cmp "$work/out" "$new"
  "$ours" decode "$old" "$work/ours" "$work/out" > /dev/null
  cmp "$work/out" "$new"
  xdelta3 -d -f -s "$old" "$work/ours" "$work/out2"  # the peer reads ours
  cmp "$work/out2" "$new"
  peerApply=$(measure xdelta3 -d -f -s "$old" "$work/peer0" "$work/out2")
  peerHash=$(measure sha256sum "$old" "$work/out2")
  peerMake=$(echo "$(seconds "$peer") $(seconds "$hash")" | awk '{ printf "%.2f", $1 + $2 }')
  peerDec=$(echo "$(seconds "$peerApply") $(seconds "$peerHash")" | awk '{ printf "%.2f", $1 + $2 }')
  printf '%-7s %10d %10d %10d %10d %8d %8d | %8d %8.3f %6s %6s %6s | %8s %8s %6s %6s\n' \
    "$pair" "$(size "$old")" "$(size "$new")" "$(size "$work/peer9")" "$(size "$work/peer0")" \
    "$(size "$work/ours")" "$coded" "$best" \
    "$(echo "$best $(size "$work/peer9")" | awk '{ print $1 / $2 }')" \
    "$peerMake" "$(seconds "$one")" "$(peak_mib "$one")" "$(seconds "$apply")" "$peerDec" \
    "$(peak_mib "$apply")" "$(peak_mib "$peerApply")" >> "$work/table"
  echo "   ours at -j 4: $(seconds "$four") s, -j 8: $(seconds "$eight") s (-j 1: $(seconds "$one") s);" \
       "peer -9 alone $(seconds "$peer") s, $(peak_mib "$peer") MiB"
  rm -f "$old" "$new" "$work"/out* "$work"/ours* "$work"/peer*
done
echo
echo "sizes in bytes; ours: raw (vs peer-S0); coded: ours made for the archive coder and"
echo "coded by it; best: the smallest of ours, coded and ours coded (what an archive stores);"
echo "best/9: best / peer -9; times of ours are of the delta made for the coder;"
echo "t-peer: peer -9 + sha256sum of both (make), peer -d + sha256sum of old and result (apply);"
echo "t-ours: ours at -j 1, hashing included; mib-o, mib-p: peak resident MiB, ours and peer"
cat "$work/table"
