#!/usr/bin/env python3
"""Fails when a product source includes a layer above its own, or an OS header outside the
folders that speak to the system. Usage: layer_check.py SOURCE_DIR

The layers, each of which may include itself and the ones below it:
    app, tools -> patch -> archive -> io -> core -> platform
app and tools are front ends side by side: neither includes the other. app also includes its
own resources/. Only platform/ and app/toolkit/ (the window toolkit) include OS headers.
tests/, bench/ and fuzz/ may include anything and are not scanned.
"""
import os
import re
import sys

RANK = {"platform": 0, "core": 1, "io": 2, "archive": 3, "patch": 4, "app": 5, "tools": 5}
FRONT_ENDS = {"app", "tools"}
EXTRA = {"app": {"resources"}}  # folders a layer owns besides its own
OS_HEADER_FOLDERS = ("platform/", "app/toolkit/")
SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".inc")

# Headers in angle brackets that are no OS interface: the C library's (the C++ library's have
# no ".h") and the compiler's intrinsics. A flat ".h" name outside these is the system's
# (unistd.h, windows.h), and so is anything below the system's folders; a header in a folder
# of its own (gtest/gtest.h) is a library's.
C_HEADERS = {
    "assert.h", "complex.h", "ctype.h", "errno.h", "fenv.h", "float.h", "inttypes.h",
    "iso646.h", "limits.h", "locale.h", "math.h", "setjmp.h", "signal.h", "stdalign.h",
    "stdarg.h", "stdatomic.h", "stdbool.h", "stddef.h", "stdint.h", "stdio.h", "stdlib.h",
    "stdnoreturn.h", "string.h", "tgmath.h", "threads.h", "time.h", "uchar.h", "wchar.h",
    "wctype.h",
}
INTRINSICS = re.compile(r"^(\w*intrin\.h|cpuid\.h|arm_neon\.h)$")
OS_FOLDERS = ("sys/", "linux/", "asm/", "bits/", "net/", "netinet/", "arpa/", "mach/", "ddk/")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def is_os_header(name):
    if name.startswith(OS_FOLDERS):
        return True
    if "/" in name or not name.endswith(".h"):
        return False
    return name not in C_HEADERS and not INTRINSICS.match(name)


def check_include(layer, rel, bracket, name):
    """None when `rel` (of `layer`) may include `name`, else the reason."""
    if bracket == "<":
        if is_os_header(name) and not rel.startswith(OS_HEADER_FOLDERS):
            return "an OS header outside platform/ and app/toolkit/"
        return None
    target = name.split("/", 1)[0]
    if "/" not in name:
        return "an include names its layer's folder (\"core/heap.h\")"
    if target == layer or target in EXTRA.get(layer, ()):
        return None
    if target not in RANK:
        return "no product layer is named %s/" % target
    if target in FRONT_ENDS:
        return "%s is a front end: nothing else includes it" % target
    if RANK[target] >= RANK[layer]:
        return "%s is not below %s" % (target, layer)
    return None


def scan(root):
    faults = []
    files = 0
    for layer in sorted(RANK):
        top = os.path.join(root, layer)
        for folder, dirs, names in os.walk(top):
            dirs.sort()
            for n in sorted(names):
                if not n.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, n)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                files += 1
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        why = check_include(layer, rel, m.group(1), m.group(2))
                        if why:
                            faults.append("%s:%d: %s includes %s%s%s: %s" % (
                                rel, number, layer, m.group(1), m.group(2),
                                ">" if m.group(1) == "<" else '"', why))
    return files, faults


def main():
    if len(sys.argv) != 2:
        print("usage: layer_check.py SOURCE_DIR", file=sys.stderr)
        return 2
    files, faults = scan(sys.argv[1])
    if files == 0:
        print("layer_check: no product source below %s" % sys.argv[1], file=sys.stderr)
        return 1
    for f in faults:
        print(f, file=sys.stderr)
    if faults:
        print("layer_check: %d include(s) against the layering "
              "(app, tools -> patch -> archive -> io -> core -> platform)" % len(faults),
              file=sys.stderr)
        return 1
    print("layer_check: %d files, every include within its layer or below" % files)
    return 0


if __name__ == "__main__":
    sys.exit(main())
