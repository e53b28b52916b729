#!/usr/bin/env python3
"""A run whose script saves many small files beside itself, with the system's
temporary folder on another disk than Documents (a tmpfs here, as many systems
keep /tmp): its end copies them to <Documents>/Dovex/<script> <time>. Figures,
quiet and beside 8 busy loops, for each build given (an older build folder as
the "before") and against `cp -r` of the same tree from the same tmpfs to the
same disk:

- the run's end: from the script's last line ("saved", printed once every file
  is written) to "execution-done";
- `cp -r`: the same number of one-byte files in a folder of the tmpfs copied
  into a new folder beside Documents.

Every file system's pending writes are flushed (`sync`) before each figure.
Mounting the tmpfs needs root.

    python3 bench/kept_across_disks_bench.py build [before-build ...] \
        [--files=10000,100000] [--rounds=3] [--quiet-only]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import kept_files_bench
from headless_driver import Headless, load_average, median, phases


def option(name, default):
    for arg in sys.argv[1:]:
        if arg.startswith(f"--{name}="):
            return arg.split("=", 1)[1]
    return default


# The flat saver of kept_files_bench.py, which says when it is done.
SCRIPT = kept_files_bench.SCRIPT + 'print("saved")\n'


class Tmpfs:
    """A tmpfs mounted on a new folder while the object lives."""

    def __init__(self, files):
        self.folder = tempfile.mkdtemp(prefix="dovex-bench-tmp-")
        # A one-byte file takes a page.
        megabytes = files * 8 // 1024 + 64
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={megabytes}m,nr_inodes=0",
                        "tmpfs", self.folder], check=True)

    def close(self):
        subprocess.run(["umount", "-l", self.folder], check=True)
        os.rmdir(self.folder)


def run_end(build, files, temporary):
    """Seconds from the script's "saved" to the end of its run."""
    host = Headless(build, env={"TMPDIR": temporary})
    try:
        script_id = host.create_script("Flat", SCRIPT.format(files=files))
        subprocess.run(["sync"], check=True)
        host.send("execute_script", {"scriptId": script_id, "inputs": {}})
        saved = None
        while True:
            block = host.read_lines()
            now = time.perf_counter()
            if saved is None and b'"data":"saved\\n"' in block:
                saved = now
            if b'{"event":"execution-done"' in block:
                done = now
                break
        if saved is None:
            raise RuntimeError("the script's last line never came")
        # The run folder goes after the end is told.
        deadline = time.monotonic() + 120
        while os.listdir(temporary) and time.monotonic() < deadline:
            time.sleep(0.05)
        kept = os.path.join(host.home, "Dovex")
        count = sum(len(names) for _, _, names in os.walk(kept))
        if count != files or os.listdir(temporary):
            raise RuntimeError(f"{count} files kept, {os.listdir(temporary)[:3]} left")
        return done - saved
    finally:
        host.close()


def copy(files, temporary):
    """Seconds `cp -r` takes for the same tree, from the tmpfs to the disk of Documents."""
    source = os.path.join(temporary, "tree")
    os.mkdir(source)
    for i in range(files):
        with open(os.path.join(source, f"row{i:06}.csv"), "w") as f:
            f.write("x")
    home = tempfile.mkdtemp(prefix="dovex-bench-")
    try:
        subprocess.run(["sync"], check=True)
        start = time.perf_counter()
        subprocess.run(["cp", "-r", source, os.path.join(home, "copy")], check=True)
        return time.perf_counter() - start
    finally:
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(source, ignore_errors=True)


def main():
    builds = [arg for arg in sys.argv[1:] if not arg.startswith("--")] or ["build"]
    counts = [int(n) for n in option("files", "10000,100000").split(",")]
    rounds = int(option("rounds", "3"))
    print("| files | phase (load) | `cp -r` | " +
          " | ".join(f"{build}: end (x `cp -r`)" for build in builds) + " |")
    print("|---|---|---|" + "---|" * len(builds))
    for phase, context in phases(sys.argv):
        with context:
            for files in counts:
                disk = Tmpfs(files)
                try:
                    copies = []
                    ends = {build: [] for build in builds}
                    # Interleaved, so that a change of the machine's load
                    # reaches every figure alike.
                    for _ in range(rounds):
                        copies.append(copy(files, disk.folder))
                        for build in builds:
                            ends[build].append(run_end(build, files, disk.folder))
                finally:
                    disk.close()
                base = median(copies)
                shown = [f"{median(ends[b]):.2f} s ({median(ends[b]) / base:.1f}x)"
                         for b in builds]
                print(f"| {files} | {phase} ({load_average():.0f}) | {base:.2f} s | " +
                      " | ".join(shown) + " |", flush=True)


if __name__ == "__main__":
    main()
