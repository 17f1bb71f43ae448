#!/usr/bin/env bash
# erisa create / erisa extract against tar -cf / tar -xf of the same tree of raw files,
# timed side by side in one run with hyperfine. Prints the times and the ratios to tar.
# Usage: bench/archive_vs_tar.sh [SIZE_MIB]   (default 1024; env ERISA, WORK, RUNS)
# ERISA_BASELINE=/path/to/an/older/erisa adds that build to both comparisons, for a
# before/after figure in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
runs=${RUNS:-5}
erisa=${ERISA:-$PWD/build/native/tools/erisa/erisa}
[ -x "$erisa" ] || { echo "build erisa first (cmake --build --preset native)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }
work=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/erisa_bench.XXXXXX")}
trap 'rm -rf "$work"' EXIT

# The tree: 8 folders of 4 MiB files making up SIZE_MIB, plus 1,000 files of 4 KiB and a
# few empty folders, all of incompressible bytes.
tree=$work/tree
big=$(( size_mib / 4 ))
for ((i = 0; i < big; i++)); do
  d=$tree/folder$(( i % 8 ))
  mkdir -p "$d"
  head -c 4194304 /dev/urandom > "$d/file$i.bin"
done
mkdir -p "$tree/small" "$tree/empty1" "$tree/empty2/inner"
for ((i = 0; i < 1000; i++)); do head -c 4096 /dev/urandom > "$tree/small/s$i"; done
echo "tree: $(du -sh "$tree" | cut -f1), $(find "$tree" -type f | wc -l) files"

baseline=${ERISA_BASELINE:-}
create_base=() extract_base=()
if [ -n "$baseline" ]; then
  create_base=(-n "erisa create (baseline)" "'$baseline' create '$work/b.erisa' '$tree/'")
  extract_base=(--prepare "rm -rf '$work/x'"
                -n "erisa extract (baseline)" "'$baseline' extract '$work/t.erisa' -C '$work/x'")
fi

hyperfine --warmup 1 --runs "$runs" --export-json "$work/create.json" \
  -n "erisa create" "'$erisa' create '$work/t.erisa' '$tree/'" \
  "${create_base[@]}" \
  -n "tar -cf" "tar -cf '$work/t.tar' -C '$tree' ."
hyperfine --warmup 1 --runs "$runs" --export-json "$work/extract.json" \
  --prepare "rm -rf '$work/x'" \
  -n "erisa extract" "'$erisa' extract '$work/t.erisa' -C '$work/x'" \
  "${extract_base[@]}" \
  --prepare "rm -rf '$work/x' && mkdir -p '$work/x'" \
  -n "tar -xf" "tar -xf '$work/t.tar' -C '$work/x'"

echo "archive sizes: erisa $(stat -c %s "$work/t.erisa") bytes, tar $(stat -c %s "$work/t.tar") bytes"
python3 - "$work/create.json" "$work/extract.json" <<'PY'
import json, sys
# Each erisa build against tar, the last command of each comparison.
for path in sys.argv[1:]:
    r = {x["command"]: x for x in json.load(open(path))["results"]}
    names = list(r)
    t = r[names[-1]]
    for name in names[:-1]:
        a = r[name]
        print(f"{name}: {a['mean']:.3f} s ± {a['stddev']:.3f} (median {a['median']:.3f})   "
              f"{names[-1]}: {t['mean']:.3f} s ± {t['stddev']:.3f} (median {t['median']:.3f})   "
              f"ratio {a['mean'] / t['mean']:.2f}x (medians {a['median'] / t['median']:.2f}x)")
PY
