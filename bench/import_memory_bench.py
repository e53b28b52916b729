"""Peak memory of a large category's import and export, through dovex-headless.

A bundle of N scripts (8 lines of code and two fields each, about 1 KB each
in the file export writes) is written as an export file; one fresh program previews and imports all of it, another exports
the category again, plain and under a password, and a third previews and
imports the encrypted file. Each program's peak resident memory (VmHWM) is
read before it ends, beside that of a program that only started.

    python3 bench/import_memory_bench.py build 100000 [--quiet-only]

It runs once quiet and once beside 8 busy loops.
"""

import json
import os
import sys
import tempfile
import time
import uuid

from headless_driver import Headless, load_average, phases

PASSWORD = "correct horse"


def write_bundle(path, count):
    code = "\n".join(f"print('line {i}')  # {'x' * 30}" for i in range(8))
    with open(path, "w", encoding="utf-8") as out:
        out.write('{"format": "dovex-script-bundle", "version": 1, "category": "Bench", "entries": [')
        for i in range(count):
            entry = {
                "script": {"origin_id": str(uuid.uuid4()), "name": f"Script {i}",
                           "description": "A script of the bench", "code": code,
                           "group_name": "Bench", "script_type": "standard",
                           "browser_channel": "chrome", "browser_keep_open": False},
                "fields": [{"name": f"f{f}", "label": "Field", "field_type": "text",
                            "sort_order": f, "timing": "preset",
                            "default_value": f"value {f}"} for f in range(2)],
            }
            out.write(("," if i else "") + json.dumps(entry, ensure_ascii=False))
        out.write("]}")


def origins_of(path):
    with open(path, encoding="utf-8") as bundle:
        return [e["script"]["origin_id"] for e in json.load(bundle)["entries"]]


def timed(program, cmd, args):
    start = time.perf_counter()
    program.call(cmd, args)
    return time.perf_counter() - start


def imported(build, path, origins, password=None):
    program = Headless(build)
    try:
        args = {"path": path, "password": password}
        preview = timed(program, "check_import", args)
        load = timed(program, "import_bundle", {**args, "selectedOriginIds": origins})
        return preview, load, program.peak_memory_kib(), program
    except Exception:
        program.close()
        raise


def main(argv):
    build, count = argv[1], int(argv[2])
    for name, load in phases(argv):
        with load:
            print(f"== {name} (load {load_average():.1f})")
            measure(build, count)


def measure(build, count):
    folder = tempfile.mkdtemp(prefix="dovex-import-bench-")
    plain = os.path.join(folder, "plain.dovex")
    write_bundle(plain, count)
    origins = origins_of(plain)

    idle = Headless(build)
    idle.call("list_scripts", {})
    print(f"started only: peak {idle.peak_memory_kib() / 1024:.0f} MiB")
    idle.close()

    size = os.path.getsize(plain) / 2**20
    preview, load, peak, program = imported(build, plain, origins)
    print(f"plain import, {count} scripts, {size:.1f} MiB: check {preview:.2f} s, "
          f"import {load:.2f} s, peak {peak / 1024:.0f} MiB")
    program.close()

    program = Headless(build)
    program.call("import_bundle", {"path": plain, "selectedOriginIds": origins})
    again = os.path.join(folder, "again.dovex")
    encrypted = os.path.join(folder, "encrypted.dovex")
    before = program.peak_memory_kib()
    took = timed(program, "export_category",
                 {"category": "Bench", "path": again, "includeDefaults": True})
    print(f"plain export: {took:.2f} s, {os.path.getsize(again) / 2**20:.1f} MiB, "
          f"peak {before / 1024:.0f} -> {program.peak_memory_kib() / 1024:.0f} MiB")
    took = timed(program, "export_category_encrypted",
                 {"category": "Bench", "path": encrypted, "includeDefaults": True,
                  "password": PASSWORD})
    print(f"encrypted export: {took:.2f} s, {os.path.getsize(encrypted) / 2**20:.1f} MiB, "
          f"peak {program.peak_memory_kib() / 1024:.0f} MiB")
    program.close()

    preview, load, peak, program = imported(build, encrypted, origins, PASSWORD)
    print(f"encrypted import: check {preview:.2f} s, import {load:.2f} s, "
          f"peak {peak / 1024:.0f} MiB")
    program.close()
    for name in (plain, again, encrypted):
        os.unlink(name)
    os.rmdir(folder)


if __name__ == "__main__":
    main(sys.argv)
