#!/usr/bin/env python3
"""dovex-headless's start: from starting the program to its answer to a first
request (`list_scripts`), beside the anchor measured in the same run:
`sqlite3 <its database> 'select 1'` to its end. The data folder is made by a
first start that is not counted; rounds of both alternate. Beside the wall
time, the processor time (user and system) of the whole process, to its exit,
which a busy machine disturbs less.

    python3 bench/headless_start_bench.py build [rounds] [--before=PROGRAM] [--quiet-only]

Measured twice in one run: on the machine as it is, then beside 8 busy loops.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from headless_driver import load_average, median, phases

REQUEST = b'{"id":1,"cmd":"list_scripts","args":{}}\n'


def processor_seconds(proc):
    """Reaps the process; its processor time, user and system."""
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    return usage.ru_utime + usage.ru_stime


def start_seconds(program, env, home):
    """Seconds from the start to the answer line, and the processor time of
    the process to its end (it ends once its input does)."""
    started = time.perf_counter()
    proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                            cwd=home)
    proc.stdin.write(REQUEST)
    proc.stdin.flush()
    line = proc.stdout.readline()
    seconds = time.perf_counter() - started
    if not line.startswith(b'{"id":1,"ok":true'):
        raise RuntimeError(f"{program} answered {line[:200]!r}")
    proc.stdin.close()
    proc.stdout.read()
    return seconds, processor_seconds(proc)


def anchor_seconds(database):
    started = time.perf_counter()
    proc = subprocess.Popen(["sqlite3", database, "select 1"], stdout=subprocess.DEVNULL)
    cpu = processor_seconds(proc)
    return time.perf_counter() - started, cpu


def main():
    args = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
    build = os.path.abspath(args[0] if args else "build")
    rounds = int(args[1]) if len(args) > 1 else 20
    programs = {"dovex-headless": os.path.join(build, "dovex-headless")}
    for arg in sys.argv[1:]:
        if arg.startswith("--before="):
            programs["before"] = os.path.join(build, arg.split("=", 1)[1])
    home = tempfile.mkdtemp(prefix="dovex-bench-")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "XDG_DATA_HOME": os.path.join(home, "data")}
    database = os.path.join(home, "data", "com.dovex.app", "dovex.db")
    try:
        start_seconds(programs["dovex-headless"], env, home)
        for phase, load in phases(sys.argv):
            with load:
                print(f"{phase} (load average {load_average():.1f} at the start)")
                anchors = []
                starts = {label: [] for label in programs}
                for _ in range(rounds):
                    anchors.append(anchor_seconds(database))
                    for label, program in programs.items():
                        starts[label].append(start_seconds(program, env, home))
                anchor = median([wall for wall, _ in anchors])
                anchor_cpu = median([cpu for _, cpu in anchors])
                print(f"  anchor (sqlite3 db 'select 1'): {anchor * 1000:.1f} ms, "
                      f"processor {anchor_cpu * 1000:.1f} ms, median of {rounds}")
                for label, measured in starts.items():
                    wall = median([seconds for seconds, _ in measured])
                    cpu = median([cpu for _, cpu in measured])
                    print(f"  {label}: first answer {wall * 1000:.1f} ms, "
                          f"{wall / anchor:.2f}x the anchor; processor {cpu * 1000:.1f} ms")
                print(f"  load average {load_average():.1f} at the end")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
