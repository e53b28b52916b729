#!/usr/bin/env python3
"""Fails when a library the desktop program loads has no licence record.

The records are made from the program's link targets while the pages are
built; this check looks at the built program itself instead: every library
it names as needed (readelf's NEEDED entries, resolved as the loader resolves
them), and every library it loads itself when first needed (named after the
records, resolved from the loader's cache), must belong to a Debian source
package with an "app" record, and every record must carry a version, a
licence and its text.
Usage: check_licenses.py <program> <licenses.json> [library loaded later...]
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


def cached_paths(names: list[str]) -> dict[str, str]:
    """Where the loader's cache puts each library name (as dlopen finds it)."""
    if not names:
        return {}
    listed = subprocess.run(["ldconfig", "-p"], check=True, capture_output=True, text=True)
    found = {}
    for name, path in re.findall(r"^\s*(\S+) \((?:libc6,)?x86-64[^)]*\) => (/\S+)", listed.stdout,
                                 re.MULTILINE):
        found.setdefault(name, path)
    return {name: found[name] for name in names if name in found}


def candidates(path: str) -> list[str]:
    # Debian 12 merged /lib into /usr/lib, but packages may name the old place.
    real = str(pathlib.Path(path).resolve())
    return list(dict.fromkeys([path, real, re.sub(r"^/usr/", "/", real)]))


def owners(paths: list[str]) -> dict[str, str]:
    """The package owning each path, from one dpkg-query for all of them."""
    asked = sorted({candidate for path in paths for candidate in candidates(path)})
    if not asked:
        return {}
    # dpkg-query exits 1 when some path has no package; the others are still listed.
    found = subprocess.run(["dpkg-query", "-S", *asked], capture_output=True, text=True)
    listed: dict[str, str] = {}
    for line in found.stdout.splitlines():
        if line.startswith("diversion "):
            continue
        packages, _, listed_path = line.partition(": ")
        listed.setdefault(listed_path, packages.split(", ")[0])
    answer = {}
    for path in paths:
        package = next((listed[c] for c in candidates(path) if c in listed), None)
        if package is not None:
            answer[path] = package
    return answer


def sources_of(packages: set[str]) -> dict[str, str]:
    """The source package of each binary package, from one dpkg-query."""
    if not packages:
        return {}
    found = subprocess.run(["dpkg-query", "-W", "-f=${binary:Package} ${Package} ${source:Package}\n",
                            *sorted(packages)], check=True, capture_output=True, text=True)
    answer = {}
    for line in found.stdout.splitlines():
        full, plain, source = line.split(" ", 2)
        answer[full] = answer[plain] = source.strip()
    return answer


def main() -> int:
    program, records_path, loaded_later = sys.argv[1], sys.argv[2], sys.argv[3:]
    for path in (program, records_path):
        if not pathlib.Path(path).is_file():
            print(f"{path} is missing: build everything first")
            return 1
    records = json.loads(pathlib.Path(records_path).read_text())
    faults = [f"{r.get('name')}: no {field}" for r in records
              for field in ("version", "license", "text") if not r.get(field)]
    app = {r["name"] for r in records if r.get("category") == "app"}
    paths = loader_paths(program) | cached_paths(loaded_later)
    libraries = needed_libraries(program) + loaded_later
    owned = owners([paths[library] for library in libraries if library in paths])
    sources = sources_of(set(owned.values()))
    for library in libraries:
        package = owned.get(paths.get(library, ""))
        if package is None:
            faults.append(f"{library}: not found in any Debian package")
        elif sources.get(package) not in app:
            faults.append(f"{library} ({package}, source {sources.get(package)}): no record")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
