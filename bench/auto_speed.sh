#!/usr/bin/env bash
# `erisa create --encode auto`, today's tool against an earlier one (default: main at
# 4d72c0e, built here in a folder of its own), in paired runs (old, new, new, old, ...):
# the median time and the archive's size per corpus, the ratio of the sizes, and for the
# random corpora `--encode raw` of the new tool beside them (auto's goal: at most raw's
# time + 0.2 s per file).
#
#   bench/auto_speed.sh [REFERENCE_COMMIT]
#   env RUNS (default 3), JOBS (-j, default 0: one per processor), BIG=1 adds 1 GiB of
#   random bytes, ERISA (the new tool; default build/native), WORK (a folder to work in).
# Corpora: those of bench/erisa_bench.cpp (licence texts, Japanese manual pages in UTF-8
# and Shift-JIS, a binary, gzip and PNG files back to back), 30 MB of random bytes, and a
# game-like folder: PNG and gzip assets, scripts, binaries, and a pack that starts with
# compressed data and continues as text.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
ref=${1:-4d72c0e}
runs=${RUNS:-3}
jobs=${JOBS:-0}
new=${ERISA:-$root/build/native/tools/erisa/erisa}
[ -x "$new" ] || { echo "build erisa first (cmake --build --preset native)" >&2; exit 1; }
work=${WORK:-$root/build/auto-speed}
mkdir -p "$work"

# The reference tool, from the commit's own tree.
old=$work/ref/tools/erisa/erisa
if [ ! -x "$old" ] || [ "$(cat "$work/ref.commit" 2>/dev/null)" != "$ref" ]; then
  rm -rf "$work/ref-src" "$work/ref"
  mkdir -p "$work/ref-src"
  git -C "$root" archive "$ref" | tar -x -C "$work/ref-src"
  cmake -S "$work/ref-src" -B "$work/ref" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DESL_BUILD_TESTS=OFF -DESL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$work/ref" --target erisa -j8 >/dev/null
  echo "$ref" >"$work/ref.commit"
fi

c=$work/corpus
rm -rf "$c"
mkdir -p "$c"
# Random bytes that are the same on every run: AES-CTR of zeros under a fixed key.
random_bytes() {
  head -c "$1" /dev/zero | openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f \
    -iv "$2" 2>/dev/null
}
one() { mkdir -p "$c/$1"; cat >"$c/$1/$1"; }
cat /usr/share/common-licenses/* | one licenses
for f in /usr/share/man/ja/man1/*; do
  case $f in *.gz) gzip -dc "$f" ;; *) cat "$f" ;; esac
done | one ja_man
iconv -c -f UTF-8 -t SHIFT_JIS "$c/ja_man/ja_man" | one ja_sjis || true
one binary </usr/bin/perl
{
  cat $(find /usr/share/doc -name 'changelog*.gz' | sort | head -20)
  cat $(find /usr/share -name '*.png' | sort | head -60)
} | one compressed
random_bytes 30000000 0 | one random30
if [ "${BIG:-0}" = 1 ]; then random_bytes $((1 << 30)) 1 | one random1g; fi

# The game-like folder.
g=$c/game/game
mkdir -p "$g/assets" "$g/scripts" "$g/bin"
find /usr/share -name '*.png' -size +4k | sort | head -300 | while read -r f; do
  cp "$f" "$g/assets/$(echo "$f" | md5sum | cut -c1-12).png"
done
find /usr/share/doc -name '*.gz' -size +2k | sort | head -200 | while read -r f; do
  cp "$f" "$g/assets/$(echo "$f" | md5sum | cut -c1-12).gz"
done
find /usr/share/doc -name 'copyright' | sort | head -400 | while read -r f; do
  cp "$f" "$g/scripts/$(echo "$f" | md5sum | cut -c1-12).txt"
done
for f in /usr/bin/perl /usr/bin/python3* /usr/lib/x86_64-linux-gnu/libstdc++.so.6*; do
  [ -f "$f" ] && cp -L "$f" "$g/bin/$(basename "$f").bin"
done
{
  random_bytes 8000000 2 | gzip -1
  cat /usr/share/common-licenses/*
  iconv -c -f UTF-8 -t SHIFT_JIS "$c/ja_man/ja_man"
} >"$g/pack.dat"
{
  random_bytes 12000000 3
  cat /usr/share/common-licenses/* /usr/share/common-licenses/*
} >"$g/pack2.dat"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }
timed() {  # tool, encode, source, archive: prints seconds
  local t0 t1
  t0=$(now)
  "$1" create -q --mtime 2024-01-01 --encode "$2" -j "$jobs" "$4" "$3" >/dev/null
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

printf 'reference %s, -j %s, %s runs, load %s\n' "$ref" "$jobs" "$runs" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-11s %9s %9s %9s %13s %13s %8s\n' corpus old_auto_s new_auto_s new_raw_s old_bytes \
  new_bytes new/old
for corpus in $(ls "$c"); do
  src=$c/$corpus/
  : >"$work/t.old"
  : >"$work/t.new"
  : >"$work/t.raw"
  # The earlier tool codes random bytes at a few MB/s: 1 GiB of them would take most of
  # an hour, so that corpus is timed with the new tool only, against raw.
  with_old=1
  [ "$corpus" = random1g ] && with_old=0
  for ((r = 0; r < runs; r++)); do
    if ((with_old == 0)); then
      timed "$new" auto "$src" "$work/new.erisa" >>"$work/t.new"
    elif ((r % 2 == 0)); then
      timed "$old" auto "$src" "$work/old.erisa" >>"$work/t.old"
      timed "$new" auto "$src" "$work/new.erisa" >>"$work/t.new"
    else
      timed "$new" auto "$src" "$work/new.erisa" >>"$work/t.new"
      timed "$old" auto "$src" "$work/old.erisa" >>"$work/t.old"
    fi
    case $corpus in random*) timed "$new" raw "$src" "$work/raw.erisa" >>"$work/t.raw" ;; esac
  done
  sn=$(stat -c %s "$work/new.erisa")
  raw=-
  [ -s "$work/t.raw" ] && raw=$(printf '%.3f' "$(median <"$work/t.raw")")
  if ((with_old)); then
    so=$(stat -c %s "$work/old.erisa")
    printf '%-11s %9.3f %9.3f %9s %13d %13d %8.4f\n' "$corpus" "$(median <"$work/t.old")" \
      "$(median <"$work/t.new")" "$raw" "$so" "$sn" "$(echo "$sn / $so" | bc -l)"
  else
    printf '%-11s %9s %9.3f %9s %13s %13d %8s\n' "$corpus" - "$(median <"$work/t.new")" "$raw" - \
      "$sn" -
  fi
  "$new" verify -q "$work/new.erisa"
  rm -f "$work/old.erisa" "$work/new.erisa" "$work/raw.erisa"
done
