#!/usr/bin/env python3
"""Checks the one-way stack of folders under src/: every #include "folder/..." of a
file in src/<folder>/ must name the folder itself or one the folder may use.

Usage: layers.py SRC_DIR      check the tree, list every forbidden include
       layers.py --self-test  check that a forbidden include is caught
"""
import os
import re
import sys
import tempfile

# The stack, bottom to top, and what each folder may include besides itself. This is
# the one place where the rule is written down for the build (docs/architecture.md
# explains it). Siblings never include each other: the built-in families (builtins,
# devices, graphics, objects) meet only in the folders below them.
ALLOWED = {
    "format": [],
    "toolkit": [],
    "vm": ["format", "toolkit"],
    "builtins": ["format", "toolkit", "vm"],
    "devices": ["format", "toolkit", "vm"],
    "winsys": ["format", "toolkit", "vm"],
    "graphics": ["format", "toolkit", "vm", "winsys"],
    "objects": ["format", "toolkit", "vm", "winsys"],
    "loader": ["format", "toolkit", "vm", "builtins", "devices", "winsys", "graphics", "objects"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')


def violations(src):
    """Every forbidden include under src as (file, line number, included folder)."""
    found = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in ALLOWED:
            found.append((path, 0, "(a folder the stack does not know)"))
            continue
        for root, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".def", ".inc")):
                    continue
                file = os.path.join(root, name)
                with open(file, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or (m.group(1) not in ALLOWED and not os.path.isdir(os.path.join(src, m.group(1)))):
                            continue
                        used = m.group(1)
                        if used != folder and used not in ALLOWED[folder]:
                            found.append((file, number, used))
    return found


def check(src):
    found = violations(src)
    for file, number, used in found:
        print(f"{file}:{number}: includes {used}, which is not below its folder", file=sys.stderr)
    return 1 if found else 0


def self_test():
    with tempfile.TemporaryDirectory() as src:
        def write(rel, text):
            os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
            with open(os.path.join(src, rel), "w") as f:
                f.write(text)
        write("vm/machine.h", '#include "toolkit/toolkit.h"\n')
        write("toolkit/toolkit.h", "\n")
        write("graphics/draw.cpp", '#include "vm/machine.h"\n')
        write("objects/menu.cpp", '#include "vm/machine.h"\n')
        cases = [
            ({}, []),                                                   # a sound tree
            ({"vm/interp.cpp": '#include "loader/start.h"\n'}, ["loader"]),   # upward
            ({"graphics/x.cpp": '  #  include "objects/menu.h"\n'}, ["objects"]),  # sibling
            ({"toolkit/t.cpp": '#include "vm/machine.h"\n'}, ["vm"]),   # the leaf
            ({"vm/y.cpp": '#include "vm/bif.h"\n#include <QWidget>\n'}, []),  # own folder, system
        ]
        for files, expected in cases:
            for rel, text in files.items():
                write(rel, text)
            got = [used for _, _, used in violations(src)]
            for rel in files:
                os.remove(os.path.join(src, rel))
            if got != expected:
                print(f"self-test: {files} gave {got}, expected {expected}", file=sys.stderr)
                return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        sys.exit(self_test())
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(check(sys.argv[1]))
