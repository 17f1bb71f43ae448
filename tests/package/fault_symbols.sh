#!/usr/bin/env bash
# Whether the test hook that fails chosen file operations (built with ESL_FAULT_INJECTION)
# is in programs or libraries, by their symbols. "absent" fails when any FILE holds one of
# the hook's functions, "present" when any FILE lacks them. A FILE without a symbol table
# fails either way: a stripped program shows nothing, so check the library it was linked
# from instead.
# Usage: fault_symbols.sh absent|present NM FILE...
set -euo pipefail
mode=$1
nm=$2
shift 2
[ "$mode" = absent ] || [ "$mode" = present ] || { echo "usage: $0 absent|present NM FILE..." >&2; exit 2; }
hook='platform::(InjectedFileFault|FailFileOperation|FileOperationCount)\('
status=0
for f in "$@"; do
  symbols=$("$nm" -C "$f" 2>/dev/null) || { echo "fault_symbols: $nm cannot read $f" >&2; exit 1; }
  if ! grep -q -E ' [TtWw] ' <<<"$symbols"; then
    echo "fault_symbols: $f has no symbol table" >&2
    status=1
    continue
  fi
  found=$(grep -E " [TtWw] .*$hook" <<<"$symbols" | sed 's/^[0-9a-f]* *//' | sort -u || true)
  if [ "$mode" = absent ] && [ -n "$found" ]; then
    echo "fault_symbols: $f holds the fault-injection hook:" >&2
    printf '  %s\n' "$found" >&2
    status=1
  elif [ "$mode" = present ] && [ -z "$found" ]; then
    echo "fault_symbols: $f lacks the fault-injection hook" >&2
    status=1
  else
    echo "fault_symbols: $f: hook $mode"
  fi
done
exit $status
