#!/usr/bin/env bash
# The source-tree check on a small repository of its own: an untouched tree passes, a new
# file, a changed file (one already changed before, too) or a removed one fails it, the build
# folder is left out, and outside a git checkout the comparison is skipped (77).
# Usage: source_unchanged_test.sh CHECK SCRATCH
set -euo pipefail
check=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/repo/build"
cd "$scratch/repo"
git init -q .
printf 'build/\n' >.gitignore
printf 'one\n' >tracked.txt
printf 'two\n' >edited.txt
git add . && git -c user.name=t -c user.email=t@t commit -qm fixture
state=$scratch/state

expect() {  # expect STATUS WHAT CHANGE...: snapshot, apply the change, compare
  local status=$1 what=$2
  shift 2
  "$check" snapshot "$scratch/repo" "$scratch/repo/build" "$state" >/dev/null
  "$@"
  local rc=0
  "$check" compare "$scratch/repo" "$scratch/repo/build" "$state" >/dev/null 2>&1 || rc=$?
  if [ $rc -ne "$status" ]; then
    echo "FAIL: $what: status $rc, not $status" >&2
    exit 1
  fi
  echo "ok: $what"
}
expect 0 "a clean checkout" true
printf 'edited before the suite\n' >>edited.txt
expect 0 "nothing changed" true
expect 0 "the build folder changed" touch build/out.o
expect 1 "a new file" touch stray.txt
rm -f stray.txt
expect 1 "a tracked file changed" sh -c 'printf x >>tracked.txt'
git checkout -q tracked.txt
expect 1 "a file changed before the suite changed again" sh -c 'printf x >>edited.txt'
expect 1 "a tracked file removed" rm tracked.txt
git checkout -q tracked.txt
rm -rf .git
expect 77 "not a git checkout" true
