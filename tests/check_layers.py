#!/usr/bin/env python3
"""Fails when a source folder includes a folder of a higher layer.

The layers, lowest first; a folder may include its own layer and those below:
a header of a lower layer never learns of what is built on it.
Usage: check_layers.py <source root>
"""
import pathlib
import re
import sys

LAYERS = [
    ["util", "json", "crypto"],
    ["platform"],
    ["path_utils", "db"],
    ["assets", "config"],
    ["app"],
    ["execution", "schedule", "exchange", "editor", "updater"],
    ["shell", "runner"],
    ["commands"],
    ["host", "tools"],
]
RANK = {folder: rank for rank, group in enumerate(LAYERS) for folder in group}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def folder_of(root: pathlib.Path, file: pathlib.Path) -> str:
    parts = file.relative_to(root).parts
    return "tools" if parts[0] == "tools" else parts[1]


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    faults = []
    files = [p for base in ("src", "tools") for p in (root / base).rglob("*")
             if p.suffix in (".cpp", ".hpp")]
    for file in sorted(files):
        folder = folder_of(root, file)
        if folder not in RANK:
            faults.append(f"{file.relative_to(root)}: folder '{folder}' has no layer")
            continue
        for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or match.group(1) not in RANK:
                continue
            included = match.group(1)
            if RANK[included] > RANK[folder]:
                faults.append(f"{file.relative_to(root)}:{number}: {folder} includes {included}, "
                              "a higher layer")
    for fault in faults:
        print(fault)
    print(f"{len(files)} files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
