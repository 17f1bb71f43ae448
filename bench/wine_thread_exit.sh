#!/usr/bin/env bash
# How often Wine kills a test program at its end, under CPU load: a one-test program with a
# SCOPED_TRACE (bench/wine_thread_exit_trace.cpp) run RUNS times without and RUNS times with
# the test support that starts the framework's watcher thread early
# (tests/support/watcher_thread_environment.cpp), with `stress-ng --cpu $(nproc)` beside it;
# then the whole Windows ctest suite SUITES times in a row under the same load, no retry.
# A measurement, not a test: scripts/test does not run it.
#
# Usage: bench/wine_thread_exit.sh [RUNS [SUITES]]   (default 2000 and 10)
# Needs the win32 build (cmake --preset win32 && cmake --build --preset win32) for the
# test framework's libraries; installs stress-ng when it is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-2000}
suites=${2:-10}
build=$root/build/win32
out=$root/build/bench/wine_thread_exit
mkdir -p "$out"

command -v stress-ng >/dev/null || apt-get install -y stress-ng >/dev/null
gtest_lib=$(dirname "$(find "$build" -name libgtest.a -print -quit)")
[ -f "$gtest_lib/libgtest.a" ] || { echo "build the win32 preset first" >&2; exit 1; }
cxx="i686-w64-mingw32-g++-posix -O2 -static -std=c++17 -I/usr/src/googletest/googletest/include"
$cxx -o "$out/without.exe" "$root/bench/wine_thread_exit_trace.cpp" \
  -L"$gtest_lib" -lgtest_main -lgtest
$cxx -o "$out/with.exe" "$root/bench/wine_thread_exit_trace.cpp" \
  "$root/tests/support/watcher_thread_environment.cpp" -L"$gtest_lib" -lgtest_main -lgtest

stress-ng --cpu "$(nproc)" --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null || true; wait "$stress" 2>/dev/null || true' EXIT
sleep 1

# shellcheck source=bench/wine_prefix.sh
source "$root/bench/wine_prefix.sh"
# One run: prints its exit status, and "fault" when Wine reported a page fault it handed the
# program. A process that Wine's own code kills ends by SIGSEGV (status 139).
one_run() {
  local rc=0 log
  log=$(wine "$1" </dev/null 2>&1) || rc=$?
  if grep -q "page fault" <<<"$log"; then echo "$rc fault"; else echo "$rc"; fi
}
export -f one_run
for variant in without with; do
  # As ctest -j 8 runs them: eight at a time.
  results=$(seq "$runs" | xargs -P 8 -I{} bash -c 'one_run "$0"' "$out/$variant.exe")
  # 128 + the signal's number: a kill.
  killed=$(awk 'NF && $1 > 128 && $1 < 160' <<<"$results" | wc -l)
  faults=$(grep -c fault <<<"$results" || true)
  failed=$(awk 'NF && $1 != 0 && ($1 <= 128 || $1 >= 160)' <<<"$results" | wc -l)
  echo "$variant the early watcher: $killed of $runs runs killed by a signal," \
    "$faults with a page fault report, $failed other failures"
done
wineserver -k || true

# The whole suite, as scripts/test runs it, under the same load.
if [ "$suites" -gt 0 ]; then
  # shellcheck source=scripts/wine-env
  source "$root/scripts/wine-env"
  wine_prefix_start "$build/wineprefix"
  suite_failures=0
  for ((i = 1; i <= suites; i++)); do
    rc=0
    (cd "$root" && ctest --preset win32 -j 8 >"$out/suite-$i.log" 2>&1) || rc=$?
    summary=$(grep -E 'tests passed' "$out/suite-$i.log" | tail -1)
    echo "suite run $i: $summary"
    if [ $rc -ne 0 ]; then
      suite_failures=$((suite_failures + 1))
      grep -E '\(Failed\)|SEGFAULT|Timeout|Exception' "$out/suite-$i.log" | sed 's/^/  /' || true
    fi
  done
  wine_prefix_stop
  echo "suite: $suite_failures of $suites runs with a failure"
fi
