#!/usr/bin/env python3
"""File checks of the end-to-end suite.

  checks.py tree DIR                  print a listing of DIR (path, size, sha1), sorted
  checks.py crash-log LOG SITE        check a crash log's layout against the fault site
                                      (the "CS:EIP" line the crash target wrote)
"""
import hashlib
import os
import re
import sys


def tree(folder):
    rows = []
    for base, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                digest = hashlib.sha1(f.read()).hexdigest()
            rows.append(f"{os.path.relpath(path, folder)} {os.path.getsize(path)} {digest}")
    print("\n".join(sorted(rows)))


def fail(why):
    print(f"crash log: {why}", file=sys.stderr)
    sys.exit(1)


def text(s):
    return s.encode("cp932")


def crash_log(log_path, site_path):
    cs, eip = open(site_path).read().split()[0].split(":")
    eip = int(eip, 16)
    data = open(log_path, "rb").read()
    if not data.endswith(b"\r\n") or b"\n" in data.replace(b"\r\n", b""):
        fail("lines do not all end with CR LF")
    lines = data[:-2].split(b"\r\n")

    head = [
        re.escape(text("モジュール：")) + rb"[A-Z]:\\.*\\crash_target\.exe",
        re.escape(text("例外エラーがスレッド ")) + rb"[0-9A-F]{8}" + re.escape(text("H で発生しました。")),
        re.escape(text("例外エラーコード：C0000005H")),
        re.escape(text("例外エラーの種類：ページアクセス例外")),
        b"", b"",
        re.escape(text("レジスタダンプ；")),
        re.escape(f"CS:EIP  = {cs}:{eip:08X}".encode()),
        rb"EAX = [0-9A-F]{8}, EBX = [0-9A-F]{8}, ECX = [0-9A-F]{8}, EDX = [0-9A-F]{8}",
        rb"ESI = [0-9A-F]{8}, EDI = [0-9A-F]{8}, EBP = [0-9A-F]{8}, ESP = [0-9A-F]{8}",
        rb"DS = [0-9A-F]{4}, ES = [0-9A-F]{4}, FS = [0-9A-F]{4}, GS = [0-9A-F]{4}, SS = [0-9A-F]{4}",
        b"", b"",
        re.escape(text("コードダンプ；")),
    ]
    for i, pattern in enumerate(head):
        if not re.fullmatch(pattern, lines[i]):
            fail(f"line {i + 1} is {lines[i]!r}")
    regs = dict(re.findall(rb"(E[A-Z]{2}) = ([0-9A-F]{8})", b"\n".join(lines[8:10])))
    regs = {k.decode(): int(v, 16) for k, v in regs.items()}

    def dump(at, start, count, label_line, label, may_stop=False):
        for k in range(count):
            if at + k >= len(lines):
                fail("the log ends inside a dump")
            line = lines[at + k]
            want = label if k == label_line else f"{start + 16 * k:08X}H"
            if may_stop and k > 0 and line[:12] != f"{want:>9} : ".encode():
                return at + k  # unreadable memory ended the dump here, without closing lines
            if len(line) != 81:
                fail(f"dump line {at + k + 1} is {len(line)} bytes long")
            if line[:12] != f"{want:>9} : ".encode():
                fail(f"dump line {at + k + 1} starts {line[:12]!r}, not {want}")
            hexes = line[12:60].split()
            if len(hexes) != 16 or line[60:64] != b"    " or line[-1:] != b" ":
                fail(f"dump line {at + k + 1} is not laid out as 16 bytes")
            raw = bytes(int(h, 16) for h in hexes)
            shown = bytes(b if b >= 0x20 else 0x2E for b in raw)
            if line[64:80] != shown:
                fail(f"dump line {at + k + 1}: text column does not match its bytes")
        if lines[at + count] != b"" or lines[at + count + 1] != b"":
            fail(f"dump at line {at + 1} is not closed by two empty lines")
        return at + count + 2

    at = dump(14, eip - 256, 32, 16, "EIP+0000H")
    # The faulting instruction: movl $1, 0x10.
    code = lines[14 + 16][12:60].split()
    if b" ".join(code[:10]) != b"C7 05 10 00 00 00 01 00 00 00":
        fail(f"the code at EIP is {b' '.join(code[:10])!r}")
    if lines[at] != text("スタックダンプ；"):
        fail(f"line {at + 1} is {lines[at]!r}")
    at = dump(at + 1, regs["ESP"], 32, 0, "ESP+0000H")
    if lines[at] != text("データダンプ；"):
        fail(f"line {at + 1} is {lines[at]!r}")
    at += 1
    dumped = [r for r in ("EAX", "EBX", "ECX", "EDX", "ESI", "EDI", "EBP") if regs[r] > 0xFFFF]
    if "EAX" not in dumped or "ESI" not in dumped:
        fail("EAX and ESI should point into memory")
    for r in dumped:
        if lines[at][:9] != f"{r}+0000H".encode():
            # An unreadable register's dump leaves nothing behind.
            continue
        at = dump(at, regs[r], 16, 0, f"{r}+0000H", may_stop=True)
    # What follows are the 128-byte dumps of words that looked like addresses.
    pointer_dumps = 0
    while at < len(lines):
        label = lines[at][:9].decode()
        if not re.fullmatch(r"[0-9A-F]{8}H", label):
            fail(f"line {at + 1} is {lines[at]!r}")
        at = dump(at, int(label[:8], 16), 8, 0, label, may_stop=True)
        pointer_dumps += 1
    if pointer_dumps == 0:
        fail("no pointer dumps")
    print(f"crash log: layout as expected ({len(lines)} lines, {pointer_dumps} pointer dumps)")


if __name__ == "__main__":
    if sys.argv[1] == "tree":
        tree(sys.argv[2])
    elif sys.argv[1] == "crash-log":
        crash_log(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
