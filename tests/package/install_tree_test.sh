#!/usr/bin/env bash
# `cmake --install` lays the files out as the packages expect, and the installed erisa
# builds a patcher with the installed stub when no --stub is given, saying which it used.
# Usage: install_tree_test.sh BUILD_DIR STUB WORKDIR
set -euo pipefail
build=$1 stub=$2 work=$3
rm -rf "$work"
prefix=$work/usr
cmake --install "$build" --prefix "$prefix" >/dev/null
# A build configured without ERISA_STUB installs none: put the test's stub in its place.
[ -f "$prefix/share/erisa/patch.exe" ] || install -D -m 644 "$stub" "$prefix/share/erisa/patch.exe"
for f in bin/erisa share/erisa/patch.exe share/bash-completion/completions/erisa \
         share/doc/erisa/README.md share/doc/erisa/LICENSE share/doc/erisa/docs/authors.md \
         share/doc/erisa/docs/players.md share/doc/erisa/docs/format.md; do
  [ -f "$prefix/$f" ] || { echo "install: $f is missing"; exit 1; }
done
ls "$prefix/share/man/man1/erisa.1"* >/dev/null || { echo "install: no manual page"; exit 1; }

mkdir -p "$work/files" "$work/game"
printf 'installed\r\n' >"$work/files/a.txt"
"$prefix/bin/erisa" patch build --from "$work/files" -o "$work/P.exe" 2>"$work/err"
cat "$work/err"
grep -q -x -F "erisa patch build: using the stub $prefix/share/erisa/patch.exe" "$work/err"
"$prefix/bin/erisa" patch apply "$work/P.exe" --target "$work/game"
cmp "$work/files/a.txt" "$work/game/a.txt"

# The stub beside the program, as in the Windows ZIP, when there is none under share/.
mkdir -p "$work/zip"
cp "$prefix/bin/erisa" "$stub" "$work/zip/"
[ "$(basename "$stub")" = patch.exe ] || mv "$work/zip/$(basename "$stub")" "$work/zip/patch.exe"
"$work/zip/erisa" patch build --from "$work/files" -o "$work/Q.exe" 2>"$work/err2"
grep -q -x -F "erisa patch build: using the stub $work/zip/patch.exe" "$work/err2"
# And none at all: the note says where it looked, and --stub is asked for.
rm "$work/zip/patch.exe"
rc=0; "$work/zip/erisa" patch build --from "$work/files" -o "$work/R.exe" 2>"$work/err3" || rc=$?
[ $rc = 2 ] && grep -q -F "no stub installed with erisa (looked for" "$work/err3" && [ ! -e "$work/R.exe" ]
echo "install: the installed tree is complete and erisa found its stub"
