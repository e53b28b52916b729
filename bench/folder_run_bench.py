#!/usr/bin/env python3
"""What a folder given as a directory input adds to a run: the same script run
through dovex-headless with a folder of N files and with an empty folder, and
beside it the anchor, one `find` listing of the large folder. Rounds of all
three alternate; the page cache is warm for all of them.

    python3 bench/folder_run_bench.py build [files] [rounds]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from headless_driver import Headless, median

# Writes one file, so the end of the run has a change to report.
CODE = ("import json, os, sys\n"
        "folder = json.load(open(sys.argv[1]))['out']\n"
        "open(os.path.join(folder, 'written-by-the-run.txt'), 'w').write('x')\n")


def make_folder(root, files):
    os.makedirs(root)
    for i in range(files):
        with open(os.path.join(root, f"file-{i:06d}.txt"), "w") as f:
            f.write("x")


def find_seconds(folder):
    start = time.perf_counter()
    subprocess.run(["find", folder], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    work = tempfile.mkdtemp(prefix="dovex-folder-bench-")
    big, empty = os.path.join(work, "big"), os.path.join(work, "empty")
    make_folder(big, files)
    make_folder(empty, 0)
    host = Headless(build)
    try:
        script_id = host.create_script("bench", CODE)
        host.call("save_input_fields", {"scriptId": script_id, "fields": [{
            "script_id": script_id, "name": "out", "label": "Out", "field_type": "directory",
            "required": False, "sort_order": 0, "timing": "runtime", "multiple": False,
            "integer_only": False}]})
        finds, with_big, with_empty, answers = [], [], [], []
        find_seconds(big)
        for _ in range(rounds):
            for folder in (big, empty):
                written = os.path.join(folder, "written-by-the-run.txt")
                if os.path.exists(written):
                    os.unlink(written)
            finds.append(find_seconds(big))
            seconds, answered, _ = host.run(script_id, {"out": big})
            with_big.append(seconds)
            answers.append(answered)
            with_empty.append(host.run(script_id, {"out": empty})[0])
    finally:
        host.close()
        shutil.rmtree(work, ignore_errors=True)
    find, big_run, empty_run = median(finds), median(with_big), median(with_empty)
    extra = big_run - empty_run
    print(f"{files} files, median of {rounds} rounds")
    print(f"find listing:             {find * 1000:.0f} ms")
    print(f"run with an empty folder: {empty_run * 1000:.0f} ms")
    print(f"run with {files} files:   {big_run * 1000:.0f} ms "
          f"(answered after {median(answers) * 1000:.0f} ms)")
    print(f"added by the folder: {extra * 1000:.0f} ms = {extra / find:.2f} x the find listing")


if __name__ == "__main__":
    main()
