#!/usr/bin/env bash
# erisa patch apply killed with SIGKILL at a random moment, 30 times: after the kill alone,
# `erisa patch recover` gives back the original tree (or, when the kill came after the
# patch was in, the patched one), never a mix; the kill followed by a normal run gives the
# patched tree. Also: SIGTERM mid-run rolls back by itself, and a second apply while one
# runs is refused. Usage: tests/patch/kill_test.sh [ERISA] [STUB]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
erisa=${1:-$root/build/native/tools/erisa/erisa}
stub=${2:-$root/build/native/tests/fixtures/pe/resources32.exe}
runs=${KILL_RUNS:-30}
work=$(mktemp -d "${TMPDIR:-/tmp}/esl-kill.XXXXXX")
trap 'rm -rf "$work"' EXIT
say() { echo "kill test: $*"; }
fail() { say "FAIL: $*"; exit 1; }
[ -x "$erisa" ] && [ -f "$stub" ] || fail "build first: $erisa, $stub"

# A patch of 60 files in nested folders, a few of them large enough for a run to take a while.
mkdir -p "$work/files/a/b" "$work/files/c"
for i in $(seq 1 20); do
  head -c $((i * 40000)) /dev/urandom >"$work/files/f$i.bin"
  head -c $((i * 3000)) /dev/urandom >"$work/files/a/g$i.bin"
  head -c $((i * 100)) /dev/urandom >"$work/files/a/b/h$i.bin"
done
head -c 1000 /dev/urandom >"$work/files/c/new.bin"
"$erisa" patch build --stub "$stub" --from "$work/files" -o "$work/patch.exe" >/dev/null

install_game() {
  rm -rf "$1"
  mkdir -p "$1/a/b" "$1/c"
  echo mine >"$1/config.ini"
  for i in $(seq 1 20 | awk 'NR % 2'); do
    echo "old $i" >"$1/f$i.bin"; echo "old $i" >"$1/a/g$i.bin"; echo "old $i" >"$1/a/b/h$i.bin"
  done
}
listing() { (cd "$1" && find . -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum); }

game=$work/game
install_game "$game"; listing "$game" >"$work/original.txt"
"$erisa" patch apply "$work/patch.exe" --target "$game" >/dev/null
listing "$game" >"$work/patched.txt"
cmp -s "$work/original.txt" "$work/patched.txt" && fail "the patch changes nothing"

# How long a whole run takes, to kill within it.
start=$(date +%s%N); install_game "$game"
"$erisa" patch apply "$work/patch.exe" --target "$game" >/dev/null
span=$(( ($(date +%s%N) - start) / 1000 ))  # microseconds
rolled=0; done_before=0
for n in $(seq 1 "$runs"); do
  for follow in recover apply; do
    install_game "$game"
    "$erisa" patch apply "$work/patch.exe" --target "$game" >/dev/null 2>&1 &
    pid=$!
    sleep "$(awk -v s="$span" -v r="$RANDOM" 'BEGIN { printf "%.6f", s * (r / 32767.0) * 1.1 / 1e6 }')"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if [ "$follow" = recover ]; then
      "$erisa" patch recover --target "$game" >/dev/null || fail "run $n: recover failed"
      listing "$game" >"$work/now.txt"
      if cmp -s "$work/now.txt" "$work/original.txt"; then rolled=$((rolled + 1))
      elif cmp -s "$work/now.txt" "$work/patched.txt"; then done_before=$((done_before + 1))
      else diff "$work/original.txt" "$work/now.txt" | head; fail "run $n: kill and recover left a mix"; fi
    else
      "$erisa" patch apply "$work/patch.exe" --target "$game" >/dev/null || fail "run $n: the run after the kill failed"
      listing "$game" | cmp -s - "$work/patched.txt" || fail "run $n: kill and apply did not give the patched tree"
    fi
  done
done
say "ok    $runs kills then recover ($rolled rolled back, $done_before already in), $runs kills then apply"

# SIGTERM: the run rolls back by itself.
install_game "$game"
"$erisa" patch apply "$work/patch.exe" --target "$game" >/dev/null 2>"$work/term.txt" &
pid=$!; sleep "$(awk -v s="$span" 'BEGIN { printf "%.6f", s * 0.5 / 1e6 }')"; kill -TERM "$pid" 2>/dev/null || true
rc=0; wait "$pid" || rc=$?
listing "$game" >"$work/now.txt"
if [ "$rc" = 0 ]; then cmp -s "$work/now.txt" "$work/patched.txt" || fail "SIGTERM: exit 0 but not patched"
else cmp -s "$work/now.txt" "$work/original.txt" || fail "SIGTERM: exit $rc and not the original tree"
  [ -e "$game/.~patch-journal" ] && fail "SIGTERM: the journal stayed"; fi
say "ok    SIGTERM (exit $rc)"

# Two applies at once: one is refused, the tree ends patched.
install_game "$game"
"$erisa" patch apply "$work/patch.exe" --target "$game" >/dev/null 2>"$work/one.txt" & a=$!
"$erisa" patch apply "$work/patch.exe" --target "$game" >/dev/null 2>"$work/two.txt" & b=$!
ra=0; rb=0; wait $a || ra=$?; wait $b || rb=$?
listing "$game" | cmp -s - "$work/patched.txt" || fail "two applies: the tree is not the patched one"
if [ "$ra" != 0 ] || [ "$rb" != 0 ]; then
  grep -q "another run is patching" "$work/one.txt" "$work/two.txt" || { cat "$work/one.txt" "$work/two.txt"; fail "two applies: a failure that is not the refusal"; }
  say "ok    two applies at once: one refused"
else
  say "ok    two applies at once: they did not overlap (both applied in turn)"
fi
say "passed"
