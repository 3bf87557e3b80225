#!/usr/bin/env python3
"""Fails when a built library calls a library the layer table does not link it to.

Reads cmake/layers.txt (as scripts/check_layers.py does for includes) and the static libraries
of a build folder: every symbol a library leaves undefined that another of the project's
libraries of its program (or common) defines must come from a library below it.
Usage: check_links.py BUILD_DIR
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import LAYERS, below  # noqa: E402  (the one table)


def same_program(lib, other):
    """The two programs link no code of each other (their names may meet), except common."""
    return other == "common" or lib.split("/")[0] == other.split("/")[0]


def symbols(archive, flag):
    out = subprocess.run(["nm", "-C", flag, archive], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(None, 2) if flag == "--defined-only" else line.split(None, 1)
        if flag == "--defined-only" and len(parts) == 3 and parts[1] in "TDBRVW":
            names.add(parts[2])
        elif flag == "-u" and len(parts) == 2 and parts[0] == "U":
            names.add(parts[1])
    return names


def main():
    build = sys.argv[1]
    archives = {}
    for lib in LAYERS["lib"]:
        name = "lib%s.a" % lib.replace("/", "_")
        for folder, _, files in os.walk(build):
            if name in files:
                archives[lib] = os.path.join(folder, name)
                break
    defined = {lib: symbols(path, "--defined-only") for lib, path in archives.items()}
    faults = []
    for lib, path in sorted(archives.items()):
        missing = symbols(path, "-u") - defined[lib]
        allowed = below(lib)
        for other in sorted(archives):
            if other == lib or other in allowed or not same_program(lib, other):
                continue
            calls = sorted(missing & defined[other])
            if calls:
                faults.append("%s calls %s, which the table does not link it to: %s" %
                              (lib, other, " ".join(calls[:8]) + (" ..." if len(calls) > 8 else "")))
    for fault in faults:
        print("check_links: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
