#!/usr/bin/env bash
# erisa create / extract / verify, and patch apply / patch check of a patcher of the same
# tree, with erisa_code at -j 1, 2, 4, 8 and one thread per processor, side by side in one
# run with hyperfine, beside `tar | xz -6 -T0` and `tar | zstd -19 -T0` for create. Prints medians, the speed-up over -j 1 per command and
# the machine's load before each group (other work on the machine slows the larger -j).
# Usage: bench/parallel_bench.sh [SIZE_MIB]   (default 256; env ERISA, WORK: the folder
# to work in, RUNS, JOBS, COMMANDS: the groups to time, default all of
# "create extract verify apply check")
# The tree: real files of 64 KiB to 8 MiB, half of SIZE_MIB from /usr/lib and half from
# /usr/share, each in path order, kept with their folders.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-256}
runs=${RUNS:-3}
cores=$(nproc)
jobs=${JOBS:-"1 2 4 8 $cores"}
commands=${COMMANDS:-"create extract verify apply check"}
wanted() { [[ " $commands " == *" $1 "* ]]; }
erisa=${ERISA:-$PWD/build/native/tools/erisa/erisa}
[ -x "$erisa" ] || { echo "build erisa first (cmake --build --preset native)" >&2; exit 1; }
for tool in hyperfine xz zstd python3; do
  command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
work=$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/erisa_parallel.XXXXXX")
trap 'rm -rf "$work"' EXIT

tree=$work/tree
mkdir -p "$tree"
total=0
count=0
take() {  # folder, bytes: its files in path order until the bytes are reached
  local limit=$(( total + $2 ))
  while IFS= read -r -d '' f; do
    s=$(stat -c %s "$f")
    [ $(( total + s )) -le "$limit" ] || continue
    mkdir -p "$tree$(dirname "$f")"
    cp "$f" "$tree$f"
    total=$(( total + s ))
    count=$(( count + 1 ))
    [ $(( limit - total )) -gt 65536 ] || break
  done < <(find "$1" -type f -size +64k -size -8M -print0 | sort -z)
}
take /usr/lib $(( size_mib * 524288 ))
take /usr/share $(( size_mib * 1048576 - total ))
echo "tree: $count files, $total bytes ($(( total / 1048576 )) MiB); $cores processors"

archive=$work/t.erisa
"$erisa" create --encode erisa_code -j 0 "$archive" "$tree/"
echo "archive: $(stat -c %s "$archive") bytes"

group() {  # name, then hyperfine arguments
  local name=$1
  shift
  echo
  echo "== $name   load: $(cut -d' ' -f1-3 /proc/loadavg)"
  hyperfine --runs "$runs" --export-json "$work/$name.json" "$@"
  echo "   load after: $(cut -d' ' -f1-3 /proc/loadavg)"
}

if wanted create; then
  args=()
  for j in $jobs; do args+=(-n "create -j $j" "'$erisa' create --encode erisa_code -j $j '$work/c.erisa' '$tree/'"); done
  args+=(-n "tar | xz -6 -T0" "tar -cf - -C '$tree' . | xz -6 -T0 > '$work/t.tar.xz'")
  args+=(-n "tar | zstd -19 -T0" "tar -cf - -C '$tree' . | zstd -q -19 -T0 > '$work/t.tar.zst'")
  group create "${args[@]}"
  cmp "$archive" "$work/c.erisa" && echo "   the archive of every -j is the same"
  echo "sizes: erisa $(stat -c %s "$archive"), xz $(stat -c %s "$work/t.tar.xz"), zstd $(stat -c %s "$work/t.tar.zst") bytes"
fi

if wanted extract; then
  args=()
  for j in $jobs; do
    args+=(--prepare "rm -rf '$work/x'" -n "extract -j $j" "'$erisa' extract -j $j '$archive' -C '$work/x'")
  done
  group extract "${args[@]}"
fi

if wanted verify; then
  args=()
  for j in $jobs; do args+=(-n "verify -j $j" "'$erisa' verify -j $j '$archive'"); done
  group verify "${args[@]}"
fi

# The patcher of the same archive over an installed copy of the tree: every file replaced.
if wanted apply || wanted check; then
  "$erisa" patch build --stub "${STUB:-$PWD/build/native/tests/fixtures/pe/resources32.exe}" --archive "$archive" -o "$work/p.exe" >/dev/null
  cp -r "$tree" "$work/game"
  chmod -R u+w "$work/game"  # some files of /usr are read-only, which a patch does not replace
  # A tree whose names Windows would take as one (Makefile, makefile) cannot be patched:
  # say so rather than time failures.
  "$erisa" patch apply -j 0 "$work/p.exe" --target "$work/game" >/dev/null || exit 1
fi
if wanted apply; then
  args=()
  for j in $jobs; do args+=(-n "apply -j $j" "'$erisa' patch apply -j $j '$work/p.exe' --target '$work/game'"); done
  group apply "${args[@]}"
fi
if wanted check; then
  args=()
  for j in $jobs; do args+=(-n "check -j $j" "'$erisa' patch check -j $j '$work/p.exe' --target '$work/game'"); done
  group check "${args[@]}"
fi

echo
python3 - "$work" "$cores" $commands <<'PY'
import json, statistics, sys
work, cores = sys.argv[1], int(sys.argv[2])
for name in sys.argv[3:]:
    r = {x["command"]: statistics.median(x["times"]) for x in json.load(open(f"{work}/{name}.json"))["results"]}
    base = r[f"{name} -j 1"]
    print(f"{name}: median -j 1 {base:.2f} s")
    for cmd, t in r.items():
        if cmd.startswith(name + " -j"):
            j = int(cmd.split()[-1])
            print(f"  {cmd:<22} {t:7.2f} s  {base / t:5.2f}x of -j 1  ({base / t / j:.2f} per thread)")
        else:
            print(f"  {cmd:<22} {t:7.2f} s  create -j {cores} takes {r[f'{name} -j {cores}'] / t:.2f}x its time")
PY
