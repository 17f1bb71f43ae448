#!/usr/bin/env bash
# The source tree is the same after the test suite as before it: no test writes outside its
# scratch folder. Run twice by ctest, first and last:
#   source_unchanged.sh snapshot|compare SOURCE_DIR BUILD_DIR STATE_FILE
# The state is git's view of the tree (untracked and ignored files included, the build
# folders left out) with a checksum of every file git lists, so a file already changed
# before the suite and changed again is seen too. Outside a git checkout (a source tarball)
# there is nothing to compare with: compare exits 77, which ctest counts as skipped.
set -euo pipefail
mode=$1
root=$2
build=$3
state=$4

snapshot() {
  cd "$root"
  local skip_build=
  case "$build/" in "$root"/*) skip_build=${build#"$root"/}/ ;; esac
  git status --porcelain=v1 -z --untracked-files=all --ignored=matching |
    tr '\0' '\n' | sed 's/^...//' | { grep -v -e '^build/' ${skip_build:+-e "^${skip_build}"} || true; } |
    LC_ALL=C sort | while IFS= read -r path; do
      if [ -f "$path" ] && [ ! -L "$path" ]; then
        printf '%s %s\n' "$(sha256sum <"$path" | cut -c1-64)" "$path"
      else
        printf '%s %s\n' '-' "$path"
      fi
    done
}

in_checkout() {
  command -v git >/dev/null 2>&1 &&
    [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$root" && pwd -P)" ]
}

case "$mode" in
  snapshot)
    if in_checkout; then
      snapshot >"$state"
      echo "source_unchanged: $(wc -l <"$state") changed, untracked or ignored paths before the suite"
    else
      echo "not a git checkout" >"$state"
      echo "source_unchanged: $root is not a git checkout; nothing to compare with"
    fi ;;
  compare)
    if ! in_checkout || [ "$(cat "$state" 2>/dev/null)" = "not a git checkout" ]; then
      echo "source_unchanged: $root is not a git checkout: skipped"
      exit 77
    fi
    [ -f "$state" ] || { echo "source_unchanged: no snapshot $state" >&2; exit 1; }
    if ! diff -u --label before --label after "$state" <(snapshot) >&2; then
      echo "source_unchanged: the suite changed the source tree (lines above: path's checksum)" >&2
      exit 1
    fi
    echo "source_unchanged: the source tree is as it was" ;;
  *) echo "usage: source_unchanged.sh snapshot|compare SOURCE_DIR BUILD_DIR STATE_FILE" >&2; exit 2 ;;
esac
