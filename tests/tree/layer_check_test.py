#!/usr/bin/env python3
"""layer_check.py on small trees, one per case: each holds a file of one layer with one include
line, and the check must pass or fail it, naming the file and line when it fails.
Usage: layer_check_test.py [LAYER_CHECK]"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "layer_check.py")

# (file, include line, passes)
CASES = [
    ("core/heap.cpp", '#include "platform/memory.h"', True),
    ("patch/plan.cpp", '#include "archive/erisa_archive.h"', True),
    ("tools/erisa/apply.cpp", '#include "patch/patch_procedure.h"', True),
    ("tools/patchbuild/pe.cpp", '#include "tools/erisa/cli.h"', True),
    ("app/about_dlg.h", '#include "resources/resource.h"', True),
    ("core/wrong.cpp", '#include "io/raw_file.h"', False),
    ("archive/wrong.h", '#include "patch/host_names.h"', False),
    ("platform/posix/wrong.cpp", '#include "core/string.h"', False),
    ("tools/erisa/wrong.cpp", '#include "app/patch_dlg.h"', False),
    ("app/wrong.cpp", '#include "tools/erisa/cli.h"', False),
    ("patch/wrong.cpp", '#include "app/toolkit/dialog.h"', False),
    ("core/wrong.cpp", '#include "tests/support/scratch_folder.h"', False),
    ("io/wrong.cpp", '#include "raw_file.h"', False),
    ("core/spaced.cpp", '  #  include "archive/mc_file.h"', False),
    # OS headers
    ("platform/posix/file.cpp", "#include <sys/stat.h>", True),
    ("platform/win32/file.cpp", "#include <windows.h>", True),
    ("app/toolkit/dialog.cpp", "#include <commctrl.h>", True),
    ("core/processor.cpp", "#include <cpuid.h>", True),
    ("archive/erisa_model.cpp", "#include <emmintrin.h>", True),
    ("io/raw_file.cpp", "#include <stdio.h>", True),
    ("tools/erisa/cli.cpp", "#include <filesystem>", True),
    ("io/wrong.cpp", "#include <unistd.h>", False),
    ("app/patch_dlg.cpp", "#include <windows.h>", False),
    ("tools/erisa/wrong.cpp", "#include <sys/stat.h>", False),
    ("patch/wrong.cpp", "#include <linux/fs.h>", False),
    # Outside the product layers anything goes.
    ("tests/patch/any_test.cpp", '#include "app/patch_dlg.h"', True),
    ("bench/any_bench.cpp", "#include <unistd.h>", True),
]


def run(tree):
    p = subprocess.run([sys.executable, CHECK, tree], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def main():
    failures = []
    for path, line, passes in CASES:
        with tempfile.TemporaryDirectory(prefix="layer_check_") as tree:
            # Every tree holds one sound file, so that a tree is never empty.
            os.makedirs(os.path.join(tree, "core"))
            with open(os.path.join(tree, "core", "sound.h"), "w") as f:
                f.write('#pragma once\n#include "platform/file.h"\n')
            full = os.path.join(tree, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "a") as f:
                f.write("// a file of the fixture\n%s\n" % line)
            code, out = run(tree)
            name = "%s: %s" % (path, line.strip())
            if passes and code != 0:
                failures.append("%s: refused\n%s" % (name, out))
            if not passes and (code != 1 or ("%s:2:" % path) not in out):
                failures.append("%s: passed, or the fault does not name %s:2\n%s" % (name, path, out))
    # A tree with no product source is a mistake (a wrong folder), not a pass.
    with tempfile.TemporaryDirectory(prefix="layer_check_") as tree:
        code, out = run(tree)
        if code == 0:
            failures.append("an empty tree passed")
    for f in failures:
        print("FAIL " + f)
    print("%d passed, %d failed" % (len(CASES) + 1 - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
