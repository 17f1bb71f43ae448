#!/bin/bash
# Whole-process speed of two builds of the tool, run in turn (old, new, old, new ...) on the
# same corpora: `erisa extract -j 1` of erisa_code archives, and `erisa create --encode
# erisa_code -j 1`. Both tools must make byte-identical archives, and each must extract the
# other's archive back to the corpus; the script stops when they do not.
#
#   bench/decode_speed.sh OLD_TOOL NEW_TOOL [RUNS]
#
# ERISA_BENCH_DIR names the work folder (default build/decode-speed), so that two runs do not
# share one. With ERISA_WINE=1 the tools are erisa.exe builds run under Wine (a persistent server in a
# prefix under build/, so a process starts in milliseconds). Prints, per corpus and
# operation, the median seconds of each tool, new/old as a speed-up, and the scatter
# (smallest and largest of the per-pair ratios). Under Wine the processor time is that of the
# wine process and its children (the persistent server is not counted).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
runs=${3:-7}
work=${ERISA_BENCH_DIR:-$root/build/decode-speed}  # corpora, archives, scratch
mkdir -p "$work"

launch=()
if [ "${ERISA_WINE:-0}" = 1 ]; then
  # shellcheck source=/dev/null
  . "$root/scripts/wine-env"
  wine_prefix_start "$work/wineprefix"
  trap wine_prefix_stop EXIT
  launch=(wine)
fi
run_tool() {  # run_tool TOOL ARGS...
  "${launch[@]}" "$@" </dev/null >/dev/null
}
# Wine sees the host's root as drive Z:, so host paths work as they are.

# Corpora: text, Shift-JIS text, binaries, compressed assets; a few MB each, made once.
c=$work/corpus
if [ ! -f "$c/.done" ]; then
  rm -rf "$c"
  mkdir -p "$c/text" "$c/sjis" "$c/binaries" "$c/assets"
  {
    cat /usr/share/common-licenses/*
    find /usr/share/doc -name 'changelog*.gz' | sort | head -150 | xargs gzip -dc
  } | head -c 12000000 >"$c/text/docs.txt" || true  # the readers stop at the cut
  for f in /usr/share/man/ja/man1/*; do
    case $f in *.gz) gzip -dc "$f" ;; *) cat "$f" ;; esac
  done >"$work/ja.utf8"
  iconv -c -f UTF-8 -t SHIFT_JIS "$work/ja.utf8" >"$work/ja.sjis" || true
  for _ in $(seq 48); do cat "$work/ja.sjis"; done >"$c/sjis/man.sjis"
  find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +200k -size -4M | sort |
    head -12 | while read -r f; do cp "$f" "$c/binaries/"; done
  cat $(find /usr/share -name '*.png' -size +8k | sort) >"$c/assets/images.png"
  find /usr/share/doc -name '*.gz' -size +20k | sort | head -200 | xargs cat |
    head -c 6000000 >"$c/assets/docs.gz" || true
  touch "$c/.done"
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The measure: the processor time (user + system) of the whole process, or with
# ERISA_MEASURE=wall its elapsed time. On a shared, busy machine the elapsed time mostly
# measures the other processes; the processor time of a single-threaded run does not.
seconds() {  # seconds COMMAND...: the measure of one run
  local f=$work/time.txt
  if [ "${ERISA_MEASURE:-cpu}" = wall ]; then
    /usr/bin/time -o "$f" -f '%e' "${launch[@]}" "$@" </dev/null >/dev/null
  else
    /usr/bin/time -o "$f" -f '%U + %S' "${launch[@]}" "$@" </dev/null >/dev/null
  fi
  echo "$(cat "$f")" | bc -l
}

printf '%-9s %-7s %9s %9s %8s %15s\n' corpus op old_s new_s speedup "scatter(min-max)"
for kind in text sjis binaries assets; do
  size=$(du -sb "$c/$kind" | cut -f1)
  a_old=$work/$kind.old.erisa
  a_new=$work/$kind.new.erisa
  rm -f "$a_old" "$a_new"
  run_tool "$old" create -q -j 1 --encode erisa_code --mtime 0 "$a_old" "$c/$kind/"
  run_tool "$new" create -q -j 1 --encode erisa_code --mtime 0 "$a_new" "$c/$kind/"
  if ! cmp -s "$a_old" "$a_new"; then
    echo "FAILED: the archives of $kind differ" >&2
    exit 1
  fi
  for tool in "$old" "$new"; do
    rm -rf "$work/out"
    mkdir -p "$work/out"
    run_tool "$tool" extract -q -j 1 -C "$work/out" "$a_old"
    if ! diff -r "$c/$kind" "$work/out" >/dev/null; then
      echo "FAILED: $tool does not extract $kind back" >&2
      exit 1
    fi
  done
  for op in decode encode; do
    : >"$work/t.old"
    : >"$work/t.new"
    : >"$work/t.ratio"
    for _ in $(seq "$runs"); do
      for side in old new; do
        tool=$old
        [ $side = new ] && tool=$new
        if [ $op = decode ]; then
          rm -rf "$work/out"
          mkdir -p "$work/out"
          t=$(seconds "$tool" extract -q -j 1 -C "$work/out" "$a_old")
        else
          t=$(seconds "$tool" create -q -j 1 --encode erisa_code --mtime 0 \
            "$work/enc.erisa" "$c/$kind/")
        fi
        echo "$t" >>"$work/t.$side"
        eval "last_$side=$t"
      done
      # shellcheck disable=SC2154
      echo "$last_old / $last_new" | bc -l >>"$work/t.ratio"
    done
    mo=$(median <"$work/t.old")
    mn=$(median <"$work/t.new")
    lo=$(sort -g "$work/t.ratio" | head -1)
    hi=$(sort -g "$work/t.ratio" | tail -1)
    printf '%-9s %-7s %9.3f %9.3f %7.2fx %7.2f-%-7.2f %s\n' "$kind" "$op" "$mo" "$mn" \
      "$(echo "$mo / $mn" | bc -l)" "$lo" "$hi" "($((size / 1000)) kB)"
  done
done
