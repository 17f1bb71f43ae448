#!/usr/bin/env bash
# Fails when clang-format would change any C or C++ source of the tree (.clang-format at the
# root). Usage: format_check.sh SOURCE_DIR [CLANG_FORMAT]
set -euo pipefail
root=$1
tool=${2:-clang-format}
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.c' | grep -v '^fuzz/corpus/')
else
  mapfile -t files < <(find . -path ./build -prune -o -path ./fuzz/corpus -prune -o \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -type f -print | sed 's|^\./||')
fi
existing=()
for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done
# One run over every file; its warnings name the files it would change.
report=$("$tool" --dry-run --Werror "${existing[@]}" 2>&1) && exit_code=0 || exit_code=$?
if [ "$exit_code" -ne 0 ]; then
  mapfile -t bad < <(printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
  echo "format_check: ${#bad[@]} file(s) not formatted (run: $tool -i FILE):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format_check: ${#existing[@]} files formatted"
