#!/usr/bin/env bash
# A patcher signed after `erisa patch build` (osslsigncode, a self-signed certificate made
# here with openssl) is still read by erisa list, verify and patch apply.
# Usage: signed_patcher_test.sh ERISA STUB WORKDIR   (exit 77 without osslsigncode)
set -euo pipefail
erisa=$1 stub=$2 work=$3
command -v osslsigncode >/dev/null || { echo "signing: skipped: osslsigncode is not installed"; exit 77; }
command -v openssl >/dev/null || { echo "signing: skipped: openssl is not installed"; exit 77; }
rm -rf "$work"
mkdir -p "$work/files/data" "$work/game/data"
cd "$work"
printf 'signed patch\r\n' >files/readme.txt
head -c 100000 /dev/urandom >files/data/block.bin

"$erisa" patch build --stub "$stub" --from files -o patch.exe
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=erisa signing test" \
  -keyout key.pem -out cert.pem 2>/dev/null
osslsigncode sign -certs cert.pem -key key.pem -n "Patch 1.01" -h sha256 \
  -in patch.exe -out signed.exe >/dev/null
# The signature is there and sound (trusting the test certificate), and it changed the file.
osslsigncode verify -CAfile cert.pem -in signed.exe >verify.log 2>&1 || { cat verify.log; exit 1; }
grep -q 'Signature verification: ok' verify.log
! cmp -s patch.exe signed.exe

"$erisa" list signed.exe >list.txt
grep -q 'readme.txt' list.txt && grep -q 'data/block.bin' list.txt
"$erisa" verify signed.exe
"$erisa" patch apply signed.exe --target game
cmp files/readme.txt game/readme.txt
cmp files/data/block.bin game/data/block.bin
echo "signing: a signed patcher is listed, verified and applied"
