#!/bin/sh
# The ERISA encoder's output must never change. This builds bench/erisa_code_dump.cpp once
# against the library of an earlier commit (default: the commit before the coder's speed-up
# work) and once against the working tree, encodes the same real files with every search
# flag combination in two piece sizes with both, checks that each build decodes its own code
# back, and compares the code byte for byte.
#
#   bench/erisa_same_bytes.sh [REFERENCE_COMMIT]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
ref=${1:-9aa5db6}
work=$root/build/same-bytes
mkdir -p "$work"

build() {  # build DIR SOURCE_DIR
  cmake -S "$2" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_C_COMPILER=gcc -DESL_BUILD_TESTS=OFF -DESL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$1" --target erisa_code_dump -j8 >/dev/null
}

# Reference: the library of $ref with today's driver hooked onto it.
rm -rf "$work/ref-src"
mkdir -p "$work/ref-src"
git -C "$root" archive "$ref" | tar -x -C "$work/ref-src"
cp "$root/bench/erisa_code_dump.cpp" "$work/ref-src/"
cat >>"$work/ref-src/CMakeLists.txt" <<'CMAKE'
add_executable(erisa_code_dump erisa_code_dump.cpp)
esl_target_defaults(erisa_code_dump)
target_link_libraries(erisa_code_dump PRIVATE esl)
CMAKE
build "$work/ref" "$work/ref-src"
# Current: the working tree as it is.
rm -rf "$work/cur-src"
mkdir -p "$work/cur-src"
(cd "$root" && tar -cf - --exclude=./build --exclude=./.git .) | tar -x -C "$work/cur-src"
# Today's tree gives each target the include folder of the folder that makes it, so the
# driver gets a folder of its own.
mkdir -p "$work/cur-src/same_bytes"
cp "$root/bench/erisa_code_dump.cpp" "$work/cur-src/same_bytes/"
tail -3 "$work/ref-src/CMakeLists.txt" >"$work/cur-src/same_bytes/CMakeLists.txt"
echo 'add_subdirectory(same_bytes)' >>"$work/cur-src/CMakeLists.txt"
build "$work/cur" "$work/cur-src"

# Corpora: text, Shift-JIS text, binaries, compressed assets, and a few edge shapes.
c=$work/corpus
rm -rf "$c"
mkdir -p "$c"
cat /usr/share/common-licenses/* >"$c/licenses.txt"
for f in /usr/share/man/ja/man1/*; do
  case $f in *.gz) gzip -dc "$f" ;; *) cat "$f" ;; esac
done >"$c/ja_man.utf8"
iconv -c -f UTF-8 -t SHIFT_JIS "$c/ja_man.utf8" >"$c/ja_man.sjis" || true
cp /usr/bin/perl "$c/perl.bin"
cp "$(command -v ls)" "$c/ls.bin"
cat $(find /usr/share/doc -name 'changelog*.gz' | sort | head -20) >"$c/changelogs.gz"
cat $(find /usr/share -name '*.png' -size +8k | sort | head -60) >"$c/images.png"
: >"$c/empty"
printf 'x' >"$c/one"
head -c 300000 /dev/zero >"$c/zeros"
awk 'BEGIN { for (i = 0; i < 40000; i++) printf "%s%d\n", substr("abcabcabcabcabcabcabcabc", 1, i % 23), i % 97 }' >"$c/repeats"
ls -l "$c"

files=$(ls "$c" | sort | sed "s|^|$c/|")
rm -rf "$work/out-ref" "$work/out-cur" "$work/out-plain"
mkdir -p "$work/out-ref" "$work/out-cur" "$work/out-plain"
# shellcheck disable=SC2086
"$work/ref/erisa_code_dump" "$work/out-ref" $files
# shellcheck disable=SC2086
"$work/cur/same_bytes/erisa_code_dump" "$work/out-cur" $files &
# shellcheck disable=SC2086
"$work/cur/same_bytes/erisa_code_dump" --plain "$work/out-plain" $files
wait $!
n=$(ls "$work/out-ref" | wc -l)
status=0
for side in cur plain; do
  if diff -r "$work/out-ref" "$work/out-$side" >/dev/null; then
    echo "same bytes ($side): $n encodings identical to $ref, and decoded back"
  else
    diff -rq "$work/out-ref" "$work/out-$side" | head -20
    echo "FAILED ($side): encodings differ from $ref" >&2
    status=1
  fi
done
exit $status
