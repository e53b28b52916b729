#!/usr/bin/env python3
"""A script that saves many files flat beside itself: what its run's end and
its log carry about them. One dovex-headless per build given (an older build
folder as the "before"); the script writes N small files into its run
folder, which the end moves to <Documents>/Dovex/<script> <time>. Figures:
the run (from the request to "execution-done"), the size of that event's
line, the size of the log row's file changes, and `get_execution_logs` (the
median of five reads of the script's history, which holds that one run).

    python3 bench/kept_files_bench.py build [other-build ...] [--files=100000]
"""

import os
import sys
import time

from headless_driver import Headless, load_average, median


def option(name, default):
    for arg in sys.argv[1:]:
        if arg.startswith(f"--{name}="):
            return int(arg.split("=", 1)[1])
    return default


SCRIPT = """import os
here = os.path.dirname(os.path.abspath(__file__))
for i in range({files}):
    with open(os.path.join(here, f"row{{i:06}}.csv"), "w") as f:
        f.write("x")
"""


def measure(build, files):
    host = Headless(build)
    try:
        script_id = host.create_script("Flat", SCRIPT.format(files=files))
        start = time.perf_counter()
        host.send("execute_script", {"scriptId": script_id, "inputs": {}})
        done = None
        while done is None:
            for line in host.read_lines().splitlines():
                if line.startswith(b'{"event":"execution-done"'):
                    done = line
        run = time.perf_counter() - start
        reads = []
        logs = None
        for _ in range(5):
            start = time.perf_counter()
            logs = host.call("get_execution_logs", {"scriptId": script_id})
            reads.append(time.perf_counter() - start)
        changes = logs[0]["file_changes"] or ""
        return run, len(done), len(changes.encode()), median(reads)
    finally:
        host.close()


def main():
    builds = [arg for arg in sys.argv[1:] if not arg.startswith("--")] or ["build"]
    files = option("files", 100000)
    print(f"{files} files, load {load_average():.1f}")
    print("| build | run | execution-done line | log row's file changes | get_execution_logs |")
    print("|---|---|---|---|---|")
    for build in builds:
        run, done, changes, read = measure(build, files)
        print(f"| {build} | {run:.1f} s | {done / 1e6:.3f} MB | {changes / 1e6:.3f} MB "
              f"| {read * 1000:.0f} ms |")


if __name__ == "__main__":
    main()
