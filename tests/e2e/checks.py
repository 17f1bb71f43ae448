#!/usr/bin/env python3
"""File checks of the end-to-end suite.

  checks.py tree DIR                  print a listing of DIR (path, size, sha1), sorted
  checks.py resources EXE             check the patcher's dialogs, string and version
                                      information, read back with wrestool
  checks.py crash-log LOG SITE        check a crash log's layout against the fault site
                                      (the "CS:EIP" line the crash target wrote)
  checks.py run COMMAND [ARG...]      run COMMAND as its native parent; fail when it was
                                      killed by a signal, whatever its exit code
                                      (its process id into $E2E_PID_FILE when set)
"""
import hashlib
import os
import re
import struct
import subprocess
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


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def u16(self):
        v = struct.unpack_from("<H", self.data, self.pos)[0]
        self.pos += 2
        return v

    def u32(self):
        v = struct.unpack_from("<I", self.data, self.pos)[0]
        self.pos += 4
        return v

    def u8(self):
        v = self.data[self.pos]
        self.pos += 1
        return v

    def sz(self):
        end = self.pos
        while self.data[end:end + 2] != b"\0\0":
            end += 2
        text = self.data[self.pos:end].decode("utf-16-le")
        self.pos = end + 2
        return text

    def sz_or_ord(self):
        if self.data[self.pos:self.pos + 2] == b"\xff\xff":
            self.pos += 2
            return self.u16()
        return self.sz()

    def align(self):
        self.pos = (self.pos + 3) & ~3


def parse_dialog(data):
    r = Reader(data)
    extended = data[2:4] == b"\xff\xff"
    d = {"extended": extended}
    if extended:
        r.u16(); r.u16(); r.u32()
        d["exstyle"], d["style"] = r.u32(), r.u32()
    else:
        d["style"], d["exstyle"] = r.u32(), r.u32()
    count = r.u16()
    d["rect"] = (r.u16(), r.u16(), r.u16(), r.u16())
    d["menu"], d["class"], d["caption"] = r.sz_or_ord(), r.sz_or_ord(), r.sz()
    if d["style"] & 0x40:
        d["points"] = r.u16()
        if extended:
            d["weight"], d["italic"], d["charset"] = r.u16(), r.u8(), r.u8()
        d["face"] = r.sz()
    d["items"] = []
    for _ in range(count):
        r.align()
        if extended:
            r.u32()
            exstyle, style = r.u32(), r.u32()
        else:
            style, exstyle = r.u32(), r.u32()
        rect = (r.u16(), r.u16(), r.u16(), r.u16())
        ident = r.u32() if extended else r.u16()
        if ident in (0xFFFF, 0xFFFFFFFF):
            ident = -1
        cls, text = r.sz_or_ord(), r.sz_or_ord()
        extra = r.u16()
        r.pos += extra
        d["items"].append((ident, style, rect, cls, text))
    return d


def resource(exe, rtype, name):
    return subprocess.run(["wrestool", "-x", "--raw", f"--type={rtype}", f"--name={name}", exe],
                          check=True, capture_output=True).stdout


