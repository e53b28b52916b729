#!/usr/bin/env python3
"""Lines per second from a script's output to dovex-headless's standard output,
beside the anchor: the same script, with the same interpreter and environment,
piped to `wc -l`. Rounds of both alternate. Two scripts: one `print` per line
(the interpreter's own pace sets the rate), and lines written 1,000 at a time
(the reading and writing of lines sets it).

    python3 bench/headless_output_bench.py build [lines] [rounds]
"""

import os
import subprocess
import sys
import tempfile
import time

from headless_driver import SCRIPT_ENV, Headless, median


SCRIPTS = {
    "print per line": "for i in range({lines}):\n    print('line %d of the output' % i)\n",
    "1,000 lines per write": (
        "import sys\n"
        "for start in range(0, {lines}, 1000):\n"
        "    sys.stdout.write(''.join('line %d of the output\\n' % i\n"
        "                             for i in range(start, min(start + 1000, {lines}))))\n"),
}


def anchor_seconds(python, script_path):
    env = dict(SCRIPT_ENV, PATH=os.environ.get("PATH", "/usr/bin:/bin"))
    start = time.perf_counter()
    out = subprocess.run(f"'{python}' '{script_path}' | wc -l", shell=True, env=env,
                         capture_output=True, check=True).stdout
    return time.perf_counter() - start, int(out)


def measure(build, host, name, code, lines, rounds):
    python = os.path.abspath(os.path.join(build, "resources", "python", "bin", "python3"))
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as script:
        script.write(code)
    try:
        script_id = host.create_script(name, code)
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
    finally:
        os.unlink(script.name)
    anchor, run = median(anchors), median(runs)
    print(f"{name}: {lines} lines, median of {rounds} rounds")
    print(f"  anchor (python | wc -l): {anchor * 1000:.0f} ms, {lines / anchor:,.0f} lines/s")
    print(f"  dovex-headless:          {run * 1000:.0f} ms, {lines / run:,.0f} lines/s")
    print(f"  ratio (anchor time / run time): {anchor / run:.2f}")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    host = Headless(build)
    try:
        for name, code in SCRIPTS.items():
            measure(build, host, name, code.format(lines=lines), lines, rounds)
        print(f"dovex-headless peak resident memory: {host.peak_memory_kib() / 1024:.0f} MiB")
    finally:
        host.close()


if __name__ == "__main__":
    main()
