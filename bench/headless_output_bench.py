#!/usr/bin/env python3
"""Lines per second from a script's prints to dovex-headless's standard output,
beside the anchor: the same script, with the same interpreter and environment,
piped to `wc -l`. Rounds of both alternate.

    python3 bench/headless_output_bench.py build [lines] [rounds]
"""

import os
import subprocess
import sys
import tempfile
import time

from headless_driver import SCRIPT_ENV, Headless, median


def script_code(lines):
    return f"for i in range({lines}):\n    print('line %d of the output' % i)\n"


def anchor_seconds(python, script_path):
    env = dict(SCRIPT_ENV, PATH=os.environ.get("PATH", "/usr/bin:/bin"))
    start = time.perf_counter()
    out = subprocess.run(f"'{python}' '{script_path}' | wc -l", shell=True, env=env,
                         capture_output=True, check=True).stdout
    return time.perf_counter() - start, int(out)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    python = os.path.abspath(os.path.join(build, "resources", "python", "bin", "python3"))
    code = script_code(lines)
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as script:
        script.write(code)
    host = Headless(build)
    try:
        script_id = host.create_script("bench", code)
        anchors, runs = [], []
        for _ in range(rounds):
            seconds, counted = anchor_seconds(python, script.name)
            if counted != lines:
                raise RuntimeError(f"wc -l counted {counted} lines")
            anchors.append(seconds)
            seconds, _, seen = host.run(script_id, {})
            if seen != lines:
                raise RuntimeError(f"{seen} of {lines} lines arrived as events")
            runs.append(seconds)
        peak = host.peak_memory_kib()
    finally:
        host.close()
        os.unlink(script.name)
    anchor, run = median(anchors), median(runs)
    print(f"{lines} lines, median of {rounds} rounds")
    print(f"anchor (python | wc -l): {anchor * 1000:.0f} ms, {lines / anchor:,.0f} lines/s")
    print(f"dovex-headless:          {run * 1000:.0f} ms, {lines / run:,.0f} lines/s")
    print(f"ratio (anchor time / run time): {anchor / run:.2f}")
    print(f"dovex-headless peak resident memory: {peak / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