def resources(exe):
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append(f"{what}: {got!r}, expected {want!r}")

    main = parse_dialog(resource(exe, 5, 102))
    expect("102 extended", main["extended"], True)
    expect("102 style", hex(main["style"]), hex(0x90C800C0))
    expect("102 exstyle", hex(main["exstyle"]), hex(0x00040000))
    expect("102 rect", main["rect"], (0, 0, 179, 102))
    expect("102 caption", main["caption"], "ポルカミナパッチ")
    expect("102 font", (main["points"], main["weight"], main["italic"], main["charset"], main["face"]),
           (10, 400, 0, 1, "ＭＳ Ｐゴシック"))
    button, static = 0x0080, 0x0082
    expect("102 controls", main["items"], [
        (1, 0x50010001, (69, 81, 50, 14), button, "開始"),
        (2, 0x50010000, (122, 81, 50, 14), button, "終了"),
        (-1, 0x50020000, (17, 29, 143, 39), static,
         "開始ボタンを押すと「ポルカミナ」修正プログラムを適用します。\n\n※コンフィグやクリア情報は保持されます。"),
        (-1, 0x50000007, (7, 14, 165, 59), button, "ポルカミナ - 修正プログラム 1.01"),
    ])
    about = parse_dialog(resource(exe, 5, 100))
    expect("100 extended", about["extended"], False)
    expect("100 style", hex(about["style"]), hex(0x80C800C0))
    expect("100 rect", about["rect"], (0, 0, 235, 55))
    expect("100 caption", about["caption"], "パッチのﾊﾞｰｼﾞｮﾝ情報")
    expect("100 font", (about["points"], about["face"]), (9, "ＭＳ Ｐゴシック"))
    items = about["items"]
    expect("100 control count", len(items), 4)
    if len(items) == 4:
        expect("100 icon", items[0], (-1, 0x50000003, (10, 10, 20, 20), static, 128))
        expect("100 first line", items[1][:4], (-1, 0x50020080, (40, 10, 119, 8), static))
        expect("100 first line text", items[1][4], "ポルカミナパッチ version 1.01")
        expect("100 second line", items[2][:4], (-1, 0x50020000, (40, 25, 119, 8), static))
        expect("100 OK", items[3], (1, 0x50030001, (178, 7, 50, 14), button, "OK"))

    # String 101 is the second of block 7 (strings 96..111).
    table = Reader(resource(exe, 6, 7))
    strings = []
    for _ in range(16):
        n = table.u16()
        strings.append(table.data[table.pos:table.pos + 2 * n].decode("utf-16-le"))
        table.pos += 2 * n
    expect("string 101", strings[5], "Patch のﾊﾞｰｼﾞｮﾝ情報(&A)...")

    version = resource(exe, 16, 1)
    fixed = version.find(struct.pack("<I", 0xFEEF04BD))
    v = struct.unpack_from("<13I", version, fixed)
    expect("file version", (v[2], v[3]), (0x00010000, 0x00000001))
    expect("product version", (v[4], v[5]), (0x00010000, 0x00000001))
    expect("file OS and type", (v[8], v[9]), (4, 1))  # VOS__WINDOWS32, VFT_APP
    text = version.decode("utf-16-le", errors="replace")
    for key, value in (("FileDescription", "Patch 1.01"), ("InternalName", "Patch"),
                       ("FileVersion", "1, 0, 0, 1"), ("ProductVersion", "1, 0, 0, 1")):
        if not re.search(key + "\0+" + re.escape(value) + "\0", text):
            problems.append(f"version string {key} is not {value!r}")
    if "041104b0" not in text.lower():
        problems.append("no string block for language 0x0411, code page 1200")
    expect("translation", version[-4:], struct.pack("<HH", 0x0411, 1200))

    icon = resource(exe, 3, 1)
    expect("icon size and colours", struct.unpack_from("<iiHH", icon, 4), (32, 64, 1, 8))
    manifest = resource(exe, 24, 1).decode("utf-8")
    for needle in ('level="requireAdministrator"', 'name="Microsoft.Windows.Common-Controls"',
                   'version="6.0.0.0"'):
        if needle not in manifest:
            problems.append(f"manifest lacks {needle}")
    # Windows Vista to 10/11, and per-monitor DPI awareness.
    for os_id in ("e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                  "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                  "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"):
        if f'<supportedOS Id="{{{os_id}}}"/>' not in manifest:
            problems.append(f"manifest lacks supportedOS {os_id}")
    for needle in (">true/pm</dpiAware>", ">PerMonitorV2, PerMonitor</dpiAwareness>"):
        if needle not in manifest:
            problems.append(f"manifest lacks {needle}")
    lint = subprocess.run(["xmllint", "--noout", "-"], input=manifest.encode("utf-8"),
                          capture_output=True)
    if lint.returncode != 0:
        problems.append("manifest is not well-formed XML: " + lint.stderr.decode(errors="replace"))

    # The image claims the systems whose functions it imports (GetTickCount64: Vista, 6.0),
    # and carries no link time stamp.
    headers = subprocess.run(["i686-w64-mingw32-objdump", "-p", exe], check=True,
                             capture_output=True, text=True).stdout
    field = dict(re.findall(r"^(\w+)\t+(.*)$", headers, re.M))
    for name in ("MajorSubsystemVersion", "MajorOSystemVersion"):
        expect(name, field.get(name), "6")
    for name in ("MinorSubsystemVersion", "MinorOSystemVersion"):
        expect(name, field.get(name), "0")
    if "GetTickCount64" not in headers:
        problems.append("GetTickCount64 is not imported (is 6.0 still the right version?)")
    with open(exe, "rb") as f:
        image = f.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    expect("time stamp", struct.unpack_from("<I", image, pe + 8)[0], 0)

    for p in problems:
        print(f"resources: {p}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print("resources: as specified")


def run(command):
    child = subprocess.Popen(command)
    # A scenario that kills the program on purpose learns its process id so.
    if os.environ.get("E2E_PID_FILE"):
        with open(os.environ["E2E_PID_FILE"], "w") as f:
            f.write(f"{child.pid}\n")
    status = child.wait()
    if status < 0:
        print(f"run: {' '.join(command[:2])} was killed by signal "
              f"{-status} (a crash, whatever the Windows side saw)", file=sys.stderr)
        sys.exit(1)
    print(f"run: exit status {status}")


if __name__ == "__main__":
    if sys.argv[1] == "tree":
        tree(sys.argv[2])
    elif sys.argv[1] == "resources":
        resources(sys.argv[2])
    elif sys.argv[1] == "run":
        run(sys.argv[2:])
    elif sys.argv[1] == "crash-log":
        crash_log(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
