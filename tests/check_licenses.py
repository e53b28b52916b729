#!/usr/bin/env python3
"""Fails when a library the desktop program loads has no licence record.

The records are made from the program's link targets while the pages are
built; this check looks at the built program itself instead: every library
it names as needed (readelf's NEEDED entries, resolved as the loader resolves
them) must belong to a Debian source package with an "app" record, and every
record must carry a version, a licence and its text.
Usage: check_licenses.py <program> <licenses.json>
"""
import json
import pathlib
import re
import subprocess
import sys


def needed_libraries(program: str) -> list[str]:
    dynamic = subprocess.run(["readelf", "-d", program], check=True, capture_output=True, text=True)
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic.stdout)


def loader_paths(program: str) -> dict[str, str]:
    listed = subprocess.run(["ldd", program], check=True, capture_output=True, text=True)
    return dict(re.findall(r"^\s*(\S+) => (/\S+)", listed.stdout, re.MULTILINE))


def owner(path: str) -> str | None:
    # Debian 12 merged /lib into /usr/lib, but packages may name the old place.
    real = str(pathlib.Path(path).resolve())
    for candidate in dict.fromkeys([path, real, re.sub(r"^/usr/", "/", real)]):
        found = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        for line in found.stdout.splitlines():
            if line.endswith(f": {candidate}"):
                return line[: -len(candidate) - 2].split(", ")[0]
    return None


def source_of(package: str) -> str:
    found = subprocess.run(["dpkg-query", "-W", "-f=${source:Package}", package],
                           check=True, capture_output=True, text=True)
    return found.stdout.strip()


def main() -> int:
    program, records_path = sys.argv[1], sys.argv[2]
    for path in (program, records_path):
        if not pathlib.Path(path).is_file():
            print(f"{path} is missing: build everything first")
            return 1
    records = json.loads(pathlib.Path(records_path).read_text())
    faults = [f"{r.get('name')}: no {field}" for r in records
              for field in ("version", "license", "text") if not r.get(field)]
    app = {r["name"] for r in records if r.get("category") == "app"}
    paths = loader_paths(program)
    for library in needed_libraries(program):
        path = paths.get(library)
        package = owner(path) if path else None
        if package is None:
            faults.append(f"{library}: not found in any Debian package")
        elif source_of(package) not in app:
            faults.append(f"{library} ({package}, source {source_of(package)}): no record")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
