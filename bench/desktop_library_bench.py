#!/usr/bin/env python3
"""The desktop program on a large library, measured from outside.

Run under a virtual display (bench/README.md):

    xvfb-run -a -s "-screen 0 1400x900x24" python3 bench/desktop_library_bench.py build \\
        [--scripts 10000] [--code-bytes 1560] [--compare OTHER_DOVEX]

With scratch XDG folders, dovex-headless makes the database and the library
gets `--scripts` scripts of `--code-bytes` of code each (written with SQLite).
For each program (build/dovex, and --compare's, in turn): the program starts,
the disclaimer is accepted with the pointer, and once the window is still:

- the web process's resident memory once the list is drawn;
- a wheel notch: one notch down over the list (XTest), the time until the
  list's part of the screen changes, 30 times from the top;
- the whole list scrolled with the wheel to its end (bursts of notches until
  one changes nothing), then the web process's memory again, and 15 s later;
- 30 notches up from the end, timed the same way.

The memory is read as the web process's resident set and its parts: anonymous
memory (the heaps: the page's objects, the layout, the script engine's heap)
and shared memory (the drawn tiles handed to the program). With --js-heap the
programs run with the script engine's collector log on (JSC_logGC, read from
their error output), and the page's script heap is given as it was after the
last collection before each reading: how much of the resident set the page's
own objects hold.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from desktop_probe import accept_disclaimer, web_process_memory_kib
from library_seed import seed_scripts

HERE = Path(__file__).resolve().parent


def headless(build, requests):
    out = subprocess.run([str(build / "dovex-headless")], input="".join(json.dumps(r) + "\n" for r in requests),
                         capture_output=True, text=True, check=True).stdout
    return [line for line in out.splitlines() if line.startswith('{"id"')]


def wheel(probe, area, mode, count):
    pointer, (left, top, width, height) = area
    out = subprocess.run([str(probe), str(pointer[0]), str(pointer[1]), str(left), str(top), str(width),
                          str(height), mode, str(count)], capture_output=True, text=True, check=True).stdout
    return [float(v) for v in out.split()]


def summary(times):
    answered = [t for t in times if t >= 0]
    missed = len(times) - len(answered)
    if not answered:
        return "no change seen"
    text = (f"median {statistics.median(answered):.0f} ms, 90th percentile "
            f"{sorted(answered)[int(len(answered) * 0.9) - 1]:.0f} ms, max {max(answered):.0f} ms")
    return text + (f" ({missed} notches changed nothing)" if missed else "")


# The end of a collection in JSC_logGC's basic log, on the collecting heap's line:
# "[GC<0x…>: START M 34255kb => EdenCollection, … => 19951kb, p=…" or "[GC<0x…>: M a=0kb … => 19951kb, p=…".
COLLECTION = re.compile(r"^\[GC<(0x[0-9a-f]+)>: .*=> (\d+)kb, p=", re.M)


def script_heap_kib(log):
    """The heap left by the last collection of the busiest script engine heap in `log` (the page's), 0 without any."""
    if log is None:
        return 0
    last, counts = {}, {}
    for heap, size in COLLECTION.findall(log.read_text(errors="replace")):
        last[heap] = int(size)
        counts[heap] = counts.get(heap, 0) + 1
    return last[max(counts, key=counts.get)] if counts else 0


def memory_text(reading):
    (rss, anon, shmem), heap = reading
    text = f"{rss // 1024} MiB (anonymous {anon // 1024}, shared {shmem // 1024}"
    return text + (f"; script heap {heap // 1024} MiB)" if heap else ")")


def measure(program, env, probe, log):
    errors = open(log, "w") if log else subprocess.DEVNULL
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=errors)
    # The resident set and its anonymous and shared parts.
    read = lambda: (web_process_memory_kib(process.pid, ("VmRSS", "RssAnon", "RssShmem")), script_heap_kib(log))
    try:
        x, y, width, height = accept_disclaimer()
        # The list: right of the sidebar, below the toolbar and the list's header.
        area = ((x + width * 2 // 3, y + height // 2), (x + 300, y + 160, width - 320, height - 200))
        wheel(probe, area, "probe", 1)  # also waits for the list to be still
        time.sleep(2)
        drawn = read()
        down = wheel(probe, area, "probe", 30)
        notches, seconds = wheel(probe, area, "sweep", 200)
        time.sleep(2)
        scrolled = read()
        # The rows scrolled past are garbage until the page's collector runs.
        time.sleep(15)
        settled = read()
        up = wheel(probe, area, "probe-up", 30)
        return drawn, down, (notches, seconds), (scrolled, settled), up
    finally:
        process.terminate()
        process.wait(timeout=30)
        if log:
            errors.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--scripts", type=int, default=10_000)
    parser.add_argument("--code-bytes", type=int, default=1_560)
    parser.add_argument("--compare")
    parser.add_argument("--js-heap", action="store_true", help="log the script engine's collections (JSC_logGC)")
    options = parser.parse_args()
    if "DISPLAY" not in os.environ:
        sys.exit("run under xvfb-run (see the top of this file)")
    build = Path(options.build).resolve()
    probe = build / "bench-first-draw" / "wheel_probe"
    probe.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", probe, HERE / "first_draw" / "wheel_probe.c",
                    "-lX11", "-lXext", "-lXtst"], check=True)

    scratch = Path(tempfile.mkdtemp(prefix="dovex-library-bench-"))
    env = dict(os.environ)
    for name in ("home", "data", "config", "runtime"):
        (scratch / name).mkdir()
    os.chmod(scratch / "runtime", 0o700)
    env.update(HOME=str(scratch / "home"), XDG_DATA_HOME=str(scratch / "data"),
               XDG_CONFIG_HOME=str(scratch / "config"), XDG_RUNTIME_DIR=str(scratch / "runtime"))
    os.environ.update(env)
    headless(build, [{"id": 1, "cmd": "set_setting", "args": {"key": "language", "value": "en"}},
                     # No banner about the unreachable update server moving the page down.
                     {"id": 2, "cmd": "set_setting", "args": {"key": "check_updates", "value": "false"}}])
    seed_scripts(scratch / "data" / "com.dovex.app" / "dovex.db", options.scripts, options.code_bytes)
    answer = headless(build, [{"id": 1, "cmd": "list_scripts"}])[0]
    print(f"{options.scripts:,} scripts; list_scripts answers {len(answer.encode()) / 1e6:.1f} MB")

    programs = {"dovex": str(build / "dovex")}
    if options.compare:
        programs[f"dovex ({options.compare})"] = str(Path(options.compare).resolve())
    if options.js_heap:
        env["JSC_logGC"] = "1"
    for name, program in programs.items():
        # Each program starts on fresh web storage: one that remembers the
        # disclaimer accepted by the one before would not show it.
        shutil.rmtree(scratch / "data" / "dovex", ignore_errors=True)
        log = scratch / "errors.log" if options.js_heap else None
        drawn, down, (notches, seconds), (scrolled, settled), up = measure(program, env, probe, log)
        load = os.getloadavg()[0]
        print(f"{name} (load average {load:.1f}):")
        print(f"  web process once drawn: {memory_text(drawn)}")
        print(f"  after scrolling the whole list: {memory_text(scrolled)}")
        print(f"  15 s later: {memory_text(settled)}")
        print(f"  a wheel notch down from the top: {summary(down)}")
        print(f"  the whole list: {notches:.0f} notches in {seconds:.1f} s")
        print(f"  a wheel notch up from the end: {summary(up)}")


if __name__ == "__main__":
    main()
