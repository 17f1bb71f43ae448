#!/usr/bin/env bash
# Installs the Debian package into a fresh Debian 12 root and uses it there, with nothing
# else of the project: `erisa patch build` with the packaged stub, `erisa patch apply` on a
# stand-in for the game's folder, `man erisa`.
# Usage: tests/package/deb_install_test.sh DEB
# The root is made once with debootstrap from the Debian mirror apt uses here, kept under
# build/package/ and copied afresh for every run. Exit 77 (with a line saying why) when
# the machine cannot debootstrap: not root, no debootstrap, or no Debian mirror configured.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
deb=$(realpath "$1")
work=$root/build/package
say() { echo "package: $*"; }
skip() { say "skipped: $*"; exit 77; }

[ "$(id -u)" = 0 ] || skip "not root (debootstrap and chroot need it)"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
# The mirror apt already uses for bookworm's main component (deb822 or one-line sources).
mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
  awk '/^deb / && $3 == "bookworm" { print $2; exit }
       /^URIs:/ { uri = $2 } /^Suites:/ && / bookworm( |$)/ && uri ~ /debian\/?$/ { print uri; exit }' || true)
[ -n "$mirror" ] || skip "no Debian bookworm mirror in apt's sources"

cache=$work/bookworm-root
if [ ! -f "$cache/.ready" ]; then
  say "making a Debian 12 root with debootstrap from $mirror"
  rm -rf "$cache"
  mkdir -p "$work"
  start=$(date +%s)
  debootstrap --variant=minbase --include=man-db bookworm "$cache" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || { tail -20 "$work/debootstrap.log"; skip "debootstrap failed"; }
  touch "$cache/.ready"
  say "root made in $(( $(date +%s) - start )) s"
fi

chroot_dir=$work/root-test
cleanup() {
  umount "$chroot_dir/proc" 2>/dev/null || true
  rm -rf "$chroot_dir"
}
trap cleanup EXIT
cleanup
cp -a "$cache" "$chroot_dir"
mount -t proc proc "$chroot_dir/proc"
cp "$deb" "$chroot_dir/tmp/"
in_root() { chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

in_root apt-get install -y -q "/tmp/$(basename "$deb")" >"$work/apt-install.log" 2>&1 ||
  { cat "$work/apt-install.log"; say "FAIL: apt-get install"; exit 1; }
say "ok    apt-get install ./$(basename "$deb")"

# Everything below runs inside the root: only the package's files are there.
in_root /bin/bash -euo pipefail -c '
  mkdir -p /tmp/patch/data /tmp/game/data
  printf "new script\r\n" >/tmp/patch/script.txt
  head -c 70000 /dev/urandom >/tmp/patch/data/block.bin
  printf "kept\r\n" >/tmp/game/config.ini
  printf "old\r\n" >/tmp/game/script.txt
  erisa patch build --from /tmp/patch -o /tmp/P.exe 2>/tmp/build.err
  cat /tmp/build.err
  grep -q -F "using the stub /usr/share/erisa/patch.exe" /tmp/build.err
  erisa list /tmp/P.exe
  erisa patch apply /tmp/P.exe --target /tmp/game
  cmp /tmp/patch/script.txt /tmp/game/script.txt
  cmp /tmp/patch/data/block.bin /tmp/game/data/block.bin
  [ "$(cat /tmp/game/config.ini)" = "$(printf "kept\r")" ]
' >"$work/use.log" 2>&1 || { cat "$work/use.log"; say "FAIL: patch build / patch apply inside the root"; exit 1; }
say "ok    erisa patch build --from DIR -o P.exe (the packaged stub) and erisa patch apply P.exe --target G"

in_root man -P cat erisa >"$work/man.txt" 2>&1 || { cat "$work/man.txt"; say "FAIL: man erisa"; exit 1; }
for want in 'erisa patch build' 'EXIT STATUS' 'ENVIRONMENT' 'SOURCE_DATE_EPOCH' 'EXAMPLES'; do
  grep -q -F "$want" "$work/man.txt" || { say "FAIL: man erisa lacks '$want'"; exit 1; }
done
say "ok    man erisa ($(wc -l <"$work/man.txt") lines)"
